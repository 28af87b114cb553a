// Mounting archives, registering their entries, looking names up and walking the table.
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

#include "format/archive_format.h"
#include "vfs/archive_tables.h"
#include "vfs/vfs_tables.h"

std::array<MountRecord, VFS_MAX_MOUNTS> g_mounts;
std::array<FileTableEntry, VFS_TABLE_SIZE> g_entries;

namespace {

VfsMountFailure g_last_mount_failure = VFS_MOUNT_REFUSED;

// Which slots are occupied (kind other than free), one bit per slot, so that emptying the table,
// counting its free slots, finding the next free slot and enumerating need not visit all 4096
// entries. Only an occupied slot can hold an open entry or cached blocks: a slot that a record of
// the free kind takes back is let go of first.
constexpr uint32_t OCCUPANCY_WORDS = VFS_TABLE_SIZE / 64;
static_assert(VFS_TABLE_SIZE % 64 == 0, "whole words of occupancy bits");
std::array<uint64_t, OCCUPANCY_WORDS> g_occupied;  // bit s % 64 of word s / 64: slot s

bool is_occupied(int slot) {
    return (g_occupied[static_cast<size_t>(slot) / 64] >> (slot % 64)) & 1;
}

void set_occupied(int slot, bool occupied) {
    uint64_t& word = g_occupied[static_cast<size_t>(slot) / 64];
    const uint64_t bit = uint64_t{1} << (slot % 64);
    word = occupied ? word | bit : word & ~bit;
}

int occupied_count() {
    int count = 0;
    for (const uint64_t word : g_occupied) count += std::popcount(word);
    return count;
}

// The first free slot at or after `home`, wrapping from 4095 to 0: where linear probing from the
// home slot stops. `home` itself when the table is full.
uint32_t first_free_slot(uint32_t home) {
    const uint32_t first_word = home / 64;
    const uint32_t bit = home % 64;
    for (uint32_t step = 0; step <= OCCUPANCY_WORDS; ++step) {
        const uint32_t word = (first_word + step) % OCCUPANCY_WORDS;
        uint64_t free = ~g_occupied[word];
        if (step == 0) free &= ~uint64_t{0} << bit;                     // from the home slot on
        if (step == OCCUPANCY_WORDS) free &= (uint64_t{1} << bit) - 1;  // wrapped: before it
        if (free != 0) return word * 64 + static_cast<uint32_t>(std::countr_zero(free));
    }
    return home;
}

// The first occupied slot at or after `from`; VFS_TABLE_SIZE when there is none (no wrapping).
uint32_t first_occupied_slot(uint32_t from) {
    for (uint32_t word = from / 64; word < OCCUPANCY_WORDS; ++word) {
        uint64_t occupied = g_occupied[word];
        if (word == from / 64) occupied &= ~uint64_t{0} << (from % 64);
        if (occupied != 0) return word * 64 + static_cast<uint32_t>(std::countr_zero(occupied));
    }
    return VFS_TABLE_SIZE;
}

constexpr uint32_t SLOT_MASK = VFS_TABLE_SIZE - 1;
static_assert((VFS_TABLE_SIZE & SLOT_MASK) == 0, "home slots are the low bits of a crc32");
// The full names of one archive's entries: its prefix followed by each (lower-cased) name. They are
// looked up lower-cased, while the home slot of a new entry is taken over the prefix as it was
// passed.
class FullNames {
  public:
    explicit FullNames(const char* prefix)
        : prefix_length_(std::strlen(prefix)),
          prefix_crc_(
              crc32(0, reinterpret_cast<const Bytef*>(prefix), static_cast<uInt>(prefix_length_))) {
        for (size_t i = 0; i < prefix_length_; ++i) lowered_[i] = ascii_lower(prefix[i]);
    }

