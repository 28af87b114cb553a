// An archive file taken apart independently of the system's readers, for checking what the builder
// wrote: every table and every block is inflated to its stated length, and the layout rules of the
// format (abutting content, runs ending in their end offset, tables ending the file) are asserted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/archive_format.h"

struct ArchiveImage {
    struct Entry {
        std::string name;
        ArchiveEntryRecord record;
        std::vector<uint32_t> run;  // kind 8: its block offsets, end offset included
        std::string content;        // inflated or stored bytes
    };

    uint32_t data_length = 0;
    std::vector<Entry> entries;
    std::vector<uint32_t> block_offsets;
    std::string bytes;  // the whole file

    const Entry* find(const std::string& name) const;
    std::vector<std::string> names() const;
};

// Reads and checks the archive at `path`; every violation is a test failure.
ArchiveImage load_archive(const std::string& path);
