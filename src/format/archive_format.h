// The resource archive ("kwv"): an 8-byte header, the data area with every entry's content back to
// back, then three zlib-compressed tables (entries, names blob, block offsets). Every integer is an
// unsigned 32-bit little-endian number and every offset counts from the archive's first byte, also
// when the archive lies at a base offset inside a larger file.
#pragma once

#include <bit>
#include <cstdint>

// "KRBX" read as one little-endian 32-bit number.
inline constexpr uint32_t ARCHIVE_MAGIC = 0x5842524B;

// Entry kinds. The builder writes STORED and BLOCKS; readers also accept DISK_FILE, which becomes
// GZIP_DISK_FILE at run time when the file turns out to be gzip data; NONE marks a free table slot.
inline constexpr uint32_t ENTRY_KIND_NONE = 0;
inline constexpr uint32_t ENTRY_KIND_DISK_FILE = 1;
inline constexpr uint32_t ENTRY_KIND_STORED = 2;
inline constexpr uint32_t ENTRY_KIND_GZIP_DISK_FILE = 3;
inline constexpr uint32_t ENTRY_KIND_BLOCKS = 8;

// An entry whose name ends in "\\" (or "/") stands for a folder that holds nothing: stored, with no
// content. The builder writes one for each empty folder it walks through when asked to (-e), so
// that a patch payload can carry empty folders; the extractor makes the folder.
inline bool entry_names_folder(const char* name) {
    if (*name == '\0') return false;
    while (name[1] != '\0') ++name;
    return *name == '\\' || *name == '/';
}

struct ArchiveHeader {
    uint32_t magic;
    uint32_t data_length;  // the first table begins at 8 + data_length
};

struct ArchiveTableHeader {
    uint32_t compressed_size;  // bytes of the zlib stream that follows
    uint32_t element_count;
    uint32_t element_size;
};

struct ArchiveEntryRecord {
    uint32_t name_offset;  // into the names blob
    uint32_t kind;
    uint32_t start;       // BLOCKS: first index in the block-offset table; STORED: content position
    uint32_t size;        // uncompressed content length
    uint32_t block_size;  // BLOCKS: bytes per block (all but the last block)
};

// An entry's size is an unsigned 32-bit field: content of 4 GiB or more has no size to record.
inline constexpr uint64_t ARCHIVE_MAX_ENTRY_SIZE = UINT32_MAX;

inline constexpr uint32_t ARCHIVE_HEADER_SIZE = 8;
inline constexpr uint32_t ARCHIVE_TABLE_HEADER_SIZE = 12;
inline constexpr uint32_t ARCHIVE_ENTRY_RECORD_SIZE = 20;
inline constexpr uint32_t ARCHIVE_BLOCK_OFFSET_SIZE = 4;

// Deflate codes at most 258 bytes in one bit pair: no zlib stream inflates to more than 1032 times
// its length, so a table or block claiming more is damage, refused before memory is reserved
// for it.
inline constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

// Records and tables go to and from disk as they lie in memory.
static_assert(std::endian::native == std::endian::little, "archive records are little-endian");
static_assert(sizeof(ArchiveHeader) == ARCHIVE_HEADER_SIZE);
static_assert(sizeof(ArchiveTableHeader) == ARCHIVE_TABLE_HEADER_SIZE);
static_assert(sizeof(ArchiveEntryRecord) == ARCHIVE_ENTRY_RECORD_SIZE);
