// The plan of a patch made from two installed versions of the game: what the payload carries,
// or the list of every difference the patch run cannot express.
//
// The payload's layout, as the patch run reads it: empty folders at its top (with their folders)
// are copied over the game folder; the delta stream (DELTA_STREAM_NAME, see delta_stream.h)
// rebuilds every file the new release changes or adds, which the run's copy then puts in place,
// and every entry of the two merged archives it changes or adds, at any depth of their folders,
// which the run's merge puts into the unpacked archive before it packs it again, with the entries
// the new release removes taken out. Entries the patch does not name stay as the game has them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "author/release_comparison.h"
#include "base/status.h"
#include "patchfile/patch_manifest.h"

struct PayloadPlan {
    // A file or empty folder of the old game that the new one lacks, which the patch leaves in
    // place (the patch run deletes no file).
    struct Kept {
        std::string path;  // relative to the game folder
        uint64_t size;     // 0 for a folder
        bool is_folder;
    };
    std::vector<std::string> folders;  // empty folders new to the game, relative to it
    std::vector<Kept> kept;  // only when asked to keep what the new game removed
    // Each difference the patch run cannot express (it deletes no file, needs "lng.kwv" and the
    // two archives in the old game, and works where Windows cannot hold two names that differ
    // only in case), one sentence each.
    std::vector<std::string> refusals;
    // The comparison of the two games the plan was made from: the manifest's items come from it.
    std::vector<GameDifference> differences;

    // Whether the patch would change nothing: no file or entry changed, added or removed, and no
    // empty folder added.
    bool is_empty() const;
};

// The plan made by comparing `old_game` with `new_game`. Files and empty folders the new game
// removed are refusals, or with `keep_removed` kept. Refusals are no failure here: the plan lists
// them. A failure names the game folder that cannot be listed or the file whose size cannot be
// read.
Expected<PayloadPlan> plan_patch(const std::string& old_game, const std::string& new_game,
                                 bool keep_removed = false);

// Whether `path` is or lies in a folder named like a merge folder, at any depth and in any case:
// the patch run's copy passes over such folders and files, and works in them.
bool lies_in_merge_folder(const std::string& path);

// The plan on standard output, with the manifest made from it (its delta stream built): one line
// per item the stream rebuilds, as a delta or whole, with the stream's bytes for it and its size;
// per file or entry it leaves as it stands and draws on, per entry removed, per empty folder
// copied and per removal kept; then the payload.
void print_plan(const PayloadPlan& plan, const PatchManifest& manifest);

// Fills the empty folder `payload` as the plan says, with the delta stream of `stream_path` when
// the manifest has one. Success, or a failure naming what could not be written.
Status stage_payload(const PayloadPlan& plan, const PatchManifest& manifest,
                     const std::string& stream_path, const std::string& payload);
