/*
 * Opens an archive in two steps, first reading its catalog into entries_ and then mounting it in
 * the file table that serves the content. The catalog keeps archive order and shadowed entries,
 * while reads go through table slots, so read looks an entry up by name to get from one to the
 * other. read and read_slot each open a slot and differ in piece size and expected length; both
 * finish in read_open_slot, which delivers the bytes, detects a short read and closes the slot.
 * The describe functions turn the results into messages.
 */
#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>

#include "format/archive_format.h"
#include "platform/path_text.h"

namespace {

// Entries are read in pieces of this size (a whole block of the cache in one copy); block entries
// by the tools a block at a time, up to the limit.
constexpr int READ_PIECE_SIZE = 1 << 16;
constexpr int READ_PIECE_LIMIT = 1 << 20;

bool is_archived(uint32_t kind) {
    return kind == ENTRY_KIND_STORED || kind == ENTRY_KIND_BLOCKS;
}

}  // namespace

std::string entry_key(const std::string& name) {
    std::string key = name;
    // Maps/A.DAT becomes maps\a.dat, so both spellings give one key; letters outside ASCII keep
    // their case.
    for (char& c : key) c = os::is_path_separator(c) ? '\\' : os::ascii_lower(c);
    return key;
}

ArchiveReader::Open ArchiveReader::open(const char* path, std::initializer_list<int32_t> offsets) {
    // Closing first means that even an open refused for its path leaves nothing of the previous
    // archive behind.
    close();
    // One byte is kept for the terminator: a path of exactly VFS_PATH_SIZE characters is already
    // refused.
    if (std::strlen(path) >= VFS_PATH_SIZE) return Open::path_too_long;
    for (int32_t offset : offsets) {
        switch (vfs_read_catalog(path, offset, entries_, &space_)) {
            case VFS_CATALOG_READ:
                break;
            case VFS_CATALOG_NO_ARCHIVE:
                // Continues the offset loop, not the switch. This is the only result that lets a
                // later offset be tried.
                continue;
            case VFS_CATALOG_CANNOT_OPEN:
                return Open::cannot_open;
            case VFS_CATALOG_DAMAGED:
                return Open::damaged;
        }
        vfs_init();
        if (vfs_mount_archive(path, offset, "", 0) == 0) {
            const bool full = vfs_last_mount_failure() == VFS_MOUNT_TABLE_FULL;
            entries_.clear();
            return full ? Open::too_many_entries : Open::damaged;
        }
        mounted_ = true;
        // Kept for the reads, which pass it to vfs_read_entry with every piece.
        base_offset_ = offset;
        return Open::opened;
    }
    return Open::no_archive;
}

void ArchiveReader::close() {
    if (mounted_) vfs_shutdown();
    mounted_ = false;
    entries_.clear();
    space_ = ArchiveSpace{};
    base_offset_ = 0;
}

int64_t ArchiveReader::served_size() const {
    // Summed in 64 bits, since 32-bit entry sizes can together exceed 32 bits.
    int64_t total = 0;
    for (const VfsCatalogEntry& entry : entries_)
        if (!entry.shadowed && is_archived(entry.kind)) total += entry.size;
    return total;
}

std::vector<ArchiveReader::ServedEntry> ArchiveReader::served_entries() const {
    std::vector<ServedEntry> served;
    if (!mounted_) return served;
    char name[VFS_FULL_NAME_SIZE + 1] = {};
    // The call returns one past the slot it found: 6 means slot 5, with the search resuming at 6.
    // A negative value ends the walk.
    for (int next = vfs_enumerate(0, name, VFS_FULL_NAME_SIZE); next >= 0;
         next = vfs_enumerate(next, name, VFS_FULL_NAME_SIZE))
        served.push_back({next - 1, name, vfs_entry_size(next - 1)});
    return served;
}

