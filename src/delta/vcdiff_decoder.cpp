/*
 * Rebuilds a target from a VCDIFF delta, reading the delta strictly forward and handling one
 * window at a time. Control runs from the header to a loop over windows, and from there to a final
 * comparison with the header's record, if it has one. Each window passes through the same stages:
 * its header is checked, its encoding is read whole and split into sections, the instructions fill
 * a buffer, and the buffer is checksummed before it is written. The running target size ties the
 * windows together: it bounds segments taken from the target and measures progress against the
 * record. Errors travel back as a Status, and the first one ends the decoding.
 */
#include "delta/vcdiff_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <optional>
#include <vector>

#include "delta/target_record.h"
#include "delta/vcdiff_format.h"
#include "delta/vcdiff_integer.h"
#include "delta/window_decoding.h"

namespace {

using namespace vcdiff;

// Delta bytes asked for at a time.
constexpr size_t DELTA_READ_SIZE = 1 << 16;

// The delta, read in order through a small buffer.
class DeltaStream {
  public:
    explicit DeltaStream(ByteInput& input) : input_(input), buffer_(DELTA_READ_SIZE) {}

    // The next byte; `at_end` (with success) when there is none.
    Status byte(uint8_t& value, bool& at_end) {
        // Set before anything can fail, so the caller may pass an uninitialised flag and still
        // test it on each path.
        at_end = false;
        if (at_ == end_) {
            if (Status status = refill(); !status) return status;
            // Still nothing after a refill: a read that succeeds with zero bytes is the delta's
            // end.
            if (at_ == end_) {
                at_end = true;
                return {};
            }
        }
        value = buffer_[at_++];
        return {};
    }
    // The next byte, which must be there: `what` names it when the delta ends first.
    Status byte(uint8_t& value, const char* what) {
        bool at_end;
        if (Status status = byte(value, at_end); !status) return status;
        return at_end ? failure_f("the delta ends in %s", what) : Status();
    }
    // Reads a base-128 number, most significant digit first, where a set high bit means that
    // another digit follows. Bytes 81 00 give 1, then 1 * 128 + 0 = 128. The loop's bound also
    // stops a number padded with endless leading zero digits (80).
    Status integer(uint64_t& value, const char* what) {
        value = 0;
        for (int i = 0; i < MAX_INTEGER_BYTES; ++i) {
            uint8_t digit = 0;
            if (Status status = byte(digit, what); !status) return status;
            // Tested before the shift, which would otherwise push set bits out of the top and
            // leave a smaller number that looks valid.
            if (value > (UINT64_MAX >> 7)) break;
            value = (value << 7) | (digit & 0x7F);
            if ((digit & 0x80) == 0) return {};
        }
        return failure_f("%s is a number past 64 bits", what);
    }
    // Exactly `size` bytes, appended to `into` as they come, so that a delta that claims more than
    // it holds costs no more memory than it holds.
    Status take(uint64_t size, std::vector<uint8_t>* into, const char* what) {
        while (size > 0) {
            if (at_ == end_) {
                if (Status status = refill(); !status) return status;
                if (at_ == end_) return failure_f("the delta ends in %s", what);
            }
            // The minimum is taken in 64 bits and only then narrowed, so it fits size_t whatever
            // `size` claims. With full buffers of 65536 bytes, a request for 100000 is met by
            // 65536 and then 34464.
            const size_t count = static_cast<size_t>(std::min<uint64_t>(size, end_ - at_));
            // With a null `into` the bytes are passed over and not kept.
            if (into != nullptr)
                into->insert(into->end(), buffer_.begin() + at_, buffer_.begin() + at_ + count);
            at_ += count;
            size -= count;
        }
        return {};
    }

  private:
    // Overwrites the buffer from its start, so it may be called only once at_ has reached end_;
    // unread bytes would be lost. A failed read leaves both positions as they were.
    Status refill() {
        Expected<size_t> count = input_.read(buffer_.data(), buffer_.size());
        if (!count) return count.status();
        at_ = 0;
        end_ = *count;
        return {};
    }

