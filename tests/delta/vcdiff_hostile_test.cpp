// Deltas made to break a decoder, each refused with a message that names what is wrong, nothing
// read or written out of bounds (the asan and fuzz builds watch that), and nothing of the window
// that failed written.
#include <gtest/gtest.h>

#include <string>

#include "delta_test_support.h"

namespace {

using namespace delta_test;

// No byte occurs twice, so text copied from the wrong offset shows up in the decoded target. The
// length matters too: a segment of 51 bytes is one too many, and the target's addresses start at
// 50 when the whole source is the segment.
const std::string SOURCE = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 50 bytes
// The Adler-32 of good()'s target.
constexpr uint32_t TARGET_ADLER = 0x25F30422;

// A good window to build bad ones from: 5 bytes added, 10 copied from the source's start.
Window good() {
    // Builds a fresh window on each call, so a case may change its own without touching the next
    // one's.
    return window([](Window& w) {
        // The target size is the sum of the two instructions, 5 + 10. Bit 0x04 is not set, so the
        // window carries no checksum.
        w.indicator = 0x01, w.segment_size = 50, w.target_size = 15, w.data = "hello";
        // The ADD takes all 5 bytes of data. The COPY has mode 0, which reads its address as it
        // stands, so 0 is the segment's first byte and the target becomes "hello0123456789".
        w.instructions = add_code(5) + copy_code(10), w.addresses = integer(0);
    });
}

// A delta of one window, good() with `change` applied to it.
template <typename Change>
std::string bad(Change change) {
    Window w = good();
    // The change comes before the layout, so bytes() works out section and encoding lengths again
    // from the changed fields. A shorter data section thus gets a matching length, and only the
    // intended defect remains.
    change(w);
    // This header records nothing about the target, so no check against a recorded length or
    // checksum can refuse the delta first.
    return header() + w.bytes();
}

struct Hostile {
    const char* name;
    // A string with its own length, as deltas hold zero bytes, beginning with the header's fourth.
    std::string delta;
    // Specific enough that a refusal for some other reason fails the case.
    const char* message;       // a part of the failure's message
    // Left out where the first window already fails or none is reached; given where a good window
    // comes before the failure.
    const char* written = "";  // the target written before the failure
};

TEST(HostileDelta, IsRefusedWithWhatIsWrong) {
    // 24 bytes: 5 of header and 19 of window. Cut to 7 it ends after the segment size; without its
    // last 3 it loses the COPY's code, size and address.
    const std::string valid = header() + good().bytes();
    // Fits in 64 bits by itself but wraps once something is added: position huge with size 10
    // would end at 8, which looks well inside the 50 bytes.
    const uint64_t huge = UINT64_MAX - 1;
    const Hostile cases[] = {
        {"empty", "", "ends in its header"},
        {"bad magic", "\xD6\xC3\xC5" + valid.substr(3), "bad magic"},
        {"truncated header", valid.substr(0, 3), "ends in its header"},
        {"truncated window header", valid.substr(0, 7), "ends in a window header"},
        {"truncated window", valid.substr(0, valid.size() - 3), "ends in a window"},
        {"secondary compressor", header(0x01) + "\x02" + good().bytes(), "secondary compressor"},
        {"code table of its own", header(0x02) + integer(10) + "0123456789",
         "code table of its own"},
        {"unknown header bits", header(0x08), "unknown header indicator"},
        {"application data too long", header(0x04) + integer(1u << 30), "application data of"},
        {"application data cut short", header(0x04) + integer(100) + "abc",
         "ends in its application data"},
        {"compressed sections", bad([](Window& w) { w.delta_indicator = 0x01; }),
         "compressed by a secondary compressor"},
        {"unknown window bits", bad([](Window& w) { w.indicator |= 0x08; }),
         "unknown window indicator"},
        {"segment from both", bad([](Window& w) { w.indicator = 0x03; }), "both the source"},
        {"segment past the source", bad([](Window& w) { w.segment_size = 51; }),
         "outside the source's 50 bytes"},
        {"segment position past the source",
         bad([](Window& w) { w.segment_position = 45, w.segment_size = 10; }),
         "outside the source"},
        {"segment position and size overflowing",
         bad([&](Window& w) { w.segment_position = huge, w.segment_size = 10; }),
         "outside the source"},
        {"segment from a target not yet written", bad([](Window& w) { w.indicator = 0x02; }),
         "outside the target so far's 0 bytes"},
        {"oversize target window", bad([](Window& w) { w.target_size = 1u << 30; }),
         "target window of 1073741824"},
        {"oversize encoding", header() + std::string(1, '\0') + integer(uint64_t{1} << 40),
         "window encoding of"},
        {"number past 64 bits", header() + std::string(1, '\0') + std::string(11, '\xFF'),
         "past 64 bits"},
        {"sections past the encoding", bad([](Window& w) {
             // The true lengths are 5, 4 and 1. The first two still fit, so the address section is
             // the one that runs over, by one byte.
             w.fake_lengths = true, w.data_size = 5, w.instructions_size = 4, w.addresses_size = 2;
         }),
         "address section of 2 bytes past"},
        {"section lengths overflowing", bad([&](Window& w) {
             // Added to an offset, huge would wrap to 2 bytes before it and seem in bounds. The
             // message must name the data section, so the first length has to be refused before
             // the others are added.
             w.fake_lengths = true, w.data_size = huge, w.instructions_size = huge,
             w.addresses_size = 1;
         }),
         "data section of"},
        {"encoding length short of its sections",
         bad([](Window& w) { w.encoding_size_error = -1; }), "section of"},
        {"encoding longer than its sections",
         bad([](Window& w) { w.encoding_size_error = 1; }) + "x", "1 bytes after the sections"},
        {"copy beyond the source segment", bad([](Window& w) {
             // With a 10-byte segment, addresses 0 to 9 are the segment and 10 is the target's
             // first byte, which nothing has written when this COPY starts.
             w.segment_size = 10, w.target_size = 10, w.data = "", w.instructions = copy_code(10);
             w.addresses = integer(10);
         }),
         "copy from address 10 at or past the current position 10"},
        {"copy beyond the target so far", bad([](Window& w) { w.addresses = integer(50 + 5); }),
         "copy from address 55 at or past the current position 55"},
        {"copy before the start", bad([](Window& w) {
             // Mode 1 counts back from the current position. After the ADD that is 50 + 5 = 55, so
             // 56 back lands at -1.
             w.instructions = add_code(5) + copy_code(10, 1), w.addresses = integer(56);
         }),
         "before the start"},
        {"near address overflowing", bad([&](Window& w) {
             // Mode 2 adds its number to the first near-cache slot, which the mode 0 COPY before
             // it fills with 3. The sizes still make 15 bytes, so only the address is wrong.
             w.instructions = add_code(5) + copy_code(5) + copy_code(5, 2);
             // 3 + huge would wrap to 1, a valid address, so the overflow itself must be noticed.
             w.addresses = integer(3) + integer(huge);
         }),
         "past 64 bits"},
        {"instruction past the window's end", bad([](Window& w) { w.target_size = 14; }),
         "COPY of 10 bytes at window byte 5 past the window's end (14 bytes)"},
        {"instructions short of the window", bad([](Window& w) { w.target_size = 16; }),
         "instructions make 15 of the window's 16 bytes"},
        {"add past the data section", bad([](Window& w) { w.data = "hell"; }),
         "data section cut short"},
        {"run without its byte",
         bad([](Window& w) { w.data = "", w.instructions = run_code(5) + copy_code(10); }),
         "data section cut short"},
        {"size cut short", bad([](Window& w) { w.instructions = "\x01"; }),
         "instruction section cut short"},
        {"address cut short", bad([](Window& w) { w.addresses = ""; }),
         "address section cut short"},
        {"bytes left over", bad([](Window& w) { w.data = "hello!"; }), "1 bytes left over"},
        {"wrong Adler-32", bad([](Window& w) { w.indicator |= 0x04, w.checksum = 0x12345678; }),
         "Adler-32 checksum"},
        {"bytes after the last window", valid + '\0',
         "window 2 (target byte 15): the delta ends in a window header", "hello0123456789"},
        // With the header's record of the target ("hello0123456789", Adler-32 25f30422).
        {"header alone, with its record", recorded_header(15, TARGET_ADLER),
         "the delta ends after 0 windows and 0 bytes of the 15 its header records: 15 bytes are "
         "missing"},
        {"cut after a window", recorded_header(30, TARGET_ADLER) + good().bytes(),
         "the delta ends after 1 windows and 15 bytes of the 30 its header records: 15 bytes are "
         "missing",
         "hello0123456789"},
        {"cut in a window", (recorded_header(15, TARGET_ADLER) + good().bytes()).substr(0, 60),
         "window 1 (target byte 0): the delta ends in a window"},
        {"a window past the recorded length", recorded_header(10, TARGET_ADLER) + good().bytes(),
         "window 1 (target byte 0): its 15 bytes run past the 10 its header records for the "
         "target"},
        {"a window after the recorded end",
         recorded_header(15, TARGET_ADLER) + good().bytes() + good().bytes(),
         "window 2 (target byte 15): its 15 bytes run past the 15", "hello0123456789"},
        {"another Adler-32 recorded", recorded_header(15, 0x12345678) + good().bytes(),
         "the target's Adler-32 is 25f30422 where the delta's header records 12345678",
         "hello0123456789"},
        {"record with a letter in its length",
         header_with_data("kwv target 0000000000000000001x adler32 25f30422") + good().bytes(),
         "its header holds a damaged record of the target"},
        {"record of a length past 64 bits",
         header_with_data("kwv target 99999999999999999999 adler32 25f30422") + good().bytes(),
         "damaged record"},
        {"record with a capital in its Adler-32",
         header_with_data("kwv target 00000000000000000015 adler32 25F30422") + good().bytes(),
         "damaged record"},
        {"record cut short", header_with_data("kwv target 15") + good().bytes(), "damaged record"},
    };
    for (const Hostile& c : cases) {
        const Decoded decoded = decode(SOURCE, c.delta);
        // An EXPECT, not an ASSERT, so one wrong case doesn't hide those after it.
        EXPECT_FALSE(decoded.status.ok()) << c.name << " was decoded";
        EXPECT_NE(decoded.status.message().find(c.message), std::string::npos)
            << c.name << ": " << decoded.status.message();
        // decode() hands back the output even on failure, which makes this comparison possible. A
        // window's own bad checksum leaves nothing written, while a mismatch with the header's
        // Adler-32 is found with the whole target already out.
        EXPECT_EQ(decoded.target, c.written) << c.name << ": the failing window was written";
    }
    // The good window it was made from decodes, checksum and all.
    const Decoded decoded = decode(SOURCE, valid);
    EXPECT_TRUE(decoded.status.ok()) << decoded.status.message();
    EXPECT_EQ(decoded.target, "hello0123456789");
    // Shows that the "wrong Adler-32" case fails for its value and not for having a checksum. The
    // low half, 0x0422 = 1058, is 1 plus the target's byte values: 532 for "hello" and 525 for the
    // digits.
    EXPECT_TRUE(
        decode(SOURCE, bad([](Window& w) { w.indicator |= 0x04, w.checksum = TARGET_ADLER; }))
            .status.ok());
}

// A failure names the window it is in and where that window's target begins.
TEST(HostileDelta, FailureNamesTheWindow) {
    Window second = good();
    // Past the current position, which counts from the segment's start within this window: 50 + 5
    // = 55 after the ADD, whatever the first window wrote.
    second.addresses = integer(60);
    const Decoded decoded = decode(SOURCE, header() + good().bytes() + second.bytes());
    // The whole message is compared here, so the window number, its target offset and the reason
    // are all fixed in wording and order.
    EXPECT_EQ(decoded.status.message(),
              "window 2 (target byte 15): copy from address 60 at or past the current position 55");
    // The first window's output stays, and the 5 bytes the second added before its bad COPY do not
    // appear.
    EXPECT_EQ(decoded.target, "hello0123456789");
}

}  // namespace
