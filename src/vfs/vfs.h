// The archive file table: mounted resource archives and their entries, found by name.
//
// One process-wide set of fixed tables: 16 mounts, 4096 entry slots (open addressing on the crc32
// of the full name, "prefix" + lower-cased entry name), and a cache of 8 inflated blocks. A slot
// index (0..4095) is the handle of an entry; -1 means none. Names compare without regard to the
// case of ASCII letters. Damaged archives are refused at mount time, so every later read stays
// inside the tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int VFS_MAX_MOUNTS = 16;
inline constexpr int VFS_TABLE_SIZE = 4096;  // entry slots over all mounts; a power of two
inline constexpr int VFS_CACHE_SLOTS = 8;
inline constexpr int VFS_PATH_SIZE = 256;  // mount paths, prefixes, disk paths: 255 characters
inline constexpr int VFS_FULL_NAME_SIZE = 1024;  // prefix + entry name: 1023 characters

// Empties every table. Call only when nothing is mounted (at start and from vfs_shutdown).
void vfs_init();
// Closes every open entry and mount, frees their tables and the cache, then vfs_init.
void vfs_shutdown();

// Mounts the archive that begins `base_offset` bytes into the file `path`, registering every entry
// under `prefix` + its lower-cased name. With `replace` 0 a name already present keeps its entry;
// otherwise the new entry takes its slot. 1 when mounted; 0 when no mount record is free, the file
// cannot be opened, it holds no archive at that offset, the archive is damaged, or its new names
// would not all fit in the free slots (then nothing of it is registered).
int vfs_mount_archive(const char* path, int32_t base_offset, const char* prefix, int replace);

// Why the last mount returned 0: the table had no room for its names, or anything else.
enum VfsMountFailure { VFS_MOUNT_REFUSED, VFS_MOUNT_TABLE_FULL };
VfsMountFailure vfs_last_mount_failure();

// The slot of `name`, or -1: the first matching slot in probe order from the name's home slot,
// found through an index of each mount's names (one hash look-up per mount whose prefix matches)
// rather than by visiting the slots.
int vfs_find(const char* name);

// Copies the name of the first occupied slot at or after `start` into `destination` (strncpy
// semantics: no terminator when the name has `capacity` characters or more) and returns the index
// after that slot; -1 when none is left.
int vfs_enumerate(int start, char* destination, int capacity);

// Entry access by slot. Stored and block-compressed entries keep their open flag and position in
// the slot (shared by all who hold it); disk-file entries in the slot's own stream.
int vfs_is_entry_open(int slot);  // 0 for -1
int vfs_open_entry(int slot);     // 0 for -1, and for a stored or block entry already open
void vfs_close_entry(int slot);
// Bytes delivered, at most what is left of the entry; 0 at the end and when a block cannot be read.
// `base_offset`: where the archive begins in its file.
int vfs_read_entry(int slot, void* destination, int length, int32_t base_offset);
// Stored and block entries count SEEK_ORIGIN_END back from the end (size - offset); the result is
// the position. Disk-file entries answer as their stream does.
int vfs_seek_entry(int slot, int offset, int origin);
int vfs_tell_entry(int slot);
int vfs_entry_size(int slot);

// Where the content of stored and block-compressed entries lies, for a reader that reads and
// inflates it elsewhere (on other threads, by position) instead of through the block cache:
struct VfsExtent {
    uint32_t offset;         // its first byte, from the archive's first byte
    uint32_t stored_length;  // the bytes it takes there
    uint32_t length;         // the content they make (inflated, for a block)
};
// - the number of blocks its content spans; -1 for an entry of any other kind;
int vfs_entry_block_count(int slot);
// - block `block` of a block-compressed entry; false when the entry has no such block, or the
//   block claims more content than its compressed bytes could inflate to (damage);
bool vfs_block_extent(int slot, uint32_t block, VfsExtent& extent);
// - the content of a stored entry; false for an entry of any other kind.
bool vfs_stored_extent(int slot, VfsExtent& extent);
// - the file that holds the entry's archive, as it was mounted (the path it was given); null for
//   an entry of any other kind.
const char* vfs_entry_archive_path(int slot);
// - compressed bytes inflated into `destination`; true only when they make exactly `length` bytes.
//   It touches no table, so any thread may call it.
bool vfs_inflate_block(const void* compressed, uint32_t compressed_length, void* destination,
                       uint32_t length);

// True when `name` can be written below a folder without leaving it: not empty, not absolute, no
// drive, no ".." component (nor a spelling Windows reads as one, such as ".. " or "..."), and no
// component that names a Windows device (NUL, CON, COM1, ..., and COM or LPT with a superscript
// digit of the code page: "COM\xB9" in Windows-1252). "/" and "\" both separate.
bool vfs_entry_name_is_safe(const char* name);

// One entry as the archive's entry table holds it, for tools that show an archive as it was built.
struct VfsCatalogEntry {
    std::string name;  // as the builder wrote it: letter case kept, "\" or "/" as written
    uint32_t kind;     // ENTRY_KIND_*; kinds the readers cannot open are listed too
    uint32_t size;     // content length; not used by disk-file entries
    // Bytes the content takes in the data area: the entry's blocks (a trailing empty block
    // included) or its stored bytes; 0 for a disk file.
    uint32_t stored_size;
    uint32_t block_size;  // as recorded; only block-compressed entries use it
    // An earlier entry has the same name (ASCII case aside): readers serve that one, never this.
    bool shadowed;
    // Where the stored bytes begin, from the archive's first byte; 0 for a disk file.
    uint32_t data_offset = 0;
    // Block-compressed entries: where each block of the run begins, from the archive's first byte,
    // then where the run ends (data_offset + stored_size); empty for other kinds.
    std::vector<uint32_t> block_offsets = {};
};

enum VfsCatalogResult {
    VFS_CATALOG_READ,
    VFS_CATALOG_CANNOT_OPEN,  // the file cannot be opened
    VFS_CATALOG_NO_ARCHIVE,   // no archive magic at the offset
    VFS_CATALOG_DAMAGED,      // what the mount refuses as damage
};

struct ArchiveSpace;  // vfs/archive_tables.h

// The entries of the archive that begins `base_offset` bytes into `path`, in archive order, read
// with the mount's checks but without mounting it (the file table is not touched). `entries` (and
// `space`, where given: what of the data area no entry uses, what follows the tables) is filled
// only with VFS_CATALOG_READ.
VfsCatalogResult vfs_read_catalog(const char* path, int32_t base_offset,
                                  std::vector<VfsCatalogEntry>& entries,
                                  ArchiveSpace* space = nullptr);
// The same for an archive held whole as the mounted entry `entry_name` (a game archive carried in
// a patch payload), its mount's archive beginning `base_offset` bytes into its file; only its
// tables are read. VFS_CATALOG_CANNOT_OPEN when no such entry can be opened.
VfsCatalogResult vfs_read_entry_catalog(const char* entry_name, int32_t base_offset,
                                        std::vector<VfsCatalogEntry>& entries);
