// What the merge of a game archive would meet only after the run's first change, found before it.
// The merge unpacks the archive into its work folder, takes out the entries the patch removes,
// copies in the payload's merge-folder files and the entries the deltas rebuild, and packs the
// folder again with the builder: an entry of the archive (a player's too) in a folder where the
// patch puts a file, or a file where it puts a folder, stops a copy; a path the extractor or the
// builder cannot hold, and more entries or names than an archive holds, stop the unpacking or the
// packing.
#pragma once

#include "archive/archive_check.h"
#include "base/status.h"
#include "patchfile/patch_manifest.h"

// With the game folder set (g_patch_folders.game): checks the merge of each merged archive, whose
// entries as the merge unpacks them are `unpacked[i]` (in MERGED_ARCHIVES' order), with the
// payload `payload` and the manifest `manifest`. The refusal names the entry (or the archive, for
// a count) and the cause, and ends "Nothing was changed. "; success when every merge can go
// through.
Status check_merge_conflicts(const ArchiveListing& payload, const ArchiveListing* const unpacked[2],
                             const PatchManifest& manifest);
