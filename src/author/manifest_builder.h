// The manifest of a patch made from two installed releases of the game, read from the comparison
// the patch's plan was made from.
#pragma once

#include <string>

#include "author/payload_plan.h"
#include "base/status.h"
#include "patchfile/patch_manifest.h"

// The manifest, labelled `label`, made from the plan's comparison of `old_game` with `new_game`:
// every changed, added or removed file and entry of a merged archive, with its size and CRC-32 in
// the releases that have it; every empty folder added; and the removals the plan keeps. Its delta
// stream is left empty (delta_stream.h builds it), and `signer` too: signing sets it. A failure names the file or archive that could not be read, or the entry it
// lacks.
Expected<PatchManifest> build_manifest(const PayloadPlan& plan, const std::string& old_game,
                                       const std::string& new_game, const std::string& label);

// The label a patch carries when its author names none: "OLD to NEW", by the folders' own names.
std::string default_label(const std::string& old_game, const std::string& new_game);
