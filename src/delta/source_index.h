// The encoder's index of the source: the hash of every MATCH_BLOCK-aligned block, in a table of
// one slot per block rounded up to a power of two (4 bytes a slot: a quarter of the source's size
// for 16-byte blocks). A slot keeps the last block that hashed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/rolling_hash.h"

namespace vcdiff {

class SourceIndex {
  public:
    static constexpr uint64_t NONE = UINT64_MAX;
    // Sources of more blocks than a slot can number are refused by the encoder.
    static constexpr uint64_t MAX_SOURCE = uint64_t{UINT32_MAX - 1} * MATCH_BLOCK;

    SourceIndex(const RollingHash& hash, const uint8_t* source, size_t size);
    // The start of a block whose hash is `hash`, or NONE; the caller compares the bytes.
    uint64_t find(uint32_t hash) const {
        if (slots_.empty()) return NONE;
        const uint32_t block = slots_[RollingHash::slot(hash, bits_)];
        return block == 0 ? NONE : uint64_t{block - 1} * MATCH_BLOCK;
    }

  private:
    std::vector<uint32_t> slots_;  // block number + 1; 0 for none
    int bits_ = 0;
};

}  // namespace vcdiff
