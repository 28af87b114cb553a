// The two folders of a patch run: the game folder (the installation being patched) and the start
// folder (where the patch program was started). Set once by the patch run, read by the tree
// operations. Paths composed from them hold at most PATCH_PATH_MAX characters.
#pragma once

#include <initializer_list>
#include <string>

inline constexpr size_t PATCH_PATH_MAX = 259;  // MAX_PATH less its terminator

// The folders a run works in, inside the game folder: the payload unpacked, then each merged
// archive unpacked. Each is deleted whole at the end of a run, and before one begins.
inline constexpr const char* PATCH_WORK_FOLDERS[] = {"__qvrt_uk_patch1.exe", "__menu_common.kwv",
                                                     "__game_common.kwv"};

// Held by the run that works in a game folder, from before its recovery to its end.
inline constexpr const char* RUN_CLAIM_FILE_NAME = "__qvrt_uk_patch1.lck";

// Written and deleted by the space check, which learns from it the room a file really takes on the
// game's disk; one left by a killed run is deleted by the next.
inline constexpr const char* ALLOCATION_PROBE_FILE_NAME = "__qvrt_uk_patch1.tmp";

struct PatchFolders {
    std::string game;
    std::string start;
};

extern PatchFolders g_patch_folders;

// Concatenates `parts` into `out`; false (and `out` unusable) when the result passes
// PATCH_PATH_MAX.
bool compose_path(std::string& out, std::initializer_list<const char*> parts);

// Prints `message` (already visible when the wait begins) and waits for a key.
void ask_for_key(const char* message);
