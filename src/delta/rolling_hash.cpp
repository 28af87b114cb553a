#include "delta/rolling_hash.h"

namespace vcdiff {

RollingHash::RollingHash() {
    // A fixed generator (splitmix64), so that every run finds the same matches.
    uint64_t state = 0x5DEECE66DULL;
    for (uint32_t& value : values_) {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        value = static_cast<uint32_t>(z ^ (z >> 31));
    }
    front_power_ = 1;
    for (size_t i = 1; i < MATCH_BLOCK; ++i) front_power_ *= MULTIPLIER;
    half_power_ = 1;
    for (size_t i = 0; i < MATCH_BLOCK / 2; ++i) half_power_ *= MULTIPLIER;
}

}  // namespace vcdiff
