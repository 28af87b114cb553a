// How the extractor puts an entry on disk, shared by its two entry writers: the folders of an
// entry's output path, made on the way, its file opened, and an entry that stands for a folder.
// Nothing is written through a link: the output folder is trusted as given, but a link or other
// reparse point below it, on the way to an entry's file or in its place (or a file with a second
// name), refuses the entry (report_link), and nothing is made or changed where it leads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/unpack_outcome.h"
#include "platform/platform.h"

namespace unpacking {

// An entry's size as the format has it, unsigned 32-bit: the readers hand it on as an int, which
// shows an entry of 2 GiB or more as negative.
inline uint32_t entry_size(int size) {
    return static_cast<uint32_t>(size);
}

// Refuses, on standard error, an entry whose output path `path` leads through a link, or is one.
void report_link(const std::string& path);

// Creates every folder of `path` below `folder` (whose path and a separator begin it), "/"
// becoming "\". False when one on the way is a link (nothing made in or beyond it); a folder that
// cannot be made otherwise is passed over, and the file's open fails.
bool make_entry_folders(const os::TrustedFolder& folder, std::string& path);
// The same, but passing over the folders in `made` (folders the caller made or found before,
// which are its own unless they were taken away since), and adding those it makes or finds to it;
// the folders it found missing and made are appended to `new_folders`.
bool make_entry_folders(const os::TrustedFolder& folder, std::string& path,
                        std::unordered_set<std::string>& made,
                        std::vector<std::string>& new_folders);

// A folder entry (entry_names_folder) at `path`: its folders are made and nothing is written.
// Content in it is refused, as no builder writes any, and so is a link on its way or in its place;
// a folder that cannot be made (a file in its place) ends an extraction as a file that cannot be
// created does.
UnpackEntry make_folder_entry(const os::TrustedFolder& folder, const char* name, uint32_t size,
                              std::string path);

}  // namespace unpacking
