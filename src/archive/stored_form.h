// Two archives' entries compared as they lie in the archives' files, without inflating them and
// without mounting either: an entry's stored form is its kind, its size, its block size and the
// places of its blocks, and its stored bytes. Two entries of the same stored form hold the same
// content (and would fail the same way if it were damaged); entries of different stored forms may
// still hold the same content, which only reading it tells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stream/native_stream.h"
#include "vfs/vfs.h"

class StoredForms {
  public:
    // Opens the two files, whose archives begin at the base offsets given; false when either
    // cannot be opened.
    bool open(const std::string& older, int32_t older_base, const std::string& newer,
              int32_t newer_base);

    // True when both entries are stored or block-compressed alike and their stored bytes are the
    // same, read side by side; false for any other entry (disk files, shadowed ones), and when
    // the bytes of either cannot be read.
    // With `shadowed_too`, shadowed entries are compared as any other: two entries of one archive
    // (opened as both files) that are one name to the readers, to tell whether the one no reader
    // serves holds what the served one holds.
    bool same(const VfsCatalogEntry& older, const VfsCatalogEntry& newer, bool shadowed_too = false);

  private:
    struct Side {
        NativeFileStream file;
        int32_t base = 0;
        std::unique_ptr<unsigned char[]> buffer;
    };
    static bool read_at(Side& side, int64_t position, int length);

    Side sides_[2];
};
