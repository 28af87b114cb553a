// What a patch run establishes before its first change to the game folder: that the payload reads
// completely and both archives mount (their entries are read completely by the run's unpacking,
// which is undone on the first that is not), that every file the run puts in place can go there
// (with no name beside it that Windows takes for the same: case_twins.h), that both merges can go
// through (merge_conflicts.h), and that the disk has room, and file slots where it counts them,
// for the worst case. Also the plan of the payload copy that the journal records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "patchfile/patch_manifest.h"

// One step of the payload copy, as the journal records it: a folder or file the run adds ('D',
// 'A'), or a file it moves aside before its replacement is copied ('M', the name as listed).
struct PlannedStep {
    char kind;
    std::string path;  // relative to the game folder
    // A, M: the file the copy puts in place, as the payload names it (relative to its folder):
    // the name it is installed under, also where the game spells the file it replaces otherwise
    // (`path` of an M), which is one name on Windows and which the undo puts back over it.
    std::string source;
};

struct RunPlan {
    // The patch program's manifest; one that describes no release when it carries none.
    PatchManifest manifest;
    std::vector<PlannedStep> steps;  // folders before what they hold
    std::string archive_names[2];    // "menu_common.kwv" and "game_common.kwv", as listed
    // What the run has made at its peak, before its clean-up: the payload unpacked, the old
    // content its deltas draw on joined and the items they rebuild made, all of it installed,
    // both archives unpacked with the merged files, their rebuilt copies beside the old ones, the
    // journal. Every file by its size (a rebuilt archive and the journal by what they may reach),
    // and the folders by their number.
    std::vector<uint64_t> file_sizes;
    uint64_t folders = 0;
};

enum class Preflight {
    proceed,          // every check passed: `plan` is made
    already_patched,  // the patch's manifest finds the game as in the release the patch makes
};

// With the game folder current, checks everything and fills `plan`; a patch program that carries
// a manifest also checks the game against it (every file and entry it replaces as in the old
// release). A failed check is a failure whose message says what failed and what to do, ending
// "Nothing was changed. " (the run prints it after "Check failed: "); nothing was changed, nor for
// `already_patched`. With `verify` false only the plan is made (the payload's entries are not
// read, the manifest not checked, destinations not opened, space not counted): a benchmark's
// measure of what the checks cost.
Expected<Preflight> check_before_patching(RunPlan& plan, bool verify = true);

// The room the run of `plan` needs at its peak on a volume that allocates `cluster_size` bytes at a
// time: every file rounded up to whole clusters, a cluster for every folder, and a margin for what
// a file system keeps for itself as files grow.
uint64_t bytes_needed(const RunPlan& plan, uint64_t cluster_size);
// The files and folders the run of `plan` has made at its peak.
uint64_t file_slots_needed(const RunPlan& plan);
