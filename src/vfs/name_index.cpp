// The name index: lookups by name that do not scan the file table.
//
// One fixed hash table over all mounts, keyed by (mount, lower-cased name without the prefix):
// open addressing with linear probing in twice as many cells as the file table has slots, so it
// is never more than half full and a probe always meets an empty cell. A cell holds a file-table
// slot + 1 (0: empty); the key is read from that slot's entry, so nothing is allocated per name.
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>

#include "format/archive_format.h"
#include "vfs/vfs_tables.h"

namespace {

constexpr uint32_t INDEX_CELLS = 2 * VFS_TABLE_SIZE;
constexpr uint32_t CELL_MASK = INDEX_CELLS - 1;
static_assert((INDEX_CELLS & CELL_MASK) == 0, "cells are found by masking a hash");

std::array<uint16_t, INDEX_CELLS> g_cells;            // slot + 1, or 0
std::array<uint32_t, VFS_TABLE_SIZE> g_key_hash;      // of each indexed slot's key
std::array<int, VFS_MAX_MOUNTS> g_indexed_per_mount;
// Bit m: mount m has indexed entries. Only those are probed, in mount order.
uint32_t g_indexed_mounts = 0;
static_assert(VFS_MAX_MOUNTS <= 32, "one bit per mount");

constexpr uint32_t SLOT_MASK = VFS_TABLE_SIZE - 1;

// The key's hash: its low bits are its home cell; compared before the names are.
uint32_t key_hash(int mount, std::string_view name) {
    uint64_t hash = std::hash<std::string_view>{}(name);
    hash ^= (static_cast<uint64_t>(mount) + 1) * 0x9E3779B97F4A7C15ull;  // odd: every mount differs
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

bool holds(const FileTableEntry& entry, int mount, std::string_view name) {
    return entry.mount == mount && std::strncmp(entry.name, name.data(), name.size()) == 0 &&
           entry.name[name.size()] == '\0';
}

// The slot indexed under (mount, name), or -1.
int find_in_mount(int mount, std::string_view name) {
    const uint32_t hash = key_hash(mount, name);
    for (uint32_t cell = hash & CELL_MASK;; cell = (cell + 1) & CELL_MASK) {
        const int held = g_cells[cell];
        if (held == 0) return -1;
        if (g_key_hash[static_cast<size_t>(held - 1)] == hash &&
            holds(g_entries[static_cast<size_t>(held - 1)], mount, name))
            return held - 1;
    }
}

bool equal_ignoring_ascii_case(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Steps from the home slot of the full name to `slot`, wrapping from 4095 to 0.
uint32_t probe_distance(const char* lowered, size_t length, int slot) {
    return (static_cast<uint32_t>(slot) - vfs_home_slot(lowered, length)) & SLOT_MASK;
}

// Whether `cell` lies cyclically in (after, up_to].
bool cyclically_within(uint32_t cell, uint32_t after, uint32_t up_to) {
    return after <= up_to ? (cell > after && cell <= up_to) : (cell > after || cell <= up_to);
}

}  // namespace

void name_index_add(int slot) {
    const FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
    if (entry.kind == ENTRY_KIND_NONE || entry.name[0] == '\0') return;
    const uint32_t hash = key_hash(entry.mount, entry.name);
    uint32_t cell = hash & CELL_MASK;
    while (g_cells[cell] != 0) cell = (cell + 1) & CELL_MASK;
    g_cells[cell] = static_cast<uint16_t>(slot + 1);
    g_key_hash[static_cast<size_t>(slot)] = hash;
    ++g_indexed_per_mount[static_cast<size_t>(entry.mount)];
    g_indexed_mounts |= uint32_t{1} << entry.mount;
}

void name_index_remove(int slot) {
    const FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
    if (entry.kind == ENTRY_KIND_NONE || entry.name[0] == '\0') return;
    uint32_t cell = g_key_hash[static_cast<size_t>(slot)] & CELL_MASK;
    for (; g_cells[cell] != slot + 1; cell = (cell + 1) & CELL_MASK)
        if (g_cells[cell] == 0) return;  // not indexed under this key
    // Deletion by backward shift: every later key of the cluster whose home does not lie between
    // the hole and its cell moves into the hole, so that no probe ever stops early.
    uint32_t hole = cell;
    for (uint32_t next = (hole + 1) & CELL_MASK; g_cells[next] != 0;
         next = (next + 1) & CELL_MASK) {
        const uint32_t home = g_key_hash[static_cast<size_t>(g_cells[next] - 1)] & CELL_MASK;
        if (cyclically_within(home, hole, next)) continue;
        g_cells[hole] = g_cells[next];
        hole = next;
    }
    g_cells[hole] = 0;
    if (--g_indexed_per_mount[static_cast<size_t>(entry.mount)] == 0)
        g_indexed_mounts &= ~(uint32_t{1} << entry.mount);
}

void name_index_clear() {
    if (g_indexed_mounts != 0) g_cells.fill(0);  // no mount holds a name: every cell is empty
    g_indexed_per_mount.fill(0);
    g_indexed_mounts = 0;
}

int name_index_find(const char* lowered, size_t length) {
    int found = -1;
    for (uint32_t left = g_indexed_mounts; left != 0; left &= left - 1) {
        const auto mount = static_cast<size_t>(std::countr_zero(left));
        const MountRecord& record = g_mounts[mount];
        const size_t prefix_length = static_cast<size_t>(record.prefix_length);
        if (prefix_length >= length ||
            !equal_ignoring_ascii_case(lowered, record.prefix, prefix_length))
            continue;
        const int match =
            find_in_mount(static_cast<int>(mount),
                          std::string_view(lowered + prefix_length, length - prefix_length));
        if (match < 0) continue;
        // A second match cannot arise while the registration rule holds; were it to, the probe
        // order from the home slot would decide, as it does for the plain probe.
        if (found < 0 ||
            probe_distance(lowered, length, match) < probe_distance(lowered, length, found))
            found = match;
    }
    return found;
}