    // The lower-cased full name of `name`; its length in `length`. The mount has made sure it
    // fits.
    const char* lowered(const char* name, size_t& length) {
        const size_t name_length = std::strlen(name);
        std::memcpy(lowered_ + prefix_length_, name, name_length + 1);
        length = prefix_length_ + name_length;
        return lowered_;
    }
    uint32_t home_slot(const char* name) const {
        return static_cast<uint32_t>(crc32(prefix_crc_, reinterpret_cast<const Bytef*>(name),
                                           static_cast<uInt>(std::strlen(name) + 1))) &
               SLOT_MASK;
    }

  private:
    size_t prefix_length_;
    uLong prefix_crc_;
    char lowered_[VFS_FULL_NAME_SIZE];
};

// Whether every name of the archive that is new to the table (each counted once) finds a free slot.
// A mount that would push registered entries out of the table is refused as a whole.
bool new_names_fit(const ArchiveEntryRecord* records, uint32_t count, const char* names,
                   FullNames& full_names) {
    const uint32_t free_slots = static_cast<uint32_t>(VFS_TABLE_SIZE - occupied_count());
    if (count <= free_slots) return true;  // even if every name is new
    // One prefix for all: the names alone tell the full names apart. Each is counted once, found
    // again through an open-addressing set of its hash and record; names are compared only where
    // their hashes agree. The set holds at most the names the table holds and one new name past its
    // free slots (the count stops there), whatever the archive claims: cells twice that, so a
    // probe always ends, and a huge entry count costs no more.
    const size_t most_names = std::min<size_t>(count, VFS_TABLE_SIZE + 1);
    const size_t cell_count = std::bit_ceil(size_t{2} * most_names);
    std::vector<uint32_t> cells(cell_count);  // record index + 1, or 0
    std::vector<uint32_t> hashes(cell_count);  // the low half of each name's hash
    uint32_t new_names = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = names + records[i].name_offset;
        const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(name));
        size_t cell = hash & (cell_count - 1);
        bool repeated = false;
        for (; cells[cell] != 0 && !repeated; cell = (cell + 1) & (cell_count - 1))
            repeated = hashes[cell] == hash &&
                       std::strcmp(names + records[cells[cell] - 1].name_offset, name) == 0;
        if (repeated) continue;
        cells[cell] = i + 1;
        hashes[cell] = hash;
        size_t length = 0;
        const char* full_name = full_names.lowered(name, length);
        if (name_index_find(full_name, length) >= 0) continue;
        if (++new_names > free_slots) return false;
    }
    return true;
}

void register_entry(const ArchiveEntryRecord& record, int mount, char* names, int replace,
                    FullNames& full_names) {
    const char* name = names + record.name_offset;
    size_t length = 0;
    const char* full_name = full_names.lowered(name, length);
    int slot = name_index_find(full_name, length);
    if (slot >= 0) {
        if (replace == 0) return;
    } else {
        slot = static_cast<int>(first_free_slot(full_names.home_slot(name)));
    }
    FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
    // The slot changes hands: its occupant is closed, its cached blocks are not served again and
    // the index forgets it. A free slot has none of these: whatever held it before was let go
    // when a free record took it. (The occupancy bit answers without reading the entry.)
    if (is_occupied(slot)) {
        if (vfs_is_entry_open(slot)) vfs_close_entry(slot);
        cache_drop_entry(slot);
        name_index_remove(slot);
    }
    set_occupied(slot, record.kind != ENTRY_KIND_NONE);
    entry.block_size = record.block_size;
    entry.mount = mount;
    entry.name = name;
    entry.position = 0;
    entry.size = record.size;
    entry.start = record.start;
    entry.kind = record.kind;
    name_index_add(slot);
}

}  // namespace

uint32_t vfs_home_slot(const char* full_name, size_t length) {
    const auto* bytes = reinterpret_cast<const Bytef*>(full_name);
    return static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(length + 1))) & SLOT_MASK;
}

