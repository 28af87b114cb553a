// The content of a patch's items as a game folder holds it, joined into one file: a file's bytes
// read from the file, an entry's read through the archive reader from its archive at the game's
// top (the entries that follow of one archive read together, on every processor). Each item's content is checked against a fingerprint as it is read. mkpatch joins the old
// content a delta stream draws on and the new content it rebuilds; the patch run joins the old
// content again, in the game it patches, for the decoder to read by position.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "patchfile/patch_manifest.h"

struct JoinedItem {
    const ManifestItem* item;
    Fingerprint expected;  // what its content must be
};

// Writes to `output` (created or truncated) the content of each of `items` in the game folder
// `game`, in order; entries of one archive are best kept together, as each change of archive
// opens it again. A failure names the item that is missing, cannot be read or is not as
// expected ("entry a.txt of game_common.kwv is not as the patch expects"), or the output that
// cannot be written. Uses the archive file table, and leaves it empty.
Status join_item_contents(const std::string& game, const std::vector<JoinedItem>& items,
                          const std::string& output);

// The order in which items are best joined: files first, then the entries of each merged archive
// in MERGED_ARCHIVES' order. Stable within each group.
std::vector<size_t> joining_order(const std::vector<const ManifestItem*>& items);
