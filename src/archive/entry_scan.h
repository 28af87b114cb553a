// Many entries of one open archive read to their ends at once: the calling thread, which owns the
// file table, plans their content into read jobs (read_jobs.h); the workers of an OrderedWork, and
// the calling thread between its finishes, read and inflate them on every processor. What each
// entry's read comes to is what ArchiveReader::read makes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "archive/archive_reader.h"

struct ScannedEntry {
    ArchiveReader::Read read;  // complete, or why not and after how many bytes
    // Of the bytes read, when checksums were asked for (else those of no bytes).
    uint32_t crc32;
    uint32_t adler32;
};

// Reads the entries of `reader` at `indices` (into entries(), in that order) on `threads` threads
// (0: one per processor; 1: the calling thread alone). `on_entry` hears of each entry once read, in
// the order of `indices`; `on_bytes` of every piece of content read (its bytes, valid for the
// call), in order, on the calling thread. With `checksums`, each entry's CRC-32 and Adler-32 are computed on the workers. Stored
// and block-compressed entries are read in parallel; entries of other kinds through reader.read.
void scan_entries(ArchiveReader& reader, const std::vector<size_t>& indices, bool checksums,
                  const std::function<void(size_t index, const ScannedEntry& scanned)>& on_entry,
                  const std::function<void(const unsigned char* bytes, int count)>& on_bytes = {},
                  int threads = 0);
