// The entry table in archive order, names as written: what a listing shows, where the file table
// keeps lower-cased names in hash order and drops duplicates.
#include <string>
#include <unordered_set>

#include "platform/path_text.h"
#include "vfs/archive_tables.h"
#include "vfs/vfs.h"

namespace {

// A block run ends where the next block-compressed entry's run begins (or with the table), so a
// trailing empty block counts with its entry; a run shorter than its data blocks cannot pass the
// mount's checks, but the count never goes below them.
uint32_t stored_size_of_blocks(const ArchiveTables& tables, uint32_t index) {
    const ArchiveEntryRecord& record = tables.records()[index];
    uint32_t run_end = tables.offset_count - 1;
    for (uint32_t next = index + 1; next < tables.entry_count; ++next) {
        if (tables.records()[next].kind != ENTRY_KIND_BLOCKS) continue;
        if (tables.records()[next].start > record.start) run_end = tables.records()[next].start - 1;
        break;
    }
    const uint32_t data_blocks =
        static_cast<uint32_t>((uint64_t{record.size} + record.block_size - 1) / record.block_size);
    const uint32_t* offsets = tables.offset_values();
    if (run_end < record.start + data_blocks || offsets[run_end] < offsets[record.start])
        run_end = record.start + data_blocks;
    return offsets[run_end] - offsets[record.start];
}

}  // namespace

VfsCatalogResult vfs_read_catalog(const char* path, int32_t base_offset,
                                  std::vector<VfsCatalogEntry>& entries) {
    ArchiveTables tables;
    switch (read_archive_tables(path, base_offset, tables)) {
        case TablesRead::read:
            break;
        case TablesRead::cannot_open:
            return VFS_CATALOG_CANNOT_OPEN;
        case TablesRead::no_archive:
            return VFS_CATALOG_NO_ARCHIVE;
        case TablesRead::damaged:
            return VFS_CATALOG_DAMAGED;
    }
    entries.clear();
    std::unordered_set<std::string> seen;  // lower-cased, as the file table keys them
    for (uint32_t i = 0; i < tables.entry_count; ++i) {
        const ArchiveEntryRecord& record = tables.records()[i];
        VfsCatalogEntry entry{tables.name_bytes() + record.name_offset,
                              record.kind,
                              record.size,
                              0,
                              record.block_size,
                              false};
        if (record.kind == ENTRY_KIND_STORED) entry.stored_size = record.size;
        if (record.kind == ENTRY_KIND_BLOCKS) entry.stored_size = stored_size_of_blocks(tables, i);
        std::string key = entry.name;
        for (char& c : key) c = os::ascii_lower(c);
        entry.shadowed = !seen.insert(key).second;
        entries.push_back(std::move(entry));
    }
    return VFS_CATALOG_READ;
}
