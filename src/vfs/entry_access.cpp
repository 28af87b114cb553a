// Opening, reading, seeking and sizing one entry by its slot, for every kind of entry.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "format/archive_format.h"
#include "platform/path_text.h"
#include "vfs/vfs_tables.h"

namespace {

FileTableEntry& entry_at(int slot) {
    return g_entries[static_cast<size_t>(slot)];
}
MountRecord& mount_of(const FileTableEntry& entry) {
    return g_mounts[static_cast<size_t>(entry.mount)];
}

bool is_archived(uint32_t kind) {
    return kind == ENTRY_KIND_STORED || kind == ENTRY_KIND_BLOCKS;
}

// The stream that serves a disk-file entry (plain or gzip); null for every other kind.
Stream* disk_stream_of(FileTableEntry& entry) {
    if (entry.kind == ENTRY_KIND_DISK_FILE) return &entry.disk_stream;
    if (entry.kind == ENTRY_KIND_GZIP_DISK_FILE) return &entry.gzip_stream;
    return nullptr;
}

// The disk file of a disk-file entry: the mount's path followed by the entry's name. Refused when
// the name would leave the mount's folder or the path passes 255 characters.
bool disk_path(const FileTableEntry& entry, std::string& path) {
    if (!vfs_entry_name_is_safe(entry.name)) return false;
    return os::join_path(path, {mount_of(entry).path, entry.name}, VFS_PATH_SIZE - 1);
}

int open_disk_file(FileTableEntry& entry) {
    std::string path;
    if (!disk_path(entry, path)) return 0;
    if (entry.kind == ENTRY_KIND_GZIP_DISK_FILE)
        return entry.gzip_stream.Open(path.c_str(), STREAM_MODE_READ);
    if (!entry.disk_stream.Open(path.c_str(), STREAM_MODE_READ)) return 0;
    unsigned char signature[2] = {0, 0};
    if (entry.disk_stream.Read(signature, 2) == 2 && signature[0] == 0x1F && signature[1] == 0x8B) {
        entry.disk_stream.Close();
        entry.kind = ENTRY_KIND_GZIP_DISK_FILE;
        return entry.gzip_stream.Open(path.c_str(), STREAM_MODE_READ);
    }
    entry.disk_stream.Seek(0, SEEK_ORIGIN_START);
    return 1;
}

// Positions the mount's stream (opened on first use) at `archive_offset` of the archive at
// `base_offset`; false when the file cannot be opened or the position lies past 2 GiB.
bool seek_archive(MountRecord& mount, uint64_t archive_offset, int32_t base_offset) {
    if (!mount.archive_stream.IsOpen()) mount.archive_stream.Open(mount.path, STREAM_MODE_READ);
    const uint64_t position = static_cast<uint64_t>(base_offset) + archive_offset;
    if (base_offset < 0 || position > INT32_MAX) return false;
    return mount.archive_stream.Seek(static_cast<int>(position), SEEK_ORIGIN_START) ==
           static_cast<int>(position);
}

// Where block `block` of a block-compressed entry lies in its archive, and its lengths.
struct BlockExtent {
    uint32_t offset;
    uint32_t compressed_length;
    uint32_t length;  // inflated
};

bool block_extent(const FileTableEntry& entry, uint32_t block, BlockExtent& extent) {
    const MountRecord& mount = mount_of(entry);
    const uint32_t k = entry.start + block;
    if (k + 1 >= mount.block_offset_count) return false;
    extent.offset = mount.block_offsets[k];
    extent.compressed_length = mount.block_offsets[k + 1] - mount.block_offsets[k];
    const uint64_t block_end = (uint64_t{block} + 1) * entry.block_size;
    extent.length =
        block_end > entry.size ? entry.size - block * entry.block_size : entry.block_size;
    // A block claiming more than its compressed bytes could inflate to is damage: refused before
    // any room is reserved for it.
    return extent.length <= uint64_t{extent.compressed_length} * DEFLATE_MAX_RATIO;
}

// The block's compressed bytes, from the mount's stream already at the block.
bool read_block_bytes(FileTableEntry& entry, const BlockExtent& extent, void* destination) {
    const int length = static_cast<int>(extent.compressed_length);
    return mount_of(entry).archive_stream.Read(destination, length) == length;
}

// The block, inflated through the cache; null when it cannot be read or does not inflate to its
// full length (and then nothing of it stays cached).
const unsigned char* fetch_block(int slot, uint32_t block, int32_t base_offset) {
    if (const unsigned char* cached = cache_lookup(slot, block)) return cached;
    FileTableEntry& entry = entry_at(slot);
    BlockExtent extent{};
    if (!block_extent(entry, block, extent) ||
        !seek_archive(mount_of(entry), extent.offset, base_offset))
        return nullptr;
    std::unique_ptr<unsigned char[]> compressed(
        new (std::nothrow) unsigned char[extent.compressed_length + 1]);
    if (compressed == nullptr) return nullptr;
    unsigned char* inflated = cache_insert(slot, block, extent.length);
    if (inflated == nullptr) return nullptr;
    if (!read_block_bytes(entry, extent, compressed.get()) ||
        !vfs_inflate_block(compressed.get(), extent.compressed_length, inflated, extent.length)) {
        cache_discard(slot, block);
        return nullptr;
    }
    return inflated;
}

int read_stored(int slot, unsigned char* destination, uint32_t length, int32_t base_offset) {
    FileTableEntry& entry = entry_at(slot);
    if (entry.position >= entry.size) return 0;
    length = std::min(length, entry.size - entry.position);
    if (length == 0 ||
        !seek_archive(mount_of(entry), uint64_t{entry.start} + entry.position, base_offset))
        return 0;
    return std::max(mount_of(entry).archive_stream.Read(destination, static_cast<int>(length)), 0);
}

int read_blocks(int slot, unsigned char* destination, uint32_t length, int32_t base_offset) {
    FileTableEntry& entry = entry_at(slot);
    if (entry.position >= entry.size) return 0;
    uint32_t block = entry.position / entry.block_size;
    uint32_t in_block = entry.position % entry.block_size;
    length = std::min(length, entry.size - entry.position);
    uint32_t copied = 0;
    while (copied < length) {
        const uint32_t chunk = std::min(entry.block_size - in_block, length - copied);
        const unsigned char* inflated = fetch_block(slot, block, base_offset);
        if (inflated == nullptr) return 0;
        std::memcpy(destination + copied, inflated + in_block, chunk);
        copied += chunk;
        ++block;
        in_block = 0;
    }
    return static_cast<int>(length);
}

}  // namespace

