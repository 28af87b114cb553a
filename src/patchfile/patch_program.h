// The patch program as the run, its assembly and the inspection tools know it: its file name, where
// its payload begins, where it finds the game, and the folders every run makes.
#pragma once

#include <cstdint>

// Where the payload archive begins in the patch program: the program image is padded to this.
inline constexpr int32_t PAYLOAD_OFFSET = 1114112;
// Where the patch run finds the game: this value of this key under HKEY_LOCAL_MACHINE, with "\Run"
// appended.
inline constexpr const char* PATCH_REGISTRY_KEY = "SOFTWARE\\Ostrevan\\Kellmarsh Front\\English";
inline constexpr const char* PATCH_REGISTRY_VALUE = "target folder";
// The patch program's own file name, looked for in the start folder.
inline constexpr const char* PATCH_PROGRAM_NAME = "qvrt_uk_patch1.exe";