    ByteInput& input_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, end_ = 0;
};

// The header; `record` is the target's record when its application data holds one.
Status read_header(DeltaStream& delta, std::optional<TargetRecord>& record) {
    for (uint8_t expected : MAGIC) {
        uint8_t value = 0;
        if (Status status = delta.byte(value, "its header"); !status) return status;
        if (value != expected) return Status::failure("not a VCDIFF delta (bad magic)");
    }
    uint8_t indicator = 0;
    if (Status status = delta.byte(indicator, "its header"); !status) return status;
    if (indicator & ~HEADER_KNOWN)
        return failure_f("unknown header indicator bits 0x%02x", indicator & ~HEADER_KNOWN);
    if (indicator & HEADER_SECONDARY) {
        // The id is read only for the message. If the delta ends here, the result is ignored, id
        // stays 0 and the compressor is still what gets reported.
        uint8_t id = 0;
        (void)delta.byte(id, "its header");
        return failure_f("the delta uses a secondary compressor (id %u), which is not supported",
                         id);
    }
    if (indicator & HEADER_CODE_TABLE)
        return Status::failure("the delta carries a code table of its own, which is not supported");
    if (indicator & HEADER_APP_DATA) {
        uint64_t length = 0;
        if (Status status = delta.integer(length, "its application data"); !status) return status;
        if (length > MAX_APP_DATA)
            return failure_f("application data of %" PRIu64 " bytes (the limit is %u)", length,
                             MAX_APP_DATA);
        std::vector<uint8_t> data;
        if (Status status = delta.take(length, &data, "its application data"); !status)
            return status;
        // Application data of another kind leaves `record` empty and decoding goes on without the
        // final check; a damaged record stops it here, before any window is read.
        Expected<std::optional<TargetRecord>> parsed = parse_target_record(data);
        if (!parsed) return parsed.status();
        record = *parsed;
    }
    return {};
}

// The window's segment: a run of the source or of the target already written.
class WindowSegment : public SegmentReader {
  public:
    WindowSegment(SourceInput& source, TargetOutput& target) : source_(source), target_(target) {}
    // Must be called for each window before its instructions run, since read() would otherwise use
    // the previous window's base and origin.
    void set(uint8_t indicator, uint64_t position) {
        from_target_ = (indicator & WINDOW_TARGET) != 0;
        position_ = position;
    }
    // `offset` counts from the segment's start. For a segment at 5000, offset 20 reads at byte
    // 5020 of the source or of the target written so far.
    Status read(uint64_t offset, uint8_t* buffer, size_t length) override {
        Status status = from_target_ ? target_.read_back(position_ + offset, buffer, length)
                                     : source_.read_at(position_ + offset, buffer, length);
        return status.context(from_target_ ? "reading back the target" : "reading the source");
    }

