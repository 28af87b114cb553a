// Two game folders compared as the patch run changes them: every file byte for byte, every folder
// that holds nothing by its name, except the two archives the run merges into, which are compared
// by their entries (their bytes differ whenever they were packed with other switches). The plan of
// a patch reads what must change from it; the check reads what a patch left wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

struct GameDifference {
    enum Kind {
        file_added,      // only in the newer folder
        file_removed,    // only in the older folder
        file_changed,    // other bytes
        folder_added,    // an empty folder only in the newer folder (one that holds something
                         // comes with what it holds)
        folder_removed,  // an empty folder only in the older folder
        entry_added,     // `entry` only in the newer folder's `path` archive
        entry_removed,   // only in the older one's
        entry_changed,   // other content
        unreadable,      // `path` cannot be read in one of the folders; `reason` says why
        twin_names,      // `path` and `twin` name one file or folder on Windows (in a merged
                         // archive `path`: its entries `entry` and `twin`); `in_older` says where
    } kind;
    std::string path;   // relative to the game folder, as the newer folder names it when it has it
    std::string entry;  // the entry's name, for the entry kinds
    uint64_t size;      // of the file or entry in the newer folder (the older one when removed)
    std::string reason;
    std::string twin = {};  // twin_names: the name listed after `path` (or `entry`)
    bool in_older = false;  // twin_names: found in the older folder
};

// Compares the folder `older` with `newer`; names compare with "\" and "/" alike, files and
// folders by Windows' case rule (windows_name_key: a name that differs only in case is the same
// file, replaced when its content changed), entries of the merged archives by their readers'
// (entry_key: ASCII letters). Names that differ only in case in
// one folder (or one merged archive) of either side are reported as twin_names, and the first
// listed of them stands for both in the rest of the comparison. Paths (files or folders, relative
// to the game folder) named in `ignored_in_older` are left out of `older` when `newer` has nothing
// of that name. The differences (none when the two match); a failure naming the folder that
// cannot be listed. A file that cannot be read is no failure: it is an `unreadable` difference.
Expected<std::vector<GameDifference>> compare_games(
    const std::string& older, const std::string& newer,
    const std::vector<std::string>& ignored_in_older);

// A twin_names difference as a sentence (no full stop), the two folders called `older_name` and
// `newer_name`.
std::string describe_twins(const GameDifference& twins, const std::string& older_name,
                           const std::string& newer_name);

// Whether `path` (relative to the game folder) is one of MERGED_ARCHIVES.
bool is_merged_archive(const std::string& path);
