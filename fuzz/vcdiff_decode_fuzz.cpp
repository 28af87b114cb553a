// libFuzzer target: the VCDIFF decoder over any bytes. The input is a source and a delta: its first
// two bytes (little-endian) give the source's length, taken from what follows (cut to what there
// is), and the rest is the delta.
//
// Findings beyond crashes: a delta that decodes must rebuild a target that our encoder's delta,
// decoded again, rebuilds the same; a failure must come with a message. The target is held to
// OUTPUT_LIMIT bytes, as a delta of a few bytes may ask for gigabytes of runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "delta/delta_io.h"
#include "delta/vcdiff_decoder.h"
#include "delta/vcdiff_encoder.h"

namespace {

constexpr size_t OUTPUT_LIMIT = size_t{64} << 20;

class BoundedOutput : public MemoryOutput {
  public:
    Status write(const void* data, size_t length) override {
        if (length > OUTPUT_LIMIT - bytes.size()) return Status::failure("past the fuzz limit");
        return MemoryOutput::write(data, length);
    }
};

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t wanted = data[0] | size_t{data[1]} << 8;
    const size_t source_size = std::min(wanted, size - 2);
    MemorySource source(data + 2, source_size);
    MemoryInput delta(data + 2 + source_size, size - 2 - source_size);
    BoundedOutput target;
    Expected<DecodeSummary> summary = decode_delta(delta, source, target);
    if (!summary) {
        if (summary.status().message().empty()) finding("a failure without a message");
        return 0;
    }
    if (summary->target_size != target.bytes.size())
        finding("the summary's size is not the target's");

    MemorySource again_source(data + 2, source_size);
    MemoryInput again_target(target.bytes);
    MemoryOutput again_delta;
    EncodeOptions options;
    options.window_size = 1 << 16;
    options.checksum = true;
    if (!encode_delta(again_source, again_target, again_delta, options)) finding("encoding failed");
    MemoryInput reread(again_delta.bytes);
    MemoryOutput rebuilt;
    if (!decode_delta(reread, again_source, rebuilt)) finding("our own delta was refused");
    if (rebuilt.bytes != target.bytes) finding("our own delta rebuilt another target");
    return 0;
}