  private:
    SourceInput& source_;
    TargetOutput& target_;
    bool from_target_ = false;
    uint64_t position_ = 0;
};

// A window's encoding once read whole: its lengths, checksum and sections.
struct WindowEncoding {
    uint32_t target_size = 0;
    bool has_checksum = false;
    uint32_t checksum = 0;
    // These cursors point into the bytes given to parse_encoding() and own nothing: that vector
    // must stay unchanged until the window has been run.
    WindowSections sections;
};

// Splits an encoding in its fixed order: target size, delta indicator, three section lengths, the
// optional checksum, then the sections themselves. `has_checksum` comes from the window's
// indicator, as nothing within the encoding tells whether those four bytes are there. The
// segment's size is left for the caller to fill in.
Status parse_encoding(const std::vector<uint8_t>& bytes, bool has_checksum,
                      WindowEncoding& window) {
    ByteCursor cursor{bytes.data(), bytes.data() + bytes.size()};
    uint64_t target_size = 0, lengths[3] = {};
    uint8_t delta_indicator = 0;
    if (!cursor.integer(target_size)) return Status::failure("encoding cut short");
    if (target_size > MAX_TARGET_WINDOW)
        return failure_f("target window of %" PRIu64 " bytes (the limit is %u)", target_size,
                         MAX_TARGET_WINDOW);
    if (!cursor.byte(delta_indicator)) return Status::failure("encoding cut short");
    if (delta_indicator & SECTIONS_COMPRESSED)
        return Status::failure("sections compressed by a secondary compressor (not supported)");
    if (delta_indicator != 0)
        return failure_f("unknown delta indicator bits 0x%02x", delta_indicator);
    for (uint64_t& length : lengths)
        if (!cursor.integer(length)) return Status::failure("encoding cut short");
    // The limit check above has to come first: it keeps this narrowing from dropping bits.
    window.target_size = static_cast<uint32_t>(target_size);
    window.has_checksum = has_checksum;
    if (has_checksum) {
        if (cursor.left() < 4) return Status::failure("encoding cut short");
        // Most significant byte first: 0a 1b 2c 3d is 0x0a1b2c3d. The bytes are widened before the
        // shift, as a byte promoted to a signed int could overflow when shifted by 24.
        window.checksum = uint32_t{cursor.at[0]} << 24 | uint32_t{cursor.at[1]} << 16 |
                          uint32_t{cursor.at[2]} << 8 | cursor.at[3];
        cursor.at += 4;
    }
    // Each length is checked against what is left before it is added: no sum can wrap.
    ByteCursor* sections[3] = {&window.sections.data, &window.sections.instructions,
                               &window.sections.addresses};
    const char* names[3] = {"data", "instruction", "address"};
    for (int i = 0; i < 3; ++i) {
        if (lengths[i] > cursor.left())
            return failure_f("%s section of %" PRIu64 " bytes past the encoding's end", names[i],
                             lengths[i]);
        *sections[i] = {cursor.at, cursor.at + lengths[i]};
        cursor.at += lengths[i];
    }
    // The sections must fill the encoding exactly. Lengths 5, 2 and 1 need 8 bytes left after the
    // checksum: with 7 the address section is refused above, with 9 the extra byte is refused
    // here.
    if (cursor.left() > 0)
        return failure_f("%" PRIu64 " bytes after the sections in the encoding",
                         static_cast<uint64_t>(cursor.left()));
    return {};
}

// Holds the state of one decoding. The size, checksum and window counts add up from window to
// window and are not reset, so an object serves for a single run().
class Decoder {
  public:
    Decoder(ByteInput& delta, SourceInput& source, TargetOutput& target)
        : delta_(delta), target_(target), segment_(source, target), source_size_(source.size()) {}

    Expected<DecodeSummary> run() {
        if (Status status = read_header(delta_, record_); !status) return status;
        for (;;) {
            uint8_t indicator = 0;
            bool at_end;
            Status status = delta_.byte(indicator, at_end);
            // The delta may end only here, between windows; an end met inside window() is a
            // failure.
            if (status && at_end) return finish();
            if (status) status = window(indicator);
            // Read errors and window errors both get the window's place. `windows` counts finished
            // ones, hence the + 1, and target_size is still the offset at which the failing window
            // would begin.
            if (!status)
                return status.context(failure_f("window %" PRIu32 " (target byte %" PRIu64 ")",
                                                summary_.windows + 1, summary_.target_size)
                                          .message());
            ++summary_.windows;
        }
    }

  private:
    // At the delta's end: the target as its record says, when there is one.
    Expected<DecodeSummary> finish() {
        if (!record_) return summary_;
        // Only a shortfall is possible here, since window() refuses to go past the recorded
        // length. It is tested before the checksum so that a truncated delta is reported as
        // missing bytes.
        if (summary_.target_size < record_->length)
            return failure_f("the delta ends after %" PRIu32 " windows and %" PRIu64
                             " bytes of the %" PRIu64 " its header records: %" PRIu64
                             " bytes are missing",
                             summary_.windows, summary_.target_size, record_->length,
                             record_->length - summary_.target_size);
        if (adler32_ != record_->adler32)
            return failure_f("the target's Adler-32 is %08" PRIx32
                             " where the delta's header records %08" PRIx32,
                             adler32_, record_->adler32);
        summary_.recorded = true;
        return summary_;
    }

