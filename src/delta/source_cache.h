// The encoder's view of the source while it matches: blocks read by position and kept in a small
// direct-mapped cache, so that the source is never held whole. A read that fails is kept and
// reported by status(); until then the bytes it should have given read as none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/status.h"
#include "delta/delta_io.h"

namespace vcdiff {

class SourceCache {
  public:
    static constexpr size_t BLOCK = size_t{1} << 16;
    static constexpr size_t SLOTS = 64;  // 4 MiB

    explicit SourceCache(SourceInput& source);
    // The bytes from `position` to the end of its block (or of the source); `available` of them,
    // 0 past the source's end or after a failed read.
    const uint8_t* at(uint64_t position, size_t& available);
    // Equal bytes at the fronts of the source from `position` and `bytes`, up to `limit`.
    size_t common_length(uint64_t position, const uint8_t* bytes, size_t limit);
    const Status& status() const { return status_; }
    SourceInput& input() { return source_; }

  private:
    SourceInput& source_;
    // Each slot's bytes, made on its first use and no larger than the source: a small source
    // costs little.
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::vector<uint64_t> tags_;  // block number + 1 in each slot; 0 for none
    Status status_;
};

// Equal bytes at the fronts of `a` and `b`, up to `limit`, eight at a time.
size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit);

}  // namespace vcdiff
