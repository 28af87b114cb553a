// The patch program as the run, its assembly and the inspection tools know it: its file name, where
// it finds the game, and (patch_layout.h) where its payload begins and each part of its file lies.
#pragma once

#include "patchfile/patch_layout.h"

// Where the patch run finds the game: this value of this key under HKEY_LOCAL_MACHINE, with "\Run"
// appended.
inline constexpr const char* PATCH_REGISTRY_KEY = "SOFTWARE\\Ostrevan\\Kellmarsh Front\\English";
inline constexpr const char* PATCH_REGISTRY_VALUE = "target folder";
// The patch program's own file name, looked for in the start folder.
inline constexpr const char* PATCH_PROGRAM_NAME = "qvrt_uk_patch1.exe";