ArchiveReader::Read ArchiveReader::read(
    size_t index, const std::function<bool(const unsigned char*, int)>& sink) {
    const VfsCatalogEntry& entry = entries_[index];
    // A shadowed entry's name would find the earlier entry's slot and deliver the wrong content,
    // so it gets -1 instead of a lookup. The index must be below entries().size(); it is not
    // checked here.
    const int slot = entry.shadowed ? -1 : vfs_find(entry.name.c_str());
    if (!vfs_open_entry(slot)) return {Read::cannot_open, 0};
    // Block entries a block at a time, so that a failed read names the block at fault. Only
    // archived entries know their size; a disk file ends where its file does.
    const int piece =
        entry.kind == ENTRY_KIND_BLOCKS
            ? static_cast<int>(std::clamp<uint32_t>(entry.block_size, 1, READ_PIECE_LIMIT))
            : READ_PIECE_SIZE;
    // A stated size of 0 switches off the short-read check for entries that are not archived.
    return read_open_slot(slot, piece, is_archived(entry.kind) ? entry.size : 0, sink);
}

ArchiveReader::Read ArchiveReader::read_slot(
    int slot, const std::function<bool(const unsigned char*, int)>& sink) {
    if (!vfs_open_entry(slot)) return {Read::cannot_open, 0};
    return read_open_slot(slot, READ_PIECE_SIZE, vfs_entry_size(slot), sink);
}

ArchiveReader::Read ArchiveReader::read_open_slot(
    int slot, int piece, int64_t stated, const std::function<bool(const unsigned char*, int)>& sink) {
    // Closes the slot on every way out, including an exception from the sink.
    struct ClosedAtEnd {
        int slot;
        ~ClosedAtEnd() { vfs_close_entry(slot); }
    } closed_at_end{slot};
    std::vector<unsigned char> buffer(static_cast<size_t>(piece));
    uint32_t position = 0;
    for (;;) {
        const int count = vfs_read_entry(slot, buffer.data(), piece, base_offset_);
        if (count < 0) return {Read::damaged, position};  // a gzip disk file that fails to inflate
        if (count == 0) break;
        position += static_cast<uint32_t>(count);
        // The piece is counted before the sink sees it, so a stopped read's position includes the
        // piece that was refused.
        if (sink && !sink(buffer.data(), count)) return {Read::stopped, position};
    }
    // An early end shows up here: with 40000 bytes stated and two pieces of 16384 delivered,
    // position is 32768 and the read is damaged. Content longer than stated still counts as
    // complete.
    if (static_cast<int64_t>(position) < stated) return {Read::damaged, position};
    return {Read::complete, position};
}

std::string describe_open_failure(ArchiveReader::Open result, const char* path,
                                  std::initializer_list<int32_t> offsets) {
    const std::string file = path;
    switch (result) {
        case ArchiveReader::Open::opened:
            break;
        case ArchiveReader::Open::cannot_open:
            return "could not open " + file;
        case ArchiveReader::Open::no_archive: {
            std::string where;
            // Offsets 0 and 512 give " at byte 0 or at byte 512".
            for (int32_t offset : offsets)
                where += (where.empty() ? " at byte " : " or at byte ") + std::to_string(offset);
            return file + " holds no archive" + where;
        }
        case ArchiveReader::Open::damaged:
            return "the archive in " + file + " is damaged: its tables do not hold together";
        case ArchiveReader::Open::too_many_entries:
            return file + " holds more entries than the file table's " +
                   std::to_string(VFS_TABLE_SIZE) + " slots";
        case ArchiveReader::Open::path_too_long:
            return "path too long (" + std::to_string(VFS_PATH_SIZE - 1) +
                   " characters at most): " + file;
    }
    return file;
}

std::string describe_read_failure(const VfsCatalogEntry& entry, const ArchiveReader::Read& read) {
    const std::string name = "entry " + entry.name;
    switch (read.result) {
        case ArchiveReader::Read::complete:
        case ArchiveReader::Read::stopped:
            break;
        case ArchiveReader::Read::cannot_open:
            // Checked before the kind, because read reports a shadowed entry with the same
            // cannot_open as one the table could not open.
            if (entry.shadowed)
                return name +
                       " is shadowed by an earlier entry of the same name; no reader sees it";
            return name + " cannot be opened (kind " + std::to_string(entry.kind) + ")";
        case ArchiveReader::Read::damaged: {
            std::string text = name + " is damaged at byte " + std::to_string(read.position);
            if (entry.kind == ENTRY_KIND_BLOCKS)
                text += " (block " + std::to_string(read.position / entry.block_size) + ")";
            return text;
        }
    }
    return name;
}
