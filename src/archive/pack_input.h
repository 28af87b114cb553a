// One input file of the builder, read in pieces under the end-of-input rule of its mode:
//  - plain input: the end is reached by a read that got fewer bytes than it asked for;
//  - gzip-aware, plain file: content passes unchanged and the end is reached only by a read that
//    returned nothing (an empty file is at its end when opened);
//  - gzip-aware, gzip file: content is inflated and the end is reached by the read during which
//    zlib reports the end of the compressed data.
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

    // False when the file cannot be opened (missing, a folder, no access).
    bool open(const char* path, bool plain_input);
    bool at_end() const { return at_end_; }
    // Reads up to `length` bytes; the count read, or -1 on a read error (damaged gzip data, a
    // device error).
    int read(unsigned char* buffer, int length);
    void close();

  private:
    enum class Mode { plain, pass_through, gzip };

    Mode mode_ = Mode::plain;
    std::FILE* file_ = nullptr;
    gzFile gzip_ = nullptr;
    bool at_end_ = false;
    std::string path_;        // gzip input: checked again once zlib reports its end
    uint64_t delivered_ = 0;  // gzip input: inflated bytes read so far
};
