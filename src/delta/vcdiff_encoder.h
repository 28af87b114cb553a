// The VCDIFF encoder. The source is read once in order to index its blocks (source_index.h), then
// by position where matches are checked, through a small cache (source_cache.h); the target is
// read in order, a window at a time, and each window is coded as soon as it is read:
// copies from the source (a segment covering them), copies from the window's own earlier bytes,
// runs and added bytes, greedily, the longest match at each position. The delta is standard VCDIFF
// with the default code table, which any VCDIFF decoder reads (xdelta3 among them); with
// `checksum` each window also carries xdelta3's Adler-32 of its target, which this decoder and
// xdelta3 check and which other decoders may refuse. encode_delta's header records the target's
// length and Adler-32 (target_record.h), which this decoder checks and others skip.
//
// Memory: the source's index (half the source's size), the cache (4 MiB), and one window's target,
// its index and its coding (a few times the window's size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    uint64_t copied = 0;   // target bytes made by copies, from the source or the target
    uint32_t adler32 = 1;  // of the target's bytes
};

// Writes to `delta` the delta that rebuilds `target` (read to its end) from `source`, its header
// holding the record of the target (target_record.h), written again once the target is read. A
// failure names what could not be read or written, or a source too large to index.
Expected<EncodeSummary> encode_delta(SourceInput& source, ByteInput& target,
                                     RewritableOutput& delta, const EncodeOptions& options = {});

// Bytes of the source that a copy took, and where they went in the target.
struct SourceRange {
    uint64_t position;  // in the source
    uint64_t size;
    uint64_t target = 0;  // in the target one encode() reads, from its first byte
};

// One delta that rebuilds several targets one after another from one source, indexed once: the
// caller writes header() first, then each target's windows with encode(), each target starting a
// window of its own (so that what each takes of the delta is known); the decoder rebuilds the
// targets joined in that order.
class DeltaEncoder {
  public:
    // Indexes `source`, which must outlive the encoder; a failure as encode_delta's.
    static Expected<std::unique_ptr<DeltaEncoder>> create(SourceInput& source,
                                                          const EncodeOptions& options = {});
    ~DeltaEncoder();
    // The delta's header: the magic and an indicator of nothing more.
    static std::vector<uint8_t> header();
    // Appends to `delta` the windows that rebuild `target` (read to its end; an empty one takes no
    // window). Without `use_source` they copy nothing from the source. Each copy from the source
    // is appended to `source_copies` when it is given. A failure as encode_delta's.
    Expected<EncodeSummary> encode(ByteInput& target, ByteOutput& delta, bool use_source = true,
                                   std::vector<SourceRange>* source_copies = nullptr);

  private:
    struct Coder;
    explicit DeltaEncoder(std::unique_ptr<Coder> coder);
    std::unique_ptr<Coder> coder_;
};
