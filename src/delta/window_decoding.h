// One window's instructions run into its target: the decoder's inner loop, apart from the reading
// of headers. Every address and size comes from the delta and is checked before it is used.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "delta/vcdiff_integer.h"

namespace vcdiff {

// Reads `length` bytes of the window's segment from `offset` into it (the caller keeps within the
// segment).
class SegmentReader {
  public:
    virtual ~SegmentReader() = default;
    virtual Status read(uint64_t offset, uint8_t* buffer, size_t length) = 0;
};

struct WindowSections {
    ByteCursor data, instructions, addresses;
    uint64_t segment_size = 0;  // at most UINT64_MAX - MAX_TARGET_WINDOW
};

// Runs the instructions into `target` of `target_size` bytes; success when they make exactly
// `target_size` bytes and use every byte of the three sections. A failure names what is wrong.
Status run_window(WindowSections sections, SegmentReader& segment, uint8_t* target,
                  uint32_t target_size);

}  // namespace vcdiff
