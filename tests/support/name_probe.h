// The name table's lookup done the plain way, slot by slot: the reference the name index is
// checked against. The first occupied slot, probing from the home slot of the lower-cased query
// and wrapping from 4095 to 0, whose mount's prefix is shorter than the query and equals its start
// without regard to ASCII case, and whose name equals the rest; -1 after 4096 probes.
#pragma once

#include <zlib.h>

#include <string>

#include "format/archive_format.h"
#include "vfs/vfs_tables.h"

// Fuzz builds leave the probe out of the coverage feedback: it is the reference, run thousands of
// times per input, and its comparisons would only steer the fuzzer towards itself.
#if defined(__clang__)
#define NAME_PROBE_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NAME_PROBE_NO_COVERAGE
#endif

// The rest of `lowered` after its first `from` characters equals `name`.
NAME_PROBE_NO_COVERAGE inline bool probe_rest_equals(const std::string& lowered, size_t from,
                                                     const char* name) {
    for (size_t i = from;; ++i, ++name) {
        const char c = i < lowered.size() ? lowered[i] : '\0';
        if (c != *name) return false;
        if (c == '\0') return true;
    }
}

NAME_PROBE_NO_COVERAGE inline int probe_name_table(const char* name) {
    std::string lowered = name;
    for (char& c : lowered) c = os::ascii_lower(c);
    if (lowered.size() >= VFS_FULL_NAME_SIZE) return -1;
    const uint32_t home =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(lowered.c_str()),
                                    static_cast<uInt>(lowered.size() + 1))) &
        (VFS_TABLE_SIZE - 1);
    for (int step = 0; step < VFS_TABLE_SIZE; ++step) {
        const int slot = static_cast<int>((home + static_cast<uint32_t>(step)) % VFS_TABLE_SIZE);
        const FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
        if (entry.kind == ENTRY_KIND_NONE) continue;
        const MountRecord& mount = g_mounts[static_cast<size_t>(entry.mount)];
        const size_t prefix_length = static_cast<size_t>(mount.prefix_length);
        if (prefix_length >= lowered.size()) continue;
        bool prefix_matches = true;
        for (size_t i = 0; i < prefix_length; ++i)
            prefix_matches = prefix_matches && lowered[i] == os::ascii_lower(mount.prefix[i]);
        if (prefix_matches && probe_rest_equals(lowered, prefix_length, entry.name))
            return slot;
    }
    return -1;
}
