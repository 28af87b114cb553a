// Pairs of files through the encoder and back through the decoder, in windows of the default size
// and in small ones, with and without checksums; deltas that must stay small where the target is
// mostly copies; and the windows a decoder must read that this encoder never writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "delta_test_support.h"
#include "test_files.h"

namespace {

using namespace delta_test;

struct Pair {
    const char* name;
    std::function<std::string()> source, target;
    // The delta's largest size as a share of the target's (1.0 and more: no bound worth checking).
    double max_delta_share;
};

std::string text(size_t size, uint32_t seed) {
    return test_files::sample_bytes(size, seed);
}

std::string edited(std::string bytes, uint32_t seed, int edits) {
    std::mt19937 random(seed);
    for (int i = 0; i < edits; ++i) {
        const size_t at = random() % (bytes.size() - 64);
        const std::string noise = random_bytes(1 + random() % 48, random());
        bytes.replace(at, noise.size(), noise);
    }
    return bytes;
}

const std::vector<Pair>& pairs() {
    static const std::vector<Pair> table = {
        {"both_empty", [] { return ""; }, [] { return ""; }, 100},
        {"empty_source", [] { return ""; }, [] { return text(5000, 1); }, 100},
        {"empty_target", [] { return text(5000, 1); }, [] { return ""; }, 100},
        {"shorter_than_a_hash", [] { return std::string("abc"); },
         [] { return std::string("abcd"); }, 100},
        {"identical", [] { return text(300000, 2); }, [] { return text(300000, 2); }, 0.001},
        {"insertion", [] { return random_bytes(200000, 3); },
         [] {
             std::string bytes = random_bytes(200000, 3);
             return bytes.insert(77777, random_bytes(1000, 4));
         },
         0.01},
        {"deletion", [] { return random_bytes(200000, 3); },
         [] { return random_bytes(200000, 3).erase(50000, 30000); }, 0.001},
        {"moved_blocks", [] { return random_bytes(256000, 5); },
         [] {
             const std::string s = random_bytes(256000, 5);
             return s.substr(192000) + s.substr(64000, 64000) + s.substr(0, 64000) +
                    s.substr(128000, 64000);
         },
         0.001},
        {"source_shorter_than_target", [] { return random_bytes(10000, 6); },
         [] { return random_bytes(10000, 6) + random_bytes(30000, 7) + random_bytes(10000, 6); },
         0.8},
        {"target_repeats_itself", [] { return std::string(); },
         [] {
             std::string bytes;
             const std::string unit = random_bytes(1000, 8);
             for (int i = 0; i < 500; ++i) bytes += unit;
             return bytes;
         },
         0.01},
        {"runs", [] { return text(1000, 9); },
         [] { return std::string(100000, '\0') + text(1000, 9) + std::string(9, 'x') + "end"; },
         0.01},
        {"scattered_edits_in_random_data", [] { return random_bytes(3 << 20, 10); },
         [] { return edited(random_bytes(3 << 20, 10), 11, 300); }, 0.01},
        {"scattered_edits_in_text", [] { return text(1 << 20, 12); },
         [] { return edited(text(1 << 20, 12), 13, 100); }, 0.05},
    };
    return table;
}

struct Setting {
    const char* name;
    EncodeOptions options;
};
const Setting SETTINGS[] = {
    {"default_windows", {}},
    {"small_windows_with_checksums", {4096, true}},
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(RoundTrip, RebuildsTheTarget) {
    const Pair& pair = pairs()[std::get<0>(GetParam())];
    const Setting& setting = SETTINGS[std::get<1>(GetParam())];
    const std::string source = pair.source(), target = pair.target();
    const std::string delta = encode(source, target, setting.options);
    const Decoded decoded = decode(source, delta);
    ASSERT_TRUE(decoded.status.ok()) << decoded.status.message();
    ASSERT_EQ(decoded.target.size(), target.size());
    EXPECT_TRUE(decoded.target == target) << "the rebuilt target differs";
    // An empty target takes one empty window.
    const uint32_t windows = std::max<uint32_t>(
        1, static_cast<uint32_t>((target.size() + setting.options.window_size - 1) /
                                 setting.options.window_size));
    EXPECT_EQ(decoded.summary.windows, windows);
    EXPECT_EQ(decoded.summary.checksums, setting.options.checksum ? windows : 0);
    EXPECT_TRUE(decoded.summary.recorded) << "the header's record of the target was not checked";
    // Small windows copy from less of the target; the bound is for the default ones.
    if (pair.max_delta_share < 1 && setting.options.window_size == EncodeOptions{}.window_size) {
        EXPECT_LE(delta.size(), pair.max_delta_share * target.size() + 64)
            << "a delta of " << delta.size() << " bytes for " << target.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, RoundTrip,
                         ::testing::Combine(::testing::Range<size_t>(0, pairs().size()),
                                            ::testing::Range<size_t>(0, std::size(SETTINGS))),
                         [](const auto& test) {
                             return std::string(pairs()[std::get<0>(test.param)].name) + "_" +
                                    SETTINGS[std::get<1>(test.param)].name;
                         });

// Windows no encoder here writes, each of which a decoder must read: a segment from the target
// already rebuilt, a copy that starts in the segment and runs on into the window, a copy that
// repeats its own output, xdelta3's application data, every address mode, the record of the target.
TEST(HandMadeDelta, DecodesWhatTheFormatAllows) {
    const std::string source = "0123456789";
    struct Case {
        const char* name;
        std::string delta;
        std::string target;
        bool recorded = false;  // its header records the target
    };
    const Window first = window(
        [](Window& w) { w.target_size = 5, w.data = "hello", w.instructions = add_code(5); });
    const Window from_target = window([](Window& w) {
        w.indicator = 0x02, w.segment_size = 4, w.segment_position = 1, w.target_size = 6;
        w.instructions = copy_code(6), w.addresses = integer(0);
    });
    const Window straddling = window([](Window& w) {
        w.indicator = 0x01, w.segment_size = 3, w.segment_position = 7, w.target_size = 8;
        w.instructions = copy_code(5) + copy_code(3), w.addresses = integer(0) + integer(1);
    });
    const Window repeating = window([](Window& w) {
        w.target_size = 9, w.data = "ab", w.instructions = add_code(2) + copy_code(7, 1);
        w.addresses = integer(2);
    });
    // SELF 4, HERE 12 back from 12, near slot 0 (4) + 1, the same slot of 4 (mode 6, byte 4).
    const Window modes = window([](Window& w) {
        w.indicator = 0x01, w.segment_size = 10, w.target_size = 8;
        w.instructions = copy_code(2, 0) + copy_code(2, 1) + copy_code(2, 2) + copy_code(2, 6);
        w.addresses = integer(4) + integer(12) + integer(1) + std::string(1, '\x04');
    });
    const Case cases[] = {
        {"segment from the target", header() + first.bytes() + from_target.bytes(), "helloelloel"},
        {"copy across segment and window", header() + straddling.bytes(), "78978897"},
        {"copy repeating its output", header() + repeating.bytes(), "ababababa"},
        {"application data", header(0x04) + integer(5) + "names" + first.bytes(), "hello"},
        {"address modes", header() + modes.bytes(), "45015645"},
        {"header alone", header(), ""},
        {"record of the target", recorded_header(5, 0x062C0215) + first.bytes(), "hello", true},
        {"record of an empty target", recorded_header(0, 1), "", true},
        {"xdelta3's file names", header_with_data("new.bin//old.bin/") + first.bytes(), "hello"},
    };
    for (const Case& c : cases) {
        const Decoded decoded = decode(source, c.delta);
        EXPECT_TRUE(decoded.status.ok()) << c.name << ": " << decoded.status.message();
        EXPECT_EQ(decoded.target, c.target) << c.name;
        EXPECT_EQ(decoded.summary.recorded, c.recorded) << c.name;
    }
}

}  // namespace
