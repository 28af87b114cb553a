// The VCDIFF encoder. The source is read once in order to index its blocks (source_index.h), then
// by position where matches are checked, through a small cache (source_cache.h); the target is
// read in order, a window at a time, and each window is coded as soon as it is read:
// copies from the source (a segment covering them), copies from the window's own earlier bytes,
// runs and added bytes, greedily, the longest match at each position. The delta is standard VCDIFF
// with the default code table, which any VCDIFF decoder reads (xdelta3 among them); with
// `checksum` each window also carries xdelta3's Adler-32 of its target, which this decoder and
// xdelta3 check and which other decoders may refuse.
//
// Memory: the source's index (half the source's size), the cache (4 MiB), and one window's target,
// its index and its coding (a few times the window's size).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "delta/delta_io.h"
#include "delta/vcdiff_format.h"

struct EncodeOptions {
    uint32_t window_size = vcdiff::DEFAULT_TARGET_WINDOW;  // 1 .. MAX_TARGET_WINDOW
    bool checksum = false;
};

struct EncodeSummary {
    uint64_t target_size = 0;
    uint64_t delta_size = 0;
    uint32_t windows = 0;
    uint64_t copied = 0;  // target bytes made by copies, from the source or the target
};

// Writes to `delta` the delta that rebuilds `target` (read to its end) from `source`. A failure
// names what could not be read or written, or a source too large to index.
Expected<EncodeSummary> encode_delta(SourceInput& source, ByteInput& target, ByteOutput& delta,
                                     const EncodeOptions& options = {});
