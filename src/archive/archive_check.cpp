#include "archive/archive_check.h"

#include "archive/archive_reader.h"
#include "vfs/vfs.h"

ArchiveCheck check_archive(const char* path, int32_t base_offset, bool read_entries,
                           ArchiveListing& contents, std::string& bad_entry) {
    contents = ArchiveListing{};
    ArchiveReader reader;
    if (reader.open(path, {base_offset}) != ArchiveReader::Open::opened)
        return ArchiveCheck::not_mounted;
    for (const ArchiveReader::ServedEntry& entry : reader.served_entries()) {
        uint64_t size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
        bool readable = vfs_entry_name_is_safe(entry.name.c_str());
        if (readable && read_entries) {
            const ArchiveReader::Read read = reader.read_slot(entry.slot, {});
            readable = read.result == ArchiveReader::Read::complete;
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
