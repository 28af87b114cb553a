// Mounting archives, registering their entries, looking names up and walking the table.
#include <zlib.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "archive/archive_format.h"
#include "vfs/vfs_tables.h"

std::array<MountRecord, VFS_MAX_MOUNTS> g_mounts;
std::array<FileTableEntry, VFS_TABLE_SIZE> g_entries;

namespace {

VfsMountFailure g_last_mount_failure = VFS_MOUNT_REFUSED;

constexpr uint32_t SLOT_MASK = VFS_TABLE_SIZE - 1;
static_assert((VFS_TABLE_SIZE & SLOT_MASK) == 0, "home slots are the low bits of a crc32");
// A table claiming more than this is damage, not an archive (the builder's tables stay far below).
constexpr uint64_t TABLE_SIZE_LIMIT = uint64_t{1} << 30;

bool equal_ignoring_ascii_case(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Home slot: the low 12 bits of the crc32 of the name with its terminating NUL.
uint32_t home_slot(const char* full_name) {
    const auto* bytes = reinterpret_cast<const Bytef*>(full_name);
    return static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(std::strlen(full_name) + 1))) &
           SLOT_MASK;
}

bool read_exactly(Stream& stream, void* buffer, uint32_t length) {
    return length == 0 || stream.Read(buffer, static_cast<int>(length)) == static_cast<int>(length);
}

// One compressed table: its header, then a zlib stream that must inflate to exactly
// element_count * element_size bytes. Null on any shortfall.
std::unique_ptr<unsigned char[]> read_compressed_table(Stream& stream, ArchiveTableHeader& header) {
    if (!read_exactly(stream, &header, sizeof header)) return nullptr;
    const uint64_t raw_size = uint64_t{header.element_count} * header.element_size;
    if (raw_size > TABLE_SIZE_LIMIT || header.compressed_size > TABLE_SIZE_LIMIT) return nullptr;
    // Sizes a few damaged bytes could claim are refused before anything is reserved for them: the
    // compressed bytes must be in the file, and deflate cannot expand them more than its ratio.
    const int64_t left = int64_t{stream.Size()} - stream.Tell();
    if (header.compressed_size > left ||
        raw_size > uint64_t{header.compressed_size} * DEFLATE_MAX_RATIO)
        return nullptr;
    std::unique_ptr<unsigned char[]> compressed(
        new (std::nothrow) unsigned char[header.compressed_size + 1]);
    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[raw_size + 1]);
    if (compressed == nullptr || table == nullptr) return nullptr;
    if (!read_exactly(stream, compressed.get(), header.compressed_size)) return nullptr;
    uLongf length = static_cast<uLongf>(raw_size);
    if (uncompress(table.get(), &length, compressed.get(), header.compressed_size) != Z_OK ||
        length != raw_size)
        return nullptr;
    table[raw_size] = 0;
    return table;
}

// The checks that let every later access trust the tables.
bool entry_is_sound(const ArchiveEntryRecord& record, const char* names, uint32_t names_size,
                    const uint32_t* offsets, uint32_t offset_count, uint32_t data_end) {
    if (record.name_offset >= names_size) return false;
    if (std::memchr(names + record.name_offset, '\0', names_size - record.name_offset) == nullptr)
        return false;
    if (record.kind == ENTRY_KIND_STORED)
        return record.start >= ARCHIVE_HEADER_SIZE && record.start <= data_end &&
               record.size <= data_end - record.start;
    if (record.kind != ENTRY_KIND_BLOCKS) return true;
    if (record.block_size == 0) return false;
    const uint64_t blocks = (uint64_t{record.size} + record.block_size - 1) / record.block_size;
    if (uint64_t{record.start} + blocks >= offset_count) return false;  // the end offset too
    for (uint64_t k = record.start; k <= record.start + blocks; ++k) {
        if (offsets[k] < ARCHIVE_HEADER_SIZE || offsets[k] > data_end) return false;
        if (k > record.start && offsets[k] < offsets[k - 1]) return false;
    }
    return true;
}

