// The patch run's check of a whole archive, through the archive reader, writing nothing: what a
// caller checks before it relies on the archive (every entry readable to its stated size, as the
// extractor would write it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ArchiveListing {
    struct Entry {
        std::string name;  // lower-cased, as the file table holds it and the extractor writes it
        uint64_t size;
    };
    std::vector<Entry> entries;  // in the file table's slot order, the extractor's order
    uint64_t total_size = 0;     // the sum of the entries' sizes
};

enum class ArchiveCheck {
    sound,        // every entry reads completely
    not_mounted,  // missing, no archive at the offset, damaged tables, or too many entries
    damaged,      // an entry cannot be opened, is cut short, or has a name the extractor refuses
};

// Mounts the archive that begins `base_offset` bytes into `path` and reads every entry to its end
// (each block inflated to its stated length). `contents` lists the entries; with `read_entries`
// false only the tables are read (the mount's own checks). On `damaged`, `bad_entry` names the
// first entry at fault. Leaves the archive file table empty.
ArchiveCheck check_archive(const char* path, int32_t base_offset, bool read_entries,
                           ArchiveListing& contents, std::string& bad_entry);

// Lists, as check_archive lists an archive, the archive held whole as the entry `entry_name` of
// the archive that begins `base_offset` bytes into `path` (a game archive carried in a patch
// payload), from its tables alone. `not_mounted` when the outer archive does not mount or has no
// such entry, `damaged` (with `bad_entry` set to `entry_name`) when the entry holds no sound
// archive. Leaves the archive file table empty.
ArchiveCheck list_archive_in_entry(const char* path, int32_t base_offset, const char* entry_name,
                                   ArchiveListing& contents, std::string& bad_entry);
