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
                            std::vector<VfsCatalogEntry>& entries, ArchiveSpace* space) {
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
    if (space != nullptr)
        *space = archive_space(
            tables, static_cast<uint64_t>(stream.Size()) - static_cast<uint64_t>(base_offset));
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
                                       offsets + archive_block_run_end(tables, i) + 1);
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
                                  std::vector<VfsCatalogEntry>& entries, ArchiveSpace* space) {
    NativeFileStream stream;
    if (!stream.Open(path, STREAM_MODE_READ)) return VFS_CATALOG_CANNOT_OPEN;
    return catalog_of(stream, base_offset, entries, space);
}

VfsCatalogResult vfs_read_entry_catalog(const char* entry_name, int32_t base_offset,
                                        std::vector<VfsCatalogEntry>& entries) {
    EntryAtBase stream(base_offset);
    if (!stream.Open(entry_name, STREAM_MODE_READ)) return VFS_CATALOG_CANNOT_OPEN;
    return catalog_of(stream, 0, entries, nullptr);
}
