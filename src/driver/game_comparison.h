// Two game folders compared as the patch run changes them: every file byte for byte, except the
// two archives the run merges into, which are compared by their entries (their bytes differ
// whenever they were packed with other switches). The plan of a patch reads what must change
// from it; the check reads what a patch left wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The archives the patch run unpacks, merges payload files into and packs again.
inline constexpr const char* MERGED_ARCHIVES[] = {"menu_common.kwv", "game_common.kwv"};

struct GameDifference {
    enum Kind {
        file_added,     // only in the newer folder
        file_removed,   // only in the older folder
        file_changed,   // other bytes
        entry_added,    // `entry` only in the newer folder's `path` archive
        entry_removed,  // only in the older one's
        entry_changed,  // other content
        unreadable,     // `path` cannot be read in one of the folders; `reason` says why
    } kind;
    std::string path;   // relative to the game folder, as the newer folder names it when it has it
    std::string entry;  // the entry's name, for the entry kinds
    uint32_t size;      // of the file or entry in the newer folder (the older one when removed)
    std::string reason;
};

// Compares the folder `older` with `newer`; names compare without regard to ASCII case and with
// "\" and "/" alike, as Windows and the archives compare them. Top-level files named in
// `ignored_in_older` are left out when `newer` has no file of that name. False, with the folder
// named in `failed`, when a folder cannot be listed.
bool compare_games(const std::string& older, const std::string& newer,
                   const std::vector<std::string>& ignored_in_older,
                   std::vector<GameDifference>& differences, std::string& failed);

// Whether `path` (relative to the game folder) is one of MERGED_ARCHIVES.
bool is_merged_archive(const std::string& path);
