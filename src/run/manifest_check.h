// The patch run's check of the game against its manifest: whether the game is the old release the
// patch was made for, the new one, or neither.
//
// As the old release: every file and entry the patch replaces or removes is as there, and every
// archive it ships whole holds exactly the old release's entries (an entry added there counts too,
// as the whole archive would replace it). What the patch adds elsewhere may be anything: the copy
// puts it in place. As the new release: every item the patch replaces, removes and adds, and every
// empty folder it adds, is as there, and no entry both releases share is missing from an archive
// shipped whole (a mod of one does not count: nothing is lost when nothing is done).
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
        unreadable,  // `unreadable_name` names the file that could not be read
        damaged,     // `unreadable_name` names the archive one of whose entries could not be read
    } result = as_old;
    // For differs: the items and whole-archive entries as in neither release first, then those
    // already as in the new one, each in the manifest's order. For incomplete: what is not as in
    // the new release. Each by describe_item ("entry x.txt of menu_common.kwv", "folder saves").
    std::vector<std::string> differing;
    std::string unreadable_name;
};

// Checks the game in `game_folder` against `manifest`: files read whole, archive entries through
// the archive reader (only the entries the manifest names, and every entry of an archive shipped
// whole). Uses the archive file table, and leaves it empty.
ManifestCheck check_game_against(const PatchManifest& manifest, const std::string& game_folder);

// The names of `differing` for one line: the first, then up to two more in parentheses, then how
// many others ("a (and also b, c, and 4 more)").
std::string name_the_first_few(const std::vector<std::string>& differing);
