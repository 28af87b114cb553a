// The streaming VCDIFF decoder. It reads the delta in order, one window at a time; reads the source
// by position, only where a window copies from it; and writes the target window by window. It holds
// one window's target and encoding (each at most MAX_TARGET_WINDOW-bound), whatever the files'
// size.
//
// It reads the default code table and xdelta3's additions: application data in the header
// (skipped, unless it is encode_delta's record of the target: target_record.h) and an Adler-32 of
// each window's target (checked). It refuses, naming the window and what is wrong: a bad magic, a
// secondary compressor, a code table of the delta's own, compressed sections, unknown indicator
// bits, sizes past the limits in vcdiff_format.h, a segment outside the source or the target so
// far, a copy from outside the segment and the window so far, an instruction past the window's
// end, sections cut short or with bytes left over, a wrong checksum, and a delta cut short. With a
// record it also refuses a damaged record, a window past the target's recorded length, a delta
// that ends before it (cut at a window's end) and a target of another Adler-32.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "delta/delta_io.h"

struct DecodeSummary {
    uint64_t target_size = 0;  // bytes written
    uint32_t windows = 0;
    uint32_t checksums = 0;  // windows whose checksum was checked
    // The header recorded the target's length and Adler-32, and the target is as recorded.
    // Without a record, a delta cut short at a window's end cannot be told from a whole one.
    bool recorded = false;
};

// Rebuilds the target from `delta` and `source` into `target`. Success when the delta was read to
// its end, every window checked and the target is as its record says; on failure, `target` holds
// the windows rebuilt before the one that failed (all of them when the end disagrees with the
// record), and the message names what is wrong ("window 2 (target byte 16777216): copy from
// address 9000 past the current position 8000"), or what could not be read or written.
Expected<DecodeSummary> decode_delta(ByteInput& delta, SourceInput& source, TargetOutput& target);
