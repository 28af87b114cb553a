// What the delta tests share: encoding and decoding strings in memory, sample data, and windows
// written byte by byte for deltas no encoder would make.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "delta/delta_io.h"
#include "delta/target_record.h"
#include "delta/vcdiff_decoder.h"
#include "delta/vcdiff_encoder.h"
#include "delta/vcdiff_integer.h"

namespace delta_test {

inline std::string encode(const std::string& source, const std::string& target,
                          const EncodeOptions& options = {}) {
    MemorySource from(source);
    MemoryInput input(target);
    MemoryOutput delta;
    Expected<EncodeSummary> summary = encode_delta(from, input, delta, options);
    EXPECT_TRUE(summary.ok()) << summary.status().message();
    return delta.bytes;
}

// The target rebuilt, or the decoder's failure.
struct Decoded {
    Status status;
    std::string target;
    DecodeSummary summary;
};
inline Decoded decode(const std::string& source, const std::string& delta) {
    MemoryInput input(delta);
    MemorySource from(source);
    MemoryOutput target;
    Expected<DecodeSummary> summary = decode_delta(input, from, target);
    Decoded decoded{summary.status(), target.bytes, {}};
    if (summary) decoded.summary = *summary;
    return decoded;
}

inline std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

inline std::string integer(uint64_t value) {
    std::vector<uint8_t> bytes;
    vcdiff::append_integer(bytes, value);
    return std::string(bytes.begin(), bytes.end());
}

// The header of a delta with nothing after its indicator.
inline std::string header(uint8_t indicator = 0) {
    return std::string("\xD6\xC3\xC4\x00", 4) + static_cast<char>(indicator);
}
// A header whose application data is `data`; one that records a target as encode_delta does.
inline std::string header_with_data(const std::string& data) {
    return header(0x04) + integer(data.size()) + data;
}
inline std::string recorded_header(uint64_t length, uint32_t adler32) {
    return header_with_data(target_record_text({length, adler32}));
}

// A window as an encoder would lay it out; the fields a test wants wrong are given wrong.
struct Window {
    uint8_t indicator = 0;
    uint64_t segment_size = 0, segment_position = 0;
    uint64_t target_size = 0;
    std::string data, instructions, addresses;
    uint8_t delta_indicator = 0;
    uint32_t checksum = 0;
    // Added to the true encoding length; and lengths written in place of the sections' own.
    int64_t encoding_size_error = 0;
    bool fake_lengths = false;
    uint64_t data_size = 0, instructions_size = 0, addresses_size = 0;

    std::string bytes() const {
        std::string lengths = integer(fake_lengths ? data_size : data.size()) +
                              integer(fake_lengths ? instructions_size : instructions.size()) +
                              integer(fake_lengths ? addresses_size : addresses.size());
        std::string encoding = integer(target_size) + static_cast<char>(delta_indicator) + lengths;
        if (indicator & 0x04)
            for (int shift = 24; shift >= 0; shift -= 8)
                encoding += static_cast<char>(checksum >> shift);
        encoding += data + instructions + addresses;
        std::string out(1, static_cast<char>(indicator));
        if (indicator & 0x03) out += integer(segment_size) + integer(segment_position);
        return out + integer(encoding.size() + encoding_size_error) + encoding;
    }
};

// A window with the fields `set` gives it.
template <typename Set>
Window window(Set set) {
    Window w;
    set(w);
    return w;
}

// Codes of the default table used by hand: ADD, RUN and COPY with their size in the instruction
// section, COPY of mode m.
inline std::string add_code(uint64_t size) {
    return "\x01" + integer(size);
}
inline std::string run_code(uint64_t size) {
    return std::string(1, '\0') + integer(size);
}
inline std::string copy_code(uint64_t size, int mode = 0) {
    return std::string(1, static_cast<char>(19 + 16 * mode)) + integer(size);
}

}  // namespace delta_test
