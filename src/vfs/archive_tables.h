// An archive's header and three tables, read and checked once for every reader that needs them:
// the mount registers the entries, the catalog lists them in archive order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "format/archive_format.h"
#include "platform/platform.h"
#include "stream/stream.h"

struct ArchiveTables {
    ArchiveHeader header{};
    uint32_t entry_count = 0;
    uint32_t names_size = 0;  // bytes of the names blob, NULs included
    uint32_t offset_count = 0;
    uint32_t tables_end = 0;  // one past the third table's last byte, from the archive's start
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
// The same from a file open for reading in `handle`, read by position alone (read_file_at): the
// archive at its start. `cannot_open` when the file's length cannot be told.
TablesRead read_archive_tables(os::FileHandle handle, ArchiveTables& tables);

// The index in the block-offset table where the run of entry `index` (of kind BLOCKS, in tables
// that were read) ends: where the next block-compressed entry's run begins, or with the table, so
// that a trailing empty block counts with its entry. The run never ends before its data blocks'
// end offset, and takes no offset past it that goes back or leaves the data area.
uint32_t archive_block_run_end(const ArchiveTables& tables, uint32_t index);

// Where the content of entry `index` lies, from the archive's start: a kind-8 entry's blocks from
// its first offset to its run's end, a stored entry's bytes; empty (begin == end) for a disk file.
struct ArchiveSpan {
    uint32_t begin = 0;
    uint32_t end = 0;
};
ArchiveSpan archive_entry_span(const ArchiveTables& tables, uint32_t index);

// How an archive's bytes are taken up. The readers reach content only through the tables, so the
// data area may hold bytes that no entry uses (old blocks and old tables, left by an update in
// place), and bytes may follow the third table (a patch program's manifest and signature).
struct ArchiveSpace {
    uint32_t data_length = 0;
    uint32_t unused = 0;        // bytes of the data area inside no entry's span
    uint64_t after_tables = 0;  // bytes of the file past the third table
};
// The space of the archive read into `tables`, `file_length` bytes long from the archive's start.
ArchiveSpace archive_space(const ArchiveTables& tables, uint64_t file_length);
// Bytes inside at least one of `spans` (overlaps counted once).
uint64_t covered_bytes(std::vector<ArchiveSpan> spans);
