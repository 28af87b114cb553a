// Archives made byte by byte, for the cases the builder never writes (disk-file entries, damage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/archive_format.h"

typedef struct z_stream_s z_stream;

struct ArchiveBytes {
    std::string data;                         // the data area
    std::vector<ArchiveEntryRecord> records;  // the entry table
    std::string names;                        // the names blob, NULs included
    std::vector<uint32_t> offsets;            // the block-offset table
    uint32_t entry_element_size = 20;
    uint32_t offset_element_size = 4;
    int32_t entry_count_delta = 0;  // added to the entry table's element count, to damage it
    // When set, a deflate state made like compress()'s (deflateInit at the default level), reset
    // for each table: the same bytes without setting up a state per table, for callers that build
    // many archives.
    z_stream* table_deflater = nullptr;

    // Appends a name and returns its offset in the blob.
    uint32_t add_name(const std::string& name);
    // Appends a stored entry with this content.
    void add_stored(const std::string& name, const std::string& content);
    // Appends a block entry compressed with compress2 in blocks of `block_size`.
    void add_blocks(const std::string& name, const std::string& content, uint32_t block_size);
    // Appends a block entry whose record claims `size` bytes in blocks of `block_size` that hold
    // nothing: it mounts and lists with that size, and is damaged from its first block on.
    void add_empty_blocks(const std::string& name, uint32_t size, uint32_t block_size);
    // Appends a disk-file entry.
    void add_disk_file(const std::string& name);
    // The archive's bytes.
    std::string build() const;
};
