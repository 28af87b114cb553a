// The patch run's use of the payload's delta stream: the items it rebuilds are made in the payload
// folder, before the run changes anything in the game, where the copy and the merge
// (archive_merge.h) then take them as they take any file of the payload.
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
