// The patch run's check of the game against its manifest: whether the game is the old release the
// patch was made for, the new one, or neither.
//
// As the old release: every file and entry the patch replaces or removes is as there, and so is
// every one it leaves as it stands but draws on (source-only items): together, all the old content
// its deltas draw on. What the patch adds may be anything: the copy puts it in place. Entries and
// files the patch does not name are not looked at: a mod of one survives.
// As the new release: every item the patch replaces, removes and adds, and every empty folder it
// adds, is as there; what it only draws on may then be anything.
#pragma once

#include <string>
#include <vector>

#include "patchfile/patch_manifest.h"

struct ManifestCheck {
    enum Result {
        as_old,      // the release the patch is for (also for a manifest that describes none)
        as_new,      // the patched release: nothing to do
        incomplete,  // what the patch replaces and removes is as patched, but `differing` names
                     // what it adds that is not
        differs,     // anything else; `differing` names what is not as in the old release
        // As the old release in all the patch changes, but `differing` names what it only draws
        // on that is not as there (a player's mod of it, most likely).
        source_differs,
        unreadable,  // `unreadable_name` names the file that could not be read
        damaged,     // `unreadable_name` names the archive one of whose entries could not be read
    } result = as_old;
    // For differs: the items as in neither release first, then those already as in the new one,
    // each in the manifest's order. For incomplete: what is not as in
    // the new release. Each by describe_item ("entry x.txt of menu_common.kwv", "folder saves").
    std::vector<std::string> differing;
    std::string unreadable_name;
};

// Checks the game in `game_folder` against `manifest`: files read whole, archive entries through
// the archive reader (only the entries the manifest names). Uses the archive file table, and
// leaves it empty.
ManifestCheck check_game_against(const PatchManifest& manifest, const std::string& game_folder);

// The names of `differing` for one line: the first, then up to two more in parentheses, then how
// many others ("a (and also b, c, and 4 more)").
std::string name_the_first_few(const std::vector<std::string>& differing);
