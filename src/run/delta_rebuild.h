// The patch run's use of the payload's delta stream: the items it rebuilds are made in the payload
// folder, before the run changes anything in the game, where the copy and the merge then take them
// as they take any file of the payload; and the merge puts the rebuilt entries that lie in folders
// into the unpacked archive, and takes out the entries the patch removes.
#pragma once

#include <string>

#include "base/status.h"
#include "patchfile/patch_manifest.h"

// Where the run makes the item the stream rebuilds, relative to the payload folder, spelt as the
// manifest spells it (the new release's names, which the item keeps where it is installed or
// merged) and with "\" between parts: a file at its own path, an entry of a merged archive in that
// archive's merge folder ("_game_common.kwv\Maps\A.txt").
std::string rebuilt_path(const ManifestItem& item);

// Rebuilds every item of `manifest`'s delta stream into the payload folder `payload` (the stream
// lies at its top, as DELTA_STREAM_NAME). The old content the stream draws on is first joined from
// the game folder `game` into DELTA_SOURCE_NAME beside the stream, each item checked against the
// old release as it is read; each item rebuilt is checked against the new release before the next
// one begins; the stream and the joined source are deleted at the end. Nothing outside `payload`
// is written, and nothing through a link: a source file, or a rebuilt item's place, on a link is a
// failure. A failure names the item: "entry a.txt of game_common.kwv is not as the patch
// expects", "the delta for maps\a.txt does not rebuild it (...)".
Status rebuild_from_deltas(const PatchManifest& manifest, const std::string& game,
                           const std::string& payload);

// Deletes from `work_folder` (relative to the game folder, ending in "\"), the archive `archive`
// unpacked, each entry of it that the patch removes, and the folders that leaves empty: before the
// merge puts the new entries there, one of which may take such a name. False when one that is
// there cannot be deleted, or lies on a link.
bool remove_entries(const PatchManifest& manifest, const char* archive,
                    const std::string& work_folder);

// With the game folder current: copies each rebuilt entry of `archive` whose name lies in a folder
// from the payload folder `payload` (relative to the game folder) into `work_folder` (its
// top-level entries are merged as any payload file), printing the copy's messages; each takes the
// manifest's spelling of its name (in a folder the unpacked archive has already, that folder's).
// False when a copy fails or its destination lies on a link.
bool place_rebuilt_entries(const PatchManifest& manifest, const char* archive,
                           const std::string& payload, const std::string& work_folder);