void vfs_init() {
    for (uint32_t slot = first_occupied_slot(0); slot < VFS_TABLE_SIZE;
         slot = first_occupied_slot(slot + 1))
        g_entries[slot].kind = ENTRY_KIND_NONE;
    g_occupied.fill(0);
    for (MountRecord& mount : g_mounts) mount.in_use = 0;
    name_index_clear();
    cache_clear();
}

void vfs_shutdown() {
    cache_clear();
    for (uint32_t slot = first_occupied_slot(0); slot < VFS_TABLE_SIZE;
         slot = first_occupied_slot(slot + 1))
        if (vfs_is_entry_open(static_cast<int>(slot))) vfs_close_entry(static_cast<int>(slot));
    for (MountRecord& mount : g_mounts) {
        if (mount.in_use != 1) continue;
        mount.archive_stream.Close();
        mount.block_offsets.reset();
        mount.names.reset();
    }
    vfs_init();
}

int vfs_mount_archive(const char* path, int32_t base_offset, const char* prefix, int replace) {
    g_last_mount_failure = VFS_MOUNT_REFUSED;
    int mount = 0;
    while (mount < VFS_MAX_MOUNTS && g_mounts[static_cast<size_t>(mount)].in_use != 0) ++mount;
    if (mount == VFS_MAX_MOUNTS) return 0;
    if (base_offset < 0 || std::strlen(path) >= VFS_PATH_SIZE ||
        std::strlen(prefix) >= VFS_PATH_SIZE)
        return 0;

    ArchiveTables tables;
    if (read_archive_tables(path, base_offset, tables) != TablesRead::read) return 0;
    const auto* records = tables.records();
    const char* name_bytes = tables.name_bytes();
    const size_t prefix_length = std::strlen(prefix);
    for (uint32_t i = 0; i < tables.entry_count; ++i)
        if (prefix_length + std::strlen(name_bytes + records[i].name_offset) >= VFS_FULL_NAME_SIZE)
            return 0;
    // Entry names are lower-cased in place, for good (the blob holds nothing but names).
    unsigned char* names = tables.names.get();
    for (uint32_t i = 0; i < tables.names_size; ++i)
        names[i] = static_cast<unsigned char>(ascii_lower(static_cast<char>(names[i])));
    FullNames full_names(prefix);
    if (!new_names_fit(records, tables.entry_count, name_bytes, full_names)) {
        g_last_mount_failure = VFS_MOUNT_TABLE_FULL;
        return 0;
    }

    MountRecord& record = g_mounts[static_cast<size_t>(mount)];
    std::strcpy(record.path, path);
    std::strcpy(record.prefix, prefix);
    record.prefix_length = static_cast<int>(prefix_length);
    record.names.reset(reinterpret_cast<char*>(tables.names.release()));
    for (uint32_t i = 0; i < tables.entry_count; ++i)
        register_entry(records[i], mount, record.names.get(), replace, full_names);
    record.block_offsets.reset(reinterpret_cast<uint32_t*>(tables.offsets.release()));
    record.block_offset_count = tables.offset_count;
    record.in_use = 1;
    return 1;
}

VfsMountFailure vfs_last_mount_failure() {
    return g_last_mount_failure;
}

int vfs_find(const char* name) {
    const size_t length = std::strlen(name);
    if (length >= VFS_FULL_NAME_SIZE) return -1;
    char lowered[VFS_FULL_NAME_SIZE];
    for (size_t i = 0; i <= length; ++i) lowered[i] = ascii_lower(name[i]);
    return name_index_find(lowered, length);
}

int vfs_enumerate(int start, char* destination, int capacity) {
    const uint32_t slot = first_occupied_slot(static_cast<uint32_t>(std::max(start, 0)));
    if (slot >= VFS_TABLE_SIZE) return -1;
    const FileTableEntry& entry = g_entries[slot];
    if (capacity > 0) std::strncpy(destination, entry.name, static_cast<size_t>(capacity));
    return static_cast<int>(slot) + 1;
}
