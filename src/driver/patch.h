// The patch run: finds the game, unpacks the payload appended to the patch program, copies it over
// the installation, merges files into the game's two archives, cleans up, and reports every step on
// standard output.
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

// Runs the patch once: 0 when it was applied; 1 when it was not (no "lng.kwv" in the game folder,
// the start folder cannot be read, a merge folder that cannot be listed). The archive tools it
// calls end the process with exit status 1 on their fatal errors (a missing patch program or game
// archive, an unwritable file).
int patch_main(int argc, char** argv, char** environment);
