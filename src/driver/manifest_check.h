// The patch run's check of the game against its manifest: whether every file and entry the patch
// replaces or removes is as in the old release it was made for, as in the new one, or neither.
#pragma once

#include <string>
#include <vector>

#include "driver/patch_manifest.h"

struct ManifestCheck {
    enum Result {
        as_old,      // every item as in the old release (also when the manifest lists none)
        as_new,      // every item as in the new release: the game is patched already
        differs,     // anything else; `differing` names the items
        unreadable,  // `unreadable_name` names the file that could not be read
        damaged,     // `unreadable_name` names the archive one of whose entries could not be read
    } result = as_old;
    // Items not as in the old release, by describe_item: those that are as in neither release
    // first, then those already as in the new one, each in the manifest's order.
    std::vector<std::string> differing;
    std::string unreadable_name;
};

// Checks the game in `game_folder` against `manifest`: files read whole, archive entries through
// the archive reader (only the entries the manifest names are read). Uses the archive file table,
// and leaves it empty.
ManifestCheck check_game_against(const PatchManifest& manifest, const std::string& game_folder);

// The names of `differing` for one line: the first, then up to two more in parentheses, then how
// many others ("a (and also b, c, and 4 more)").
std::string name_the_first_few(const std::vector<std::string>& differing);
