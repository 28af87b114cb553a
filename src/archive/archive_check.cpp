/*
 * Lists an archive's entries with their sizes and total, either for the archive at a path or for
 * one held inside an entry of it. Both functions empty the listing before opening anything, so
 * not_mounted leaves it empty. bad_entry is written only when the result is damaged.
 */
#include "archive/archive_check.h"

#include "archive/archive_reader.h"
#include "platform/path_text.h"
#include "vfs/vfs.h"

// Stops at the first bad entry, so on damaged the listing holds just the entries before it.
// Without read_entries only names are checked, and sizes come from the archive's own records.
ArchiveCheck check_archive(const char* path, int32_t base_offset, bool read_entries,
                           ArchiveListing& contents, std::string& bad_entry) {
    contents = ArchiveListing{};
    ArchiveReader reader;
    if (reader.open(path, {base_offset}) != ArchiveReader::Open::opened)
        return ArchiveCheck::not_mounted;
    for (const ArchiveReader::ServedEntry& entry : reader.served_entries()) {
        // A negative size counts as 0; cast directly, -1 would become 18446744073709551615 and
        // ruin the total.
        uint64_t size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
        bool readable = vfs_entry_name_is_safe(entry.name.c_str());
        if (readable && read_entries) {
            const ArchiveReader::Read read = reader.read_slot(entry.slot, {});
            readable = read.result == ArchiveReader::Read::complete;
            // The position the read reached replaces the recorded size.
            size = read.position;
        }
        if (!readable) {
            bad_entry = entry.name;
            return ArchiveCheck::damaged;
        }
        contents.entries.push_back({entry.name, size});
        contents.total_size += size;
    }
    return ArchiveCheck::sound;
}

ArchiveCheck list_archive_in_entry(const char* path, int32_t base_offset, const char* entry_name,
                                   ArchiveListing& contents, std::string& bad_entry) {
    contents = ArchiveListing{};
    ArchiveReader reader;
    // The catalog call below gets no path, just the entry's name, so the reader must stay open
    // until it returns.
    if (reader.open(path, {base_offset}) != ArchiveReader::Open::opened)
        return ArchiveCheck::not_mounted;
    std::vector<VfsCatalogEntry> catalog;
    switch (vfs_read_entry_catalog(entry_name, base_offset, catalog)) {
        case VFS_CATALOG_READ:
            break;
        case VFS_CATALOG_CANNOT_OPEN:
            return ArchiveCheck::not_mounted;
        case VFS_CATALOG_NO_ARCHIVE:
        case VFS_CATALOG_DAMAGED:
            // Names the entry holding the inner archive, not a file within it.
            bad_entry = entry_name;
            return ArchiveCheck::damaged;
    }
    // The file table serves the first of names that differ only in case, lower-cased.
    for (const VfsCatalogEntry& entry : catalog) {
        if (entry.shadowed) continue;
        std::string name = entry.name;
        for (char& c : name) c = os::ascii_lower(c);
        contents.entries.push_back({name, entry.size});
        contents.total_size += entry.size;
    }
    return ArchiveCheck::sound;
}
