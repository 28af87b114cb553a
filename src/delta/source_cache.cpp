/*
 * Compares the encoder's bytes with a source that is loaded one block at a time. at() finds the
 * slot for a position, loads the block if the slot holds another, and returns a pointer into it;
 * the member common_length() steps through blocks with it and compares each stretch with the free
 * function. After a failed read, at() gives nothing more.
 */
#include "delta/source_cache.h"

#include <algorithm>
#include <cstring>

namespace vcdiff {

size_t common_length(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t length = 0;
    // Eight bytes are loaded only where they fit below the limit: a limit of 20 allows two such
    // steps, then four single bytes.
    while (length + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        // Little-endian machines: the first byte that differs is the lowest one set.
        if (x != y) return length + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);
        length += 8;
    }
    while (length < limit && a[length] == b[length]) ++length;
    return length;
}

SourceCache::SourceCache(SourceInput& source) : source_(source), blocks_(SLOTS), tags_(SLOTS, 0) {}

// The pointer holds until another block is loaded into the same slot: blocks 0 and 64 share slot
// 0.
const uint8_t* SourceCache::at(uint64_t position, size_t& available) {
    available = 0;
    if (!status_ || position >= source_.size()) return nullptr;
    const uint64_t block = position / BLOCK;
    const size_t slot = static_cast<size_t>(block % SLOTS);
    const uint64_t start = block * BLOCK;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(BLOCK, source_.size() - start));
    if (!blocks_[slot])
        blocks_[slot] = std::make_unique_for_overwrite<uint8_t[]>(
            static_cast<size_t>(std::min<uint64_t>(BLOCK, source_.size())));
    uint8_t* bytes = blocks_[slot].get();
    if (tags_[slot] != block + 1) {
        tags_[slot] = 0;
        status_ = source_.read_at(start, bytes, size);
        if (!status_) return nullptr;
        tags_[slot] = block + 1;
    }
    const size_t offset = static_cast<size_t>(position - start);
    available = size - offset;
    return bytes + offset;
}

size_t SourceCache::common_length(uint64_t position, const uint8_t* bytes, size_t limit) {
    size_t length = 0;
    while (length < limit) {
        size_t available;
        const uint8_t* source = at(position + length, available);
        const size_t count = std::min(available, limit - length);
        const size_t equal = vcdiff::common_length(source, bytes + length, count);
        length += equal;
        // A count of 0 means that at() had no bytes to give; without this test the loop would
        // never end.
        if (equal < count || count == 0) break;
    }
    return length;
}

}  // namespace vcdiff
