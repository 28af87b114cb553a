// The hash the encoder finds matches with: a polynomial over MATCH_BLOCK bytes, each byte first
// mapped to a random 32-bit value so that text, with its few distinct bytes, spreads as well as
// random data. Rolling it one byte along costs two multiplications.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcdiff {

// Bytes a hash covers, and so the source's block size: a match of 2 * MATCH_BLOCK - 1 bytes or
// more with the source always holds a whole block and is found; shorter ones may be missed.
inline constexpr size_t MATCH_BLOCK = 16;

class RollingHash {
  public:
    RollingHash();
    // The hash of MATCH_BLOCK bytes at `bytes`.
    uint32_t of(const uint8_t* bytes) const {
        // Two halves side by side, joined at the end: half the chain of dependent steps.
        constexpr size_t HALF = MATCH_BLOCK / 2;
        uint32_t front = 0, back = 0;
        for (size_t i = 0; i < HALF; ++i) {
            front = front * MULTIPLIER + values_[bytes[i]];
            back = back * MULTIPLIER + values_[bytes[HALF + i]];
        }
        return front * half_power_ + back;
    }
    // The hash one byte further along: `out` leaves the block at its front, `in` joins at its end.
    uint32_t roll(uint32_t hash, uint8_t out, uint8_t in) const {
        return (hash - values_[out] * front_power_) * MULTIPLIER + values_[in];
    }
    // A table slot of `bits` bits for a hash (the top bits of a multiplicative spread).
    static uint32_t slot(uint32_t hash, int bits) { return (hash * 0x9E3779B1u) >> (32 - bits); }

  private:
    static constexpr uint32_t MULTIPLIER = 0x01000193;
    uint32_t values_[256];
    uint32_t front_power_;  // MULTIPLIER ^ (MATCH_BLOCK - 1)
    uint32_t half_power_;   // MULTIPLIER ^ (MATCH_BLOCK / 2)
};

}  // namespace vcdiff
