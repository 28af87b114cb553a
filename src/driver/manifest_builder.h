// The manifest of a patch made from two installed releases of the game, read from the comparison
// the patch's plan was made from.
#pragma once

#include <string>
#include <vector>

#include "driver/game_comparison.h"
#include "driver/patch_manifest.h"

// Fills `manifest` from `differences` (compare_games of `old_game` with `new_game`): every changed
// file, and every changed or removed entry of a merged archive, with its size and CRC-32 in both
// releases; the removed files named in `kept_removals` (any case) as kept. Added files and entries
// are left out: the run puts them in place whatever it finds. False, with what could not be read
// named in `error`.
bool build_manifest(const std::vector<GameDifference>& differences,
                    const std::vector<std::string>& kept_removals, const std::string& old_game,
                    const std::string& new_game, const std::string& label, PatchManifest& manifest,
                    std::string& error);

// The label a patch carries when its author names none: "OLD to NEW", by the folders' own names.
std::string default_label(const std::string& old_game, const std::string& new_game);
