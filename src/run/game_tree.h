// The patch run's own tree work, relative to the game folder (g_patch_folders.game), printing the
// run's messages: the payload copied over the game, a tree removed, a file copied. The walks
// change the current folder as they go, and take a link for a leaf (files/file_entry.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "files/file_entry.h"

// The payload folders merged into archives, never copied (at any depth, in any case: the payload
// keeps the case its archive writes, and the merge finds its folder as Windows finds it).
bool is_merge_folder(const char* name);

// Copies `source_file` (relative to the current folder) over `destination`, printing
// "File %s copied to %s \n" or "Error while coping file: %s \n". True when it was copied.
bool copy_one_file(const char* source_file, const char* destination);
// The same, to the path composed of `destination_parts`; a path past the limit fails like a copy.
bool copy_one_file_to(const char* source_file,
                      std::initializer_list<const char*> destination_parts);

// copy_one_file_to, into a folder of the run's own making (an archive unpacked): a file there
// whose name differs from the destination's only in case is deleted first, so that the copy takes
// the destination's spelling (Windows keeps the name of a file that is written over).
bool copy_one_file_spelt_as_given(const char* source_file,
                                  std::initializer_list<const char*> destination_parts);

// Copies the tree `source` (relative to the game folder, ending in "\") into the game folder
// followed by `destination_prefix` (beginning and ending with "\"), creating folders as it goes and
// leaving out "_menu_common.kwv" and "_game_common.kwv" at every level, each file under the
// source's own spelling. With `planned`, a file whose path relative to `source` is not in it (by
// windows_name_key: the steps a journal recorded) is not copied (a failed copy), so that nothing
// is written where the journal moved nothing aside nor counts a file added. Error 1307 (and a key
// wait) when a listing cannot be started. Returns how many things it should have copied and did
// not: each failed file copy, each link (reported as a failed copy), each listing that could not
// be started, each folder that could not be made, entered or whose path passes the limit (0: the
// whole tree is in place).
int copy_tree(const char* source, const char* destination_prefix,
              const std::set<std::string>* planned = nullptr);

// Deletes the tree `folder` (relative to the game folder, ending in "\"), files first, then each
// folder; a link goes as a link, and a `folder` that is a link is deleted as one. A missing folder
// is no error; files that cannot be deleted are left, silently, with the folders above them.
// Errors 1305 and 1306 (and a key wait) when a listing fails.
void remove_tree(const char* folder);

// The links on the way from the game folder (or from `base`) to paths below it, each folder looked
// at once.
class LinkedFolders {
  public:
    LinkedFolders() = default;
    explicit LinkedFolders(std::string base) : base_(std::move(base)) {}
    // The first folder on the way to `relative` (its parts before the last, "\" or "/" between
    // them) that is a link, as the relative path up to it; empty when there is none.
    std::string on_path(const std::string& relative);

  private:
    std::string base_;                   // empty: the game folder
    std::map<std::string, bool> known_;  // relative folder: is a link
};

// Why the run may not write or delete `relative` below `base` now: a folder on its way, or it
// itself, is a link (the patch changes nothing through links); empty when it may.
std::string link_in_the_way(const std::string& base, const std::string& relative);