int vfs_is_entry_open(int slot) {
    if (!vfs_slot_is_valid(slot)) return 0;
    FileTableEntry& entry = entry_at(slot);
    if (Stream* disk = disk_stream_of(entry)) return disk->IsOpen();
    return is_archived(entry.kind) ? entry.is_open : 0;
}

int vfs_open_entry(int slot) {
    if (!vfs_slot_is_valid(slot)) return 0;
    FileTableEntry& entry = entry_at(slot);
    if (disk_stream_of(entry) != nullptr) return open_disk_file(entry);
    if (!is_archived(entry.kind) || entry.is_open) return 0;
    entry.position = 0;
    entry.is_open = 1;
    return 1;
}

void vfs_close_entry(int slot) {
    if (!vfs_slot_is_valid(slot)) return;
    FileTableEntry& entry = entry_at(slot);
    if (Stream* disk = disk_stream_of(entry)) disk->Close();
    if (is_archived(entry.kind)) entry.is_open = 0;
}

int vfs_read_entry(int slot, void* destination, int length, int32_t base_offset) {
    if (!vfs_slot_is_valid(slot) || length <= 0) return 0;
    FileTableEntry& entry = entry_at(slot);
    // A closed disk stream reads 0; the base offset plays no part for disk files.
    if (Stream* disk = disk_stream_of(entry)) return disk->Read(destination, length);
    if (!is_archived(entry.kind)) return 0;
    auto* bytes = static_cast<unsigned char*>(destination);
    const uint32_t wanted = static_cast<uint32_t>(length);
    const int count = entry.kind == ENTRY_KIND_STORED
                          ? read_stored(slot, bytes, wanted, base_offset)
                          : read_blocks(slot, bytes, wanted, base_offset);
    entry.position += static_cast<uint32_t>(count);
    return count;
}

int vfs_seek_entry(int slot, int offset, int origin) {
    if (!vfs_slot_is_valid(slot)) return 0;
    FileTableEntry& entry = entry_at(slot);
    if (Stream* disk = disk_stream_of(entry)) return disk->Seek(offset, origin);
    if (!is_archived(entry.kind)) return 0;
    // Counting back from the end: size - offset. Any other origin keeps the position.
    if (origin == SEEK_ORIGIN_START) entry.position = static_cast<uint32_t>(offset);
    if (origin == SEEK_ORIGIN_CURRENT) entry.position += static_cast<uint32_t>(offset);
    if (origin == SEEK_ORIGIN_END) entry.position = entry.size - static_cast<uint32_t>(offset);
    return static_cast<int>(entry.position);
}

int vfs_tell_entry(int slot) {
    if (!vfs_slot_is_valid(slot)) return 0;
    FileTableEntry& entry = entry_at(slot);
    if (Stream* disk = disk_stream_of(entry)) return disk->Tell();
    return is_archived(entry.kind) ? static_cast<int>(entry.position) : 0;
}

int vfs_entry_block_count(int slot) {
    if (!vfs_slot_is_valid(slot)) return -1;
    const FileTableEntry& entry = entry_at(slot);
    if (entry.kind != ENTRY_KIND_BLOCKS) return -1;
    // The mount made sure the run of offsets holds every block, and the block size is not 0.
    return static_cast<int>((uint64_t{entry.size} + entry.block_size - 1) / entry.block_size);
}

bool vfs_block_extent(int slot, uint32_t block, VfsExtent& extent) {
    BlockExtent found{};
    if (block >= static_cast<uint32_t>(std::max(vfs_entry_block_count(slot), 0)) ||
        !block_extent(entry_at(slot), block, found))
        return false;
    extent = {found.offset, found.compressed_length, found.length};
    return true;
}

bool vfs_stored_extent(int slot, VfsExtent& extent) {
    if (!vfs_slot_is_valid(slot) || entry_at(slot).kind != ENTRY_KIND_STORED) return false;
    const FileTableEntry& entry = entry_at(slot);
    extent = {entry.start, entry.size, entry.size};
    return true;
}

const char* vfs_entry_archive_path(int slot) {
    if (!vfs_slot_is_valid(slot) || !is_archived(entry_at(slot).kind)) return nullptr;
    return mount_of(entry_at(slot)).path;
}

int vfs_entry_size(int slot) {
    if (!vfs_slot_is_valid(slot)) return 0;
    FileTableEntry& entry = entry_at(slot);
    switch (entry.kind) {
        case ENTRY_KIND_DISK_FILE: {
            if (entry.disk_stream.IsOpen()) return entry.disk_stream.Size();
            if (!vfs_open_entry(slot)) return -1;
            // The open may have found a gzip file: the disk stream is closed then, and the size -1.
            int size = entry.disk_stream.Size();
            vfs_close_entry(slot);
            return size;
        }
        case ENTRY_KIND_STORED:
        case ENTRY_KIND_BLOCKS:
            return static_cast<int>(entry.size);
        default:
            return 0;
    }
}
