// An archive's header and three tables, read and checked once for every reader that needs them:
// the mount registers the entries, the catalog lists them in archive order.
#pragma once

#include <cstdint>
#include <memory>

#include "format/archive_format.h"
#include "stream/stream.h"

struct ArchiveTables {
    ArchiveHeader header{};
    uint32_t entry_count = 0;
    uint32_t names_size = 0;  // bytes of the names blob, NULs included
    uint32_t offset_count = 0;
    std::unique_ptr<unsigned char[]> entries;  // entry_count records
    std::unique_ptr<unsigned char[]> names;    // NUL-terminated one byte past names_size
    std::unique_ptr<unsigned char[]> offsets;  // offset_count block offsets

    const ArchiveEntryRecord* records() const {
        return reinterpret_cast<const ArchiveEntryRecord*>(entries.get());
    }
    const char* name_bytes() const { return reinterpret_cast<const char*>(names.get()); }
    const uint32_t* offset_values() const {
        return reinterpret_cast<const uint32_t*>(offsets.get());
    }
    // One past the data area's last byte, from the archive's start.
    uint32_t data_end() const { return ARCHIVE_HEADER_SIZE + header.data_length; }
};

enum class TablesRead { read, cannot_open, no_archive, damaged };

// Reads the archive that begins `base_offset` bytes into `path`. `read` once every table inflated
// to its stated size and every entry record points inside the tables and the data area (names
// terminated, block runs ascending and complete, stored content inside the data area);
// `cannot_open` when the file cannot be opened, `no_archive` when no archive magic lies at the
// offset, `damaged` for everything else.
TablesRead read_archive_tables(const char* path, int32_t base_offset, ArchiveTables& tables);
// The same from an open `stream` (never `cannot_open`), whose Seek gives the position reached and
// whose Size is all it holds.
TablesRead read_archive_tables(Stream& stream, int32_t base_offset, ArchiveTables& tables);