// Whether every name of the archive that is new to the table (each counted once) finds a free slot.
// A mount that would push registered entries out of the table is refused as a whole.
bool new_names_fit(const ArchiveEntryRecord* records, uint32_t count, const char* names,
                   const char* prefix) {
    int free_slots = 0;
    for (const FileTableEntry& entry : g_entries)
        if (entry.kind == ENTRY_KIND_NONE) ++free_slots;
    std::unordered_set<std::string> seen;
    int new_names = 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::string full_name = std::string(prefix) + (names + records[i].name_offset);
        for (char& c : full_name) c = ascii_lower(c);
        if (!seen.insert(full_name).second || vfs_find(full_name.c_str()) >= 0) continue;
        if (++new_names > free_slots) return false;
    }
    return true;
}

void register_entry(const ArchiveEntryRecord& record, int mount, char* names, int replace) {
    MountRecord& owner = g_mounts[static_cast<size_t>(mount)];
    char* name = names + record.name_offset;
    for (char* c = name; *c != '\0'; ++c) *c = ascii_lower(*c);
    std::string full_name = std::string(owner.prefix) + name;

    int slot = vfs_find(full_name.c_str());
    if (slot >= 0) {
        if (replace == 0) return;
    } else {
        uint32_t probe = home_slot(full_name.c_str());
        for (int step = 0; step < VFS_TABLE_SIZE && g_entries[probe].kind != ENTRY_KIND_NONE;
             ++step)
            probe = (probe + 1) & SLOT_MASK;
        slot = static_cast<int>(probe);  // the home slot itself when the table is full
    }
    // The slot changes hands: its occupant is closed and its cached blocks are not served again.
    if (vfs_is_entry_open(slot)) vfs_close_entry(slot);
    cache_drop_entry(slot);
    FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
    entry.block_size = record.block_size;
    entry.mount = mount;
    entry.name = name;
    entry.position = 0;
    entry.size = record.size;
    entry.start = record.start;
    entry.kind = record.kind;
}

}  // namespace

void vfs_init() {
    for (FileTableEntry& entry : g_entries) entry.kind = ENTRY_KIND_NONE;
    for (MountRecord& mount : g_mounts) mount.in_use = 0;
    cache_clear();
}

void vfs_shutdown() {
    cache_clear();
    for (int slot = 0; slot < VFS_TABLE_SIZE; ++slot)
        if (vfs_is_entry_open(slot)) vfs_close_entry(slot);
    for (MountRecord& mount : g_mounts) {
        if (mount.in_use != 1) continue;
        mount.archive_stream.Close();
        mount.block_offsets.reset();
        mount.names.reset();
    }
    vfs_init();
}

