// One window's instructions coded with the default code table: a short ADD is held back to share a
// code with the COPY after it, a COPY of 4 bytes to share one with an ADD of 1 after it, and every
// address takes the shortest of its modes through the address cache.
#pragma once

#include <cstdint>
#include <vector>

#include "delta/address_cache.h"

namespace vcdiff {

struct WindowHeader {
    uint8_t indicator =
        0;  // WINDOW_SOURCE when there is a segment; WINDOW_CHECKSUM with a checksum
    uint64_t segment_size = 0;
    uint64_t segment_position = 0;
    uint32_t checksum = 0;
};

class WindowWriter {
  public:
    // Starts a window whose copies address a segment of `segment_size` bytes, then the window.
    void start(uint64_t segment_size);
    void add(const uint8_t* bytes, uint32_t size);
    void run(uint8_t value, uint32_t size);
    // `address` in the segment-then-window space, before the current position.
    void copy(uint64_t address, uint32_t size);
    // Appends the whole window, header and sections, to `out`.
    void finish(const WindowHeader& header, std::vector<uint8_t>& out);

  private:
    enum class Held { none, add, copy4 };
    void release();
    void code(int index) { instructions_.push_back(static_cast<uint8_t>(index)); }

    std::vector<uint8_t> data_, instructions_, addresses_;
    AddressCache cache_;
    uint64_t here_ = 0;
    uint32_t target_size_ = 0;
    Held held_ = Held::none;
    int held_size_ = 0;  // of a held ADD
    int held_mode_ = 0;  // of a held COPY
};

}  // namespace vcdiff
