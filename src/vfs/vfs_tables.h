// The archive file table's records and fixed tables, shared by its source files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/path_text.h"
#include "stream/gzip_stream.h"
#include "stream/native_stream.h"
#include "vfs/vfs.h"

struct MountRecord {
    int in_use = 0;
    char path[VFS_PATH_SIZE] = {};
    char prefix[VFS_PATH_SIZE] = {};
    int prefix_length = 0;
    std::unique_ptr<uint32_t[]> block_offsets;  // archive-relative, ascending within each run
    uint32_t block_offset_count = 0;
    std::unique_ptr<char[]> names;    // lower-cased in place; entry names point into it
    NativeFileStream archive_stream;  // opened on first read, closed by vfs_shutdown
};

struct FileTableEntry {
    const char* name = nullptr;
    uint32_t kind = 0;  // ENTRY_KIND_NONE: a free slot
    int mount = 0;
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t block_size = 0;
    uint32_t position = 0;
    int is_open = 0;
    GzipFileStream gzip_stream;
    NativeFileStream disk_stream;
};

struct BlockCacheSlot {
    int entry_slot = -1;
    uint32_t block_index = 0;
    uint32_t length = 0;
    std::unique_ptr<unsigned char[]> buffer;  // null: the slot is empty
};

extern std::array<MountRecord, VFS_MAX_MOUNTS> g_mounts;
extern std::array<FileTableEntry, VFS_TABLE_SIZE> g_entries;

inline bool vfs_slot_is_valid(int slot) {
    return slot >= 0 && slot < VFS_TABLE_SIZE;
}

using os::ascii_lower;

// Home slot of a full name: the low 12 bits of the crc32 of its `length` characters and its
// terminating NUL.
uint32_t vfs_home_slot(const char* full_name, size_t length);

// The name index beside the file table: per mount, each registered entry's name (lower-cased,
// without the prefix) to its slot. It finds the slot the plain probe from the home slot finds,
// without visiting the table. It must follow every change of a slot's owner.
//
// No two occupied slots match one full name (registration looks the name up first and reuses the
// slot it finds), so a mount holds each name at most once. Entries with an empty name are left
// out: no query matches them.
void name_index_add(int slot);     // the slot's entry, now registered; its name not yet indexed
void name_index_remove(int slot);  // the slot's entry, about to lose its slot
void name_index_clear();
// The slot of the lower-cased full name `lowered` of `length` characters, or -1.
int name_index_find(const char* lowered, size_t length);

// The block cache: eight inflated blocks, replaced in fixed ring order.
unsigned char* cache_lookup(int entry_slot, uint32_t block_index);
// Claims the next slot in the ring for a block of `length` bytes; null when memory runs out.
unsigned char* cache_insert(int entry_slot, uint32_t block_index, uint32_t length);
// Empties the slot holding this block (after it failed to fill).
void cache_discard(int entry_slot, uint32_t block_index);
// Drops every block of an entry slot that is given to another entry.
void cache_drop_entry(int entry_slot);
void cache_clear();
