// The two folders of a patch run: the game folder (the installation being patched) and the start
// folder (where the patch program was started). Set once by the patch run, read by the tree
// operations. Paths composed from them hold at most PATCH_PATH_MAX characters.
#pragma once

#include <initializer_list>
#include <string>

#include "patchfile/game_layout.h"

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
