// VCDIFF's integers: base 128, most significant digit first, the top bit of every byte but the
// last set. Read from a bounded buffer, so a number cut short or too large for 64 bits is a
// failure, never a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vcdiff {

// The longest integer read: 10 digits carry 64 bits.
inline constexpr int MAX_INTEGER_BYTES = 10;

// A cursor over bytes held elsewhere.
struct ByteCursor {
    const uint8_t* at;
    const uint8_t* end;

    size_t left() const { return static_cast<size_t>(end - at); }
    // The next byte into `value`; false at the end.
    bool byte(uint8_t& value) {
        if (at == end) return false;
        value = *at++;
        return true;
    }
    // The next integer into `value`; false when it is cut short or does not fit 64 bits.
    bool integer(uint64_t& value) {
        uint64_t result = 0;
        for (int i = 0; i < MAX_INTEGER_BYTES && at != end; ++i) {
            const uint8_t digit = *at++;
            if (result > (UINT64_MAX >> 7)) return false;
            result = (result << 7) | (digit & 0x7F);
            if ((digit & 0x80) == 0) {
                value = result;
                return true;
            }
        }
        return false;
    }
};

// Bytes `value` takes as an integer.
inline int integer_size(uint64_t value) {
    int size = 1;
    while (value >>= 7) ++size;
    return size;
}

// Appends `value` as an integer.
inline void append_integer(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t digits[MAX_INTEGER_BYTES];
    int count = 0;
    digits[count++] = value & 0x7F;
    while (value >>= 7) digits[count++] = 0x80 | (value & 0x7F);
    while (count > 0) out.push_back(digits[--count]);
}

}  // namespace vcdiff
