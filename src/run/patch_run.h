// The patch run: finds the game, unpacks the payload appended to the patch program, copies it over
// the installation, merges files into the game's two archives, cleans up, and reports every step on
// standard output.
#pragma once

#include "patchfile/patch_program.h"

// Runs the patch once, all or nothing: 0 when it was applied; 1 when it was not, and then the game
// folder is as it was. A journal left by a run that was killed is acted on first (the game put
// back, or the clean-up of a complete run finished). Before its first change the run checks the
// payload, both archives, every destination and the free space, and refuses with what failed and
// what to do; any later failure (a copy, a tool's error, a full disk) undoes every change. Also 1
// without a change: no "lng.kwv" in the game folder, the start folder cannot be read.
int patch_main(int argc, char** argv, char** environment);

// The safety layers of a run, both on unless a benchmark measures what they cost: the checks
// before the run (with them off only the plan of the copy is made), and the journal file (with it
// off the records stay in memory and nothing is flushed, so a failure is still undone but a kill
// is not).
struct PatchSafety {
    bool checks = true;
    bool journal = true;
};
void patch_set_safety(PatchSafety safety);
