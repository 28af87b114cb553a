// The entry table in archive order, names as written: what a listing shows, where the file table
// keeps lower-cased names in hash order and drops duplicates.
#include <string>
#include <unordered_set>

#include "platform/path_text.h"
#include "stream/native_stream.h"
#include "vfs/archive_entry_stream.h"
#include "vfs/archive_tables.h"
#include "vfs/vfs.h"

namespace {

// The index in the block-offset table where the run of entry `index` ends. A block run ends where
// the next block-compressed entry's run begins (or with the table), so a trailing empty block
// counts with its entry; a run shorter than its data blocks cannot pass the mount's checks, but the
// run never ends before them.
uint32_t block_run_end(const ArchiveTables& tables, uint32_t index) {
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
    return run_end;
}

// An entry read as a file of its own: every read from the archive that begins `base` bytes into
// its file.
class EntryAtBase : public ArchiveEntryStream {
  public:
    explicit EntryAtBase(int base) : base_(base) {}
    int Read(void* buffer, int length) override { return ReadWithBase(buffer, length, base_); }

  private:
    int base_;
};

VfsCatalogResult catalog_of(Stream& stream, int32_t base_offset,
                            std::vector<VfsCatalogEntry>& entries) {
    ArchiveTables tables;
    switch (read_archive_tables(stream, base_offset, tables)) {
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
                              false,
                              0,
                              {}};
        if (record.kind == ENTRY_KIND_STORED) {
            entry.stored_size = record.size;
            entry.data_offset = record.start;
        }
        if (record.kind == ENTRY_KIND_BLOCKS) {
            const uint32_t* offsets = tables.offset_values();
            entry.block_offsets.assign(offsets + record.start,
                                       offsets + block_run_end(tables, i) + 1);
            entry.data_offset = entry.block_offsets.front();
            entry.stored_size = entry.block_offsets.back() - entry.data_offset;
        }
        std::string key = entry.name;
        for (char& c : key) c = os::ascii_lower(c);
        entry.shadowed = !seen.insert(key).second;
        entries.push_back(std::move(entry));
    }
    return VFS_CATALOG_READ;
}

}  // namespace

VfsCatalogResult vfs_read_catalog(const char* path, int32_t base_offset,
                                  std::vector<VfsCatalogEntry>& entries) {
    NativeFileStream stream;
    if (!stream.Open(path, STREAM_MODE_READ)) return VFS_CATALOG_CANNOT_OPEN;
    return catalog_of(stream, base_offset, entries);
}

VfsCatalogResult vfs_read_entry_catalog(const char* entry_name, int32_t base_offset,
                                        std::vector<VfsCatalogEntry>& entries) {
    EntryAtBase stream(base_offset);
    if (!stream.Open(entry_name, STREAM_MODE_READ)) return VFS_CATALOG_CANNOT_OPEN;
    return catalog_of(stream, 0, entries);
}
