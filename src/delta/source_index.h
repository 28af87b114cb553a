// The encoder's index of the source: the hash of every MATCH_BLOCK-aligned block, in a table of
// one slot per block rounded up to a power of two. A slot keeps the last block that hashed to it
// and that block's whole hash, so that a lookup whose hash differs costs no read of the source.
// 8 bytes a slot: half the source's size for 16-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"
#include "delta/delta_io.h"
#include "delta/rolling_hash.h"

namespace vcdiff {

class SourceIndex {
  public:
    static constexpr uint64_t NONE = UINT64_MAX;
    // Sources of more blocks than a slot can number are refused.
    static constexpr uint64_t MAX_SOURCE = uint64_t{UINT32_MAX - 1} * MATCH_BLOCK;

    // Reads the source in order and indexes it; a failure names what could not be read.
    Status build(const RollingHash& hash, SourceInput& source);
    // The start of a block whose hash is `hash`, or NONE; the caller compares the bytes.
    uint64_t find(uint32_t hash) const {
        if (slots_.empty()) return NONE;
        const Slot& slot = slots_[RollingHash::slot(hash, bits_)];
        return slot.block == 0 || slot.hash != hash ? NONE : uint64_t{slot.block - 1} * MATCH_BLOCK;
    }

  private:
    struct Slot {
        uint32_t block;  // block number + 1; 0 for none
        uint32_t hash;
    };
    std::vector<Slot> slots_;
    int bits_ = 0;
};

}  // namespace vcdiff