int vfs_mount_archive(const char* path, int32_t base_offset, const char* prefix, int replace) {
    g_last_mount_failure = VFS_MOUNT_REFUSED;
    int mount = 0;
    while (mount < VFS_MAX_MOUNTS && g_mounts[static_cast<size_t>(mount)].in_use != 0) ++mount;
    if (mount == VFS_MAX_MOUNTS) return 0;
    if (base_offset < 0 || std::strlen(path) >= VFS_PATH_SIZE ||
        std::strlen(prefix) >= VFS_PATH_SIZE)
        return 0;

    NativeFileStream stream;
    if (!stream.Open(path, STREAM_MODE_READ)) return 0;
    ArchiveHeader header{};
    if (stream.Seek(base_offset, SEEK_ORIGIN_START) != base_offset ||
        !read_exactly(stream, &header, sizeof header) || header.magic != ARCHIVE_MAGIC)
        return 0;
    const int64_t tables_at = int64_t{base_offset} + ARCHIVE_HEADER_SIZE + header.data_length;
    if (tables_at > INT32_MAX ||
        stream.Seek(static_cast<int>(header.data_length), SEEK_ORIGIN_CURRENT) != tables_at)
        return 0;

    ArchiveTableHeader entry_header{}, names_header{}, offsets_header{};
    std::unique_ptr<unsigned char[]> entry_table = read_compressed_table(stream, entry_header);
    if (entry_table == nullptr || entry_header.element_size != ARCHIVE_ENTRY_RECORD_SIZE) return 0;
    std::unique_ptr<unsigned char[]> names = read_compressed_table(stream, names_header);
    if (names == nullptr) return 0;
    std::unique_ptr<unsigned char[]> offsets = read_compressed_table(stream, offsets_header);
    if (offsets == nullptr || offsets_header.element_size != ARCHIVE_BLOCK_OFFSET_SIZE) return 0;

    const uint32_t names_size = names_header.element_count * names_header.element_size;
    const uint32_t data_end = ARCHIVE_HEADER_SIZE + header.data_length;
    const auto* records = reinterpret_cast<const ArchiveEntryRecord*>(entry_table.get());
    const auto* offset_values = reinterpret_cast<const uint32_t*>(offsets.get());
    const char* name_bytes = reinterpret_cast<const char*>(names.get());
    const size_t prefix_length = std::strlen(prefix);
    for (uint32_t i = 0; i < entry_header.element_count; ++i) {
        if (!entry_is_sound(records[i], name_bytes, names_size, offset_values,
                            offsets_header.element_count, data_end))
            return 0;
        if (prefix_length + std::strlen(name_bytes + records[i].name_offset) >= VFS_FULL_NAME_SIZE)
            return 0;
    }
    if (!new_names_fit(records, entry_header.element_count, name_bytes, prefix)) {
        g_last_mount_failure = VFS_MOUNT_TABLE_FULL;
        return 0;
    }

    MountRecord& record = g_mounts[static_cast<size_t>(mount)];
    std::strcpy(record.path, path);
    std::strcpy(record.prefix, prefix);
    record.prefix_length = static_cast<int>(prefix_length);
    record.names.reset(reinterpret_cast<char*>(names.release()));
    for (uint32_t i = 0; i < entry_header.element_count; ++i)
        register_entry(records[i], mount, record.names.get(), replace);
    record.block_offsets.reset(reinterpret_cast<uint32_t*>(offsets.release()));
    record.block_offset_count = offsets_header.element_count;
    record.in_use = 1;
    return 1;
}

VfsMountFailure vfs_last_mount_failure() {
    return g_last_mount_failure;
}

int vfs_find(const char* name) {
    const size_t length = std::strlen(name);
    if (length >= VFS_FULL_NAME_SIZE) return -1;
    char lowered[VFS_FULL_NAME_SIZE];
    for (size_t i = 0; i <= length; ++i) lowered[i] = ascii_lower(name[i]);
    uint32_t probe = home_slot(lowered);
    for (int step = 0; step < VFS_TABLE_SIZE; ++step, probe = (probe + 1) & SLOT_MASK) {
        const FileTableEntry& entry = g_entries[probe];
        if (entry.kind == ENTRY_KIND_NONE) continue;
        const MountRecord& mount = g_mounts[static_cast<size_t>(entry.mount)];
        const size_t prefix_length = static_cast<size_t>(mount.prefix_length);
        if (prefix_length < length &&
            equal_ignoring_ascii_case(lowered, mount.prefix, prefix_length) &&
            std::strcmp(lowered + prefix_length, entry.name) == 0)
            return static_cast<int>(probe);
    }
    return -1;
}

int vfs_enumerate(int start, char* destination, int capacity) {
    if (start < 0) start = 0;
    for (int slot = start; slot < VFS_TABLE_SIZE; ++slot) {
        const FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
        if (entry.kind == ENTRY_KIND_NONE) continue;
        if (capacity > 0) std::strncpy(destination, entry.name, static_cast<size_t>(capacity));
        return slot + 1;
    }
    return -1;
}
