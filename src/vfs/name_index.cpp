// The name index: lookups by name that do not scan the file table.
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "archive/archive_format.h"
#include "vfs/vfs_tables.h"

namespace {

// Names point into their mount's names blob, which lives as long as the mount and its entries.
using MountIndex = std::unordered_map<std::string_view, int>;
std::array<MountIndex, VFS_MAX_MOUNTS> g_index;

constexpr uint32_t SLOT_MASK = VFS_TABLE_SIZE - 1;

bool equal_ignoring_ascii_case(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Steps from the home slot of the full name to `slot`, wrapping from 4095 to 0.
uint32_t probe_distance(const char* lowered, size_t length, int slot) {
    return (static_cast<uint32_t>(slot) - vfs_home_slot(lowered, length)) & SLOT_MASK;
}

MountIndex& index_of(const FileTableEntry& entry) {
    return g_index[static_cast<size_t>(entry.mount)];
}

}  // namespace

void name_index_add(int slot) {
    const FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
    if (entry.kind == ENTRY_KIND_NONE || entry.name[0] == '\0') return;
    index_of(entry).insert_or_assign(std::string_view(entry.name), slot);
}

void name_index_remove(int slot) {
    const FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
    if (entry.kind == ENTRY_KIND_NONE) return;
    MountIndex& index = index_of(entry);
    const auto found = index.find(std::string_view(entry.name));
    if (found != index.end() && found->second == slot) index.erase(found);
}

void name_index_reserve(int mount, uint32_t count) {
    MountIndex& index = g_index[static_cast<size_t>(mount)];
    index.reserve(index.size() + count);
}

void name_index_clear() {
    // Emptied with its buckets: a table that is shut down holds no memory.
    for (MountIndex& index : g_index) index = MountIndex();
}

int name_index_find(const char* lowered, size_t length) {
    int found = -1;
    for (size_t mount = 0; mount < VFS_MAX_MOUNTS; ++mount) {
        const MountIndex& index = g_index[mount];
        if (index.empty()) continue;
        const MountRecord& record = g_mounts[mount];
        const size_t prefix_length = static_cast<size_t>(record.prefix_length);
        if (prefix_length >= length ||
            !equal_ignoring_ascii_case(lowered, record.prefix, prefix_length))
            continue;
        const auto match =
            index.find(std::string_view(lowered + prefix_length, length - prefix_length));
        if (match == index.end()) continue;
        // A second match cannot arise while the registration rule holds; were it to, the probe
        // order from the home slot would decide, as it does for the plain probe.
        if (found < 0 ||
            probe_distance(lowered, length, match->second) < probe_distance(lowered, length, found))
            found = match->second;
    }
    return found;
}
