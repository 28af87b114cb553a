#include "delta/source_index.h"

namespace vcdiff {

SourceIndex::SourceIndex(const RollingHash& hash, const uint8_t* source, size_t size) {
    const size_t blocks = size / MATCH_BLOCK;
    if (blocks == 0) return;
    bits_ = 1;
    while ((size_t{1} << bits_) < blocks) ++bits_;
    slots_.assign(size_t{1} << bits_, 0);
    for (size_t block = 0; block < blocks; ++block)
        slots_[RollingHash::slot(hash.of(source + block * MATCH_BLOCK), bits_)] =
            static_cast<uint32_t>(block + 1);
}

}  // namespace vcdiff
