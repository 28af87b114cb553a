#include "delta/source_index.h"

#include <algorithm>
#include <cinttypes>

namespace vcdiff {

namespace {
// The source is read this much at a time (a multiple of MATCH_BLOCK).
constexpr size_t READ_SIZE = size_t{1} << 20;
}  // namespace

Status SourceIndex::build(const RollingHash& hash, SourceInput& source) {
    const uint64_t blocks = source.size() / MATCH_BLOCK;
    if (source.size() > MAX_SOURCE)
        return failure_f("a source of %" PRIu64 " bytes is more than can be indexed",
                         source.size());
    slots_.clear();
    if (blocks == 0) return {};
    bits_ = 1;
    while ((uint64_t{1} << bits_) < blocks) ++bits_;
    slots_.assign(size_t{1} << bits_, Slot{0, 0});

    std::vector<uint8_t> buffer(READ_SIZE);
    // The slots of a large source lie far apart in memory: they are found a batch ahead and
    // fetched while the batch's hashes are taken, so that the misses overlap.
    constexpr size_t BATCH = 16;
    uint32_t hashes[BATCH];
    for (uint64_t first = 0; first < blocks;) {
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(READ_SIZE / MATCH_BLOCK, blocks - first));
        if (Status status = source.read_at(first * MATCH_BLOCK, buffer.data(), count * MATCH_BLOCK);
            !status)
            return status;
        for (size_t start = 0; start < count; start += BATCH) {
            const size_t batch = std::min(BATCH, count - start);
            for (size_t i = 0; i < batch; ++i) {
                hashes[i] = hash.of(buffer.data() + (start + i) * MATCH_BLOCK);
                __builtin_prefetch(&slots_[RollingHash::slot(hashes[i], bits_)], 1);
            }
            for (size_t i = 0; i < batch; ++i)
                slots_[RollingHash::slot(hashes[i], bits_)] = {
                    static_cast<uint32_t>(first + start + i + 1), hashes[i]};
        }
        first += count;
    }
    return {};
}

}  // namespace vcdiff
