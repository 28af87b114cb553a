// The payload's delta stream: every file and merged-archive entry the new release changes or adds,
// rebuilt by one VCDIFF delta from the old content of what the patch replaces and removes.
//
// Each item takes windows of its own, coded against the old content or without it, whichever
// deflates smaller (an item whose windows copy nothing from the old content is carried whole).
// Old content the chosen windows never copy from is left out of the source, so that the run
// checks and reads only what it needs; the stream is then coded again against what is left.
#pragma once

#include <string>

#include "base/status.h"
#include "patchfile/patch_manifest.h"

// Writes the stream that rebuilds the items of `manifest` that have a new release to
// `stream_path`, and records it in `manifest.deltas` (left empty, and nothing written, when no
// item has one). Joins the old and the new content in files of the folder `scratch`. A failure
// names the item or file that could not be read or written, or a stream or source past what the
// format holds.
Status build_delta_stream(PatchManifest& manifest, const std::string& old_game,
                          const std::string& new_game, const std::string& scratch,
                          const std::string& stream_path);
