// One input file of the builder, read in pieces under the end-of-input rule of its mode:
//  - plain input: the end is reached by a read that got fewer bytes than it asked for;
//  - gzip-aware, plain file: content passes unchanged and the end is reached only by a read that
//    returned nothing (an empty file is at its end when opened);
//  - gzip-aware, gzip file: content is inflated and the end is reached by the read during which
//    zlib reports the end of the compressed data.
// Content longer than an entry can record (ARCHIVE_MAX_ENTRY_SIZE) is refused: a file read as it is
// by its size when opened, a gzip file while it inflates (its own record of its length keeps only
// the low 32 bits), before anything past the limit is delivered.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

class PackInput {
  public:
    PackInput() = default;
    ~PackInput() { close(); }
    PackInput(const PackInput&) = delete;
    PackInput& operator=(const PackInput&) = delete;

    enum class Open {
        opened,
        cannot_open,  // missing, a folder, no access
        too_large,    // a file read as it is, of more than ARCHIVE_MAX_ENTRY_SIZE bytes (size())
    };
    Open open(const char* path, bool plain_input);
    bool at_end() const { return at_end_; }
    // Reads up to `length` bytes; the count read, or -1 on a read error (damaged gzip data, a
    // device error) and when the content would pass ARCHIVE_MAX_ENTRY_SIZE (too_large() true).
    int read(unsigned char* buffer, int length);
    void close();

    bool too_large() const { return too_large_; }
    // True for a gzip file read inflated.
    bool inflates() const { return mode_ == Mode::gzip; }
    // The file's size as found when it was opened as it is; 0 for a gzip file.
    uint64_t size() const { return size_; }

  private:
    enum class Mode { plain, pass_through, gzip };

    bool count_delivered(int count);

    Mode mode_ = Mode::plain;
    std::FILE* file_ = nullptr;
    gzFile gzip_ = nullptr;
    bool at_end_ = false;
    bool too_large_ = false;
    uint64_t size_ = 0;
    std::string path_;        // gzip input: checked again once zlib reports its end
    uint64_t delivered_ = 0;  // content read so far
};
