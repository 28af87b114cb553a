// How the extractor puts an entry on disk, shared by its two entry writers: the folders of an
// entry's output path, made on the way, and an entry that stands for a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/unpack_outcome.h"

namespace unpacking {

// An entry's size as the format has it, unsigned 32-bit: the readers hand it on as an int, which
// shows an entry of 2 GiB or more as negative.
inline uint32_t entry_size(int size) {
    return static_cast<uint32_t>(size);
}

// Creates every folder of `path` from the separator at `from` on, "/" becoming "\". True when it
// made one (it was missing).
bool make_entry_folders(std::string& path, size_t from);
// The same, but passing over the folders in `made` (folders the caller made before, which exist
// unless they were taken away since), and adding those it makes to it; the folders it found
// missing and made are appended to `new_folders`.
void make_entry_folders(std::string& path, size_t from, std::unordered_set<std::string>& made,
                        std::vector<std::string>& new_folders);

// A folder entry (entry_names_folder) at `path`: its folders are made and nothing is written.
// Content in it is refused, as no builder writes any; a folder that cannot be made (a file in its
// place) ends an extraction as a file that cannot be created does.
UnpackEntry make_folder_entry(const char* name, uint32_t size, std::string path, size_t from);

}  // namespace unpacking
