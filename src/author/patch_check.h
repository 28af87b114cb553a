// Proving a patch program before it ships: it runs on a scratch copy of the old game, and the
// result is compared with the new game.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

// Verifies a signed patch program's signature first (signing/signature_check.h): one that fails is
// not run. Then copies `old_game` into a scratch folder, puts `patch` there under the patch
// program's name and runs it there (the start folder is the game folder, as without a registry
// entry), then compares the result with `new_game`: every file byte for byte, every empty folder by
// its name, the two merged archives by their entries and contents (what every run leaves, the
// editor's folders included, is no difference). The files and empty folders named in `kept`
// (relative to the game folder) and those `patch`'s manifest keeps, which `new_game` lacks, must
// stay as in `old_game`. Prints its steps and each difference on standard output as it goes, and
// the patch program's last lines when it fails. Success when the patched copy matches `new_game`;
// a failure saying so when it does not (how many differences), when the patch program fails (its
// status) or its manifest is damaged, and when the check cannot be made (among others: a registry
// entry for the game exists, which the patch program would follow instead of the scratch copy, or
// the patch's signature fails its check).
Status check_patch(const std::string& old_game, const std::string& new_game,
                   const std::string& patch, const std::vector<std::string>& kept = {});
