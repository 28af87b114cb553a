#include "archive/archive_check.h"

#include <cstdint>
#include <memory>

#include "vfs/vfs.h"

namespace {
// Large reads: a whole block goes from the cache in one copy.
constexpr int CHECK_READ_SIZE = 1 << 16;

// Reads the entry in `slot` to its end, as the extractor copies it: until a read delivers nothing.
// True when that gave at least its stated size (a gzip disk file inflates to more); `size` is then
// what the extractor writes.
bool reads_completely(int slot, int32_t base_offset, unsigned char* buffer, uint64_t& size) {
    if (!vfs_open_entry(slot)) return false;
    const int64_t stated = vfs_entry_size(slot);
    int64_t total = 0;
    for (int count; (count = vfs_read_entry(slot, buffer, CHECK_READ_SIZE, base_offset)) > 0;)
        total += count;
    vfs_close_entry(slot);
    size = static_cast<uint64_t>(total);
    return total >= stated;
}

}  // namespace

ArchiveCheck check_archive(const char* path, int32_t base_offset, bool read_entries,
                           ArchiveListing& contents, std::string& bad_entry) {
    contents = ArchiveListing{};
    vfs_init();
    if (!vfs_mount_archive(path, base_offset, "", 0)) {
        vfs_shutdown();
        return ArchiveCheck::not_mounted;
    }
    std::unique_ptr<unsigned char[]> buffer(read_entries ? new unsigned char[CHECK_READ_SIZE]
                                                         : nullptr);
    ArchiveCheck result = ArchiveCheck::sound;
    char name[VFS_FULL_NAME_SIZE + 1] = {};
    for (int next = vfs_enumerate(0, name, VFS_FULL_NAME_SIZE); next >= 0;
         next = vfs_enumerate(next, name, VFS_FULL_NAME_SIZE)) {
        const int slot = next - 1;
        const int stated = vfs_entry_size(slot);
        uint64_t size = stated > 0 ? static_cast<uint64_t>(stated) : 0;
        const bool readable =
            vfs_entry_name_is_safe(name) &&
            (!read_entries || reads_completely(slot, base_offset, buffer.get(), size));
        if (!readable) {
            bad_entry = name;
            result = ArchiveCheck::damaged;
            break;
        }
        contents.entries.push_back({name, size});
        contents.total_size += size;
    }
    vfs_shutdown();
    return result;
}