    // Decodes one window whose indicator byte has been read. The target is written last, so a
    // window that fails any check adds nothing to it.
    Status window(uint8_t indicator) {
        if (indicator & ~WINDOW_KNOWN)
            return failure_f("unknown window indicator bits 0x%02x", indicator & ~WINDOW_KNOWN);
        if ((indicator & WINDOW_SOURCE) && (indicator & WINDOW_TARGET))
            return Status::failure("a segment from both the source and the target");
        uint64_t segment_size = 0, segment_position = 0;
        if (indicator & (WINDOW_SOURCE | WINDOW_TARGET)) {
            if (Status status = delta_.integer(segment_size, "a window header"); !status)
                return status;
            if (Status status = delta_.integer(segment_position, "a window header"); !status)
                return status;
            // A target segment may use only what earlier windows wrote; the current window is not
            // part of it.
            const uint64_t limit =
                (indicator & WINDOW_SOURCE) ? source_size_ : summary_.target_size;
            // Compared by subtraction, because position plus size could wrap. With a limit of 1000
            // and position 900, size 100 passes and 101 is refused. The first test keeps the
            // subtraction from going below zero.
            if (segment_position > limit || segment_size > limit - segment_position)
                return failure_f("segment of %" PRIu64 " bytes at %" PRIu64
                                 " outside the %s's %" PRIu64 " bytes",
                                 segment_size, segment_position,
                                 (indicator & WINDOW_SOURCE) ? "source" : "target so far", limit);
        }
        // Addresses count from the segment's start through the window's end, in 64 bits.
        if (segment_size > UINT64_MAX - MAX_TARGET_WINDOW)
            return failure_f("segment of %" PRIu64 " bytes", segment_size);
        uint64_t encoding_size = 0;
        if (Status status = delta_.integer(encoding_size, "a window header"); !status)
            return status;
        if (encoding_size > MAX_WINDOW_ENCODING)
            return failure_f("window encoding of %" PRIu64 " bytes (the limit is %u)",
                             encoding_size, MAX_WINDOW_ENCODING);
        // Clearing keeps the vector's capacity, so later windows can reuse the memory.
        encoding_.clear();
        // Room grows as the bytes come, never ahead of them: a delta that claims a large window
        // it does not hold costs no memory.
        if (Status status = delta_.take(encoding_size, &encoding_, "a window"); !status)
            return status;

        WindowEncoding window;
        if (Status status = parse_encoding(encoding_, (indicator & WINDOW_CHECKSUM) != 0, window);
            !status)
            return status;
        // No byte past the target's recorded end is written.
        if (record_ && window.target_size > record_->length - summary_.target_size)
            return failure_f("its %" PRIu32 " bytes run past the %" PRIu64
                             " its header records for the target",
                             window.target_size, record_->length);
        // Needed before run_window(), as the sections came from parse_encoding() without it.
        window.sections.segment_size = segment_size;
        segment_.set(indicator, segment_position);
        target_window_.resize(window.target_size);
        if (Status status =
                run_window(window.sections, segment_, target_window_.data(), window.target_size);
            !status)
            return status;
        // A record needs the checksum of each window, even of those that carry none, to build up
        // that of the whole target.
        if (window.has_checksum || record_) {
            const uint32_t actual = static_cast<uint32_t>(
                adler32(adler32(0, nullptr, 0), target_window_.data(), window.target_size));
            if (window.has_checksum && actual != window.checksum)
                return failure_f("Adler-32 checksum %08" PRIx32 " where the delta says %08" PRIx32,
                                 actual, window.checksum);
            if (window.has_checksum) ++summary_.checksums;
            // Joins the checksum of the target so far with this window's, using only the window's
            // length, so earlier bytes need not be read back.
            adler32_ = static_cast<uint32_t>(
                adler32_combine(adler32_, actual, static_cast<z_off_t>(window.target_size)));
        }
        if (Status status = target_.write(target_window_.data(), window.target_size); !status)
            return status;
        // Added only after the write, so that it counts bytes that can be read back. With a record
        // it never exceeds the recorded length, which the subtraction in the next window's length
        // check relies on.
        summary_.target_size += window.target_size;
        return {};
    }

    DeltaStream delta_;
    TargetOutput& target_;
    WindowSegment segment_;
    const uint64_t source_size_;
    // Both buffers are members so that their memory carries over from one window to the next.
    std::vector<uint8_t> encoding_;
    std::vector<uint8_t> target_window_;
    DecodeSummary summary_;
    std::optional<TargetRecord> record_;
    uint32_t adler32_ = 1;  // of the target so far; kept only with a record
};

}  // namespace

Expected<DecodeSummary> decode_delta(ByteInput& delta, SourceInput& source, TargetOutput& target) {
    return Decoder(delta, source, target).run();
}
