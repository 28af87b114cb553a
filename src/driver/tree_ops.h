// Folder-tree work of the patch run, relative to the game folder (g_patch_folders.game). All three
// change the current folder as they go. A listed entry is a folder only when its attributes are
// exactly 0x10: a folder with any further attribute is treated as a file, whose copy fails.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

#include "platform/platform.h"

// The folder test of the tree operations: the directory attribute and nothing else.
inline bool is_tree_folder(uint32_t attributes) {
    return attributes == os::ATTRIBUTE_DIRECTORY;
}

// The payload folders merged into archives, never copied (compared case-sensitively, at any depth).
bool is_merge_folder(const char* name);

// Copies `source_file` (relative to the current folder) over `destination`, printing
// "File %s copied to %s \n" or "Error while coping file: %s \n". True when it was copied.
bool copy_one_file(const char* source_file, const char* destination);
// The same, to the path composed of `destination_parts`; a path past the limit fails like a copy.
bool copy_one_file_to(const char* source_file,
                      std::initializer_list<const char*> destination_parts);

// Links and other reparse points (a symbolic link, a junction) lead out of the tree they are found
// in: every walk here that deletes or copies takes one for a leaf. It deletes the link itself, or
// refuses to copy it, and never enters it or touches what it leads to.

// Copies the tree `source` (relative to the game folder, ending in "\") into the game folder
// followed by `destination_prefix` (beginning and ending with "\"), creating folders as it goes and
// leaving out "_menu_common.kwv" and "_game_common.kwv" at every level. Error 1307 (and a key
// wait) when a listing cannot be started. Returns how many things it should have copied and did
// not: each failed file copy, each link (reported as a failed copy), each listing that could not be
// started, each folder that could not be made, entered or whose path passes the limit (0: the
// whole tree is in place).
int copy_tree(const char* source, const char* destination_prefix);

// Deletes the tree `folder` (relative to the game folder, ending in "\"), files first, then each
// folder; a link goes as a link, and a `folder` that is a link is deleted as one. A missing folder
// is no error; files that cannot be deleted are left, silently, with the folders above them.
// Errors 1305 and 1306 (and a key wait) when a listing fails.
void remove_tree(const char* folder);

// Deletes the tree at `path` (absolute, no trailing separator) and the folder itself, without a
// message or a key wait, entering every folder whatever its further attributes, but no link (a
// `path` that is a link is deleted as one, and a file there is deleted too). Read-only files stay
// unless `clear_read_only`, which only a folder of the caller's own making may ask for: the
// attribute belongs to the file, and so to every other name (a hard link) it has. True when
// nothing of it is left (also when there was nothing). The one walk that erases a whole tree: the
// run's work folders and backups, and the scratch folders of patch authoring.
bool erase_tree(const std::string& path, bool clear_read_only = false);

// What the file system holds at `path` (absolute), with its name as a listing spells it. Names are
// found as the platform opens them: on Windows without regard to case, so an entry that differs
// from the name given only in case counts there, and only where it is what an open would reach.
struct FoundEntry {
    enum class Kind { none, file, folder };
    Kind kind = Kind::none;
    std::string name;   // the last part of the path, as listed
    bool link = false;  // a link or other reparse point, listed as what it leads to
};
FoundEntry find_entry(const std::string& path);

// Deletes the link at `path` itself (a link to a folder when `to_folder`), never what it leads to.
bool remove_link(const std::string& path, bool to_folder);

// The links on the way from the game folder to paths below it, each folder looked at once.
class LinkedFolders {
  public:
    // The first folder on the way to `relative` (its parts before the last, "\" or "/" between
    // them) that is a link, as the relative path up to it; empty when there is none.
    std::string on_path(const std::string& relative);

  private:
    std::map<std::string, bool> known_;  // relative folder: is a link
};
