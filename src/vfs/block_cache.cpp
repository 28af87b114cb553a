/*
 * Keeps inflated blocks in a fixed ring of slots, keyed by file-table slot and block index. A
 * reader looks up first, inserts on a miss, then fills the returned buffer. If filling fails it
 * must discard the block, or later lookups would serve the bad bytes.
 */
#include <new>

#include "vfs/vfs_tables.h"

namespace {
std::array<BlockCacheSlot, VFS_CACHE_SLOTS> g_cache;
int g_next_slot = 0;
}  // namespace

unsigned char* cache_lookup(int entry_slot, uint32_t block_index) {
    // Dropped slots keep their old key, so a key match counts only with a buffer present.
    for (BlockCacheSlot& slot : g_cache)
        if (slot.buffer != nullptr && slot.entry_slot == entry_slot &&
            slot.block_index == block_index)
            return slot.buffer.get();
    return nullptr;
}

unsigned char* cache_insert(int entry_slot, uint32_t block_index, uint32_t length) {
    // Replacement goes by insertion order, hits notwithstanding, so a returned pointer lasts at
    // most until the ring comes round.
    BlockCacheSlot& slot = g_cache[static_cast<size_t>(g_next_slot)];
    g_next_slot = (g_next_slot + 1) % VFS_CACHE_SLOTS;
    slot.buffer.reset();
    slot.entry_slot = entry_slot;
    slot.block_index = block_index;
    slot.length = length;
    slot.buffer.reset(new (std::nothrow) unsigned char[length == 0 ? 1 : length]);
    return slot.buffer.get();
}

void cache_discard(int entry_slot, uint32_t block_index) {
    for (BlockCacheSlot& slot : g_cache)
        if (slot.entry_slot == entry_slot && slot.block_index == block_index) slot.buffer.reset();
}

// A table slot can pass to another entry, whose lookups would otherwise match the previous
// occupant's blocks.
void cache_drop_entry(int entry_slot) {
    for (BlockCacheSlot& slot : g_cache)
        if (slot.entry_slot == entry_slot) slot.buffer.reset();
}

void cache_clear() {
    for (BlockCacheSlot& slot : g_cache) slot.buffer.reset();
    g_next_slot = 0;
}
