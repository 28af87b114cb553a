// The address cache both ends of a delta keep in step: the last NEAR_SLOTS addresses in turn, and
// SAME_BLOCKS * 256 slots indexed by the address itself. Reset at the start of every window;
// updated with every COPY's address, after it is coded.
#pragma once

#include <array>
#include <cstdint>

#include "delta/vcdiff_format.h"

namespace vcdiff {

class AddressCache {
  public:
    static constexpr int SAME_SLOTS = SAME_BLOCKS * 256;

    void reset() {
        near_.fill(0);
        same_.fill(0);
        next_near_ = 0;
    }
    void update(uint64_t address) {
        near_[next_near_] = address;
        next_near_ = (next_near_ + 1) % NEAR_SLOTS;
        same_[address % SAME_SLOTS] = address;
    }
    uint64_t near(int slot) const { return near_[slot]; }
    uint64_t same(int slot) const { return same_[slot]; }

  private:
    std::array<uint64_t, NEAR_SLOTS> near_{};
    std::array<uint64_t, SAME_SLOTS> same_{};
    int next_near_ = 0;
};

}  // namespace vcdiff
