// What the file system holds at a path, and the deletions that take a link for a leaf. Links and
// other reparse points (a symbolic link, a junction) lead out of the tree they are found in: every
// walk that deletes or copies deletes the link itself, or refuses to copy it, and never enters it
// or touches what it leads to. Quiet: callers report what failed. Paths are absolute.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/platform.h"

// The folder test of the tree walks: the directory attribute and nothing else. A folder with any
// further attribute is treated as a file, whose copy fails.
inline bool is_tree_folder(uint32_t attributes) {
    return attributes == os::ATTRIBUTE_DIRECTORY;
}

// A listed entry that is a link or another reparse point.
bool is_link(uint32_t attributes);

// What the file system holds at `path`, with its name as a listing spells it. Names are found as
// the platform opens them, by Windows' case rule (every letter of the code page, os::name_upper),
// so an entry that differs from the name given only in case counts, and only where it is what an
// open would reach.
struct FoundEntry {
    enum class Kind { none, file, folder };
    Kind kind = Kind::none;
    std::string name;   // the last part of the path, as listed
    bool link = false;  // a link or other reparse point, listed as what it leads to
};
FoundEntry find_entry(const std::string& path);

// Deletes the link at `path` itself (a link to a folder when `to_folder`), never what it leads to.
bool remove_link(const std::string& path, bool to_folder);
// The same for a link a listing found, by the attributes it listed.
bool remove_listed_link(const std::string& path, uint32_t attributes);

// Deletes the tree at `path` (no trailing separator) and the folder itself, without a message,
// entering every folder whatever its further attributes, but no link (a `path` that is a link is
// deleted as one, and a file there is deleted too). Every name below it goes, also one with no
// form in the code page (os::erase_folder_tree). Read-only files stay unless `clear_read_only`,
// which only a folder of the caller's own making may ask for: the attribute belongs to the file,
// and so to every other name (a hard link) it has. Success when nothing of it is left (also when
// there was nothing); otherwise "could not remove <what is left> (<why>)". The one walk that erases
// a whole tree: the run's work folders and backups, and the scratch folders of patch authoring.
Status erase_tree(const std::string& path, bool clear_read_only = false);

// "could not <action> <path> (<the error in words>)", "(error <code>)" for a code without words:
// the failure of a call that failed with `error`, by default the last error (read before anything
// else sets it).
Status failed_call(const char* action, const std::string& path, uint32_t error = os::last_error());
