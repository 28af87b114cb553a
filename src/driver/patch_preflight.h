// What a patch run establishes before its first change to the game folder: that the payload reads
// completely and both archives mount (their entries are read completely by the run's unpacking,
// which is undone on the first that is not), that every file the run puts in place can go there,
// and that the disk has room for the worst case. Also the plan of the payload copy that the journal
// records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The folders of the game's editor, which every run makes (relative to the game folder).
inline constexpr const char* EDITOR_FOLDERS[] = {"Editor", "Editor\\maps.src"};

// One step of the payload copy, as the journal records it: a folder or file the run adds ('D',
// 'A'), or a file it moves aside before its replacement is copied ('M', the name as listed).
struct PlannedStep {
    char kind;
    std::string path;  // relative to the game folder
};

struct RunPlan {
    std::vector<PlannedStep> steps;  // folders before what they hold
    std::string archive_names[2];    // "menu_common.kwv" and "game_common.kwv", as listed
    uint64_t payload_size = 0;       // all entries, merge folders included
    uint64_t payload_files = 0;
    uint64_t archive_sizes = 0;  // both archives' entries and what the merges add to them
    uint64_t archive_files = 0;
    uint64_t bytes_needed = 0;
};

// With the game folder current, checks everything and fills `plan`. On a failed check prints
// what failed and what to do, and returns false; nothing was changed. With `verify` false only the
// plan is made (the payload's entries are not read, destinations not opened, space not counted): a
// benchmark's measure of what the checks cost.
bool check_before_patching(RunPlan& plan, bool verify = true);

// The room a run needs at its peak, with the figures of `plan` (the payload unpacked and installed,
// both archives unpacked and their rebuilt copies beside the old ones, a cluster for every file).
uint64_t bytes_needed(const RunPlan& plan);
