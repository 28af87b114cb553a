// The plan of a patch made from two installed versions of the game: which files the payload
// carries to the game folder, which entries it merges into the game's two archives and which of
// those archives it carries whole, or the list of every difference the patch run cannot express.
//
// The payload's layout, as the patch run reads it: files and empty folders at its top (with their
// folders) are copied over the game folder; the top-level files of the folders "_menu_common.kwv"
// and "_game_common.kwv" replace or join the entries of the archives of those names. An archive
// whose changes the merge cannot carry (an entry in a folder changed, added or removed, a
// top-level entry removed) lies whole at the payload's top: the copy puts it over the old one and
// the merge unpacks and rebuilds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "author/release_comparison.h"
#include "base/status.h"

struct PayloadPlan {
    struct Copy {
        std::string path;  // relative to the game folder
        uint64_t size;
        bool is_new;
    };
    struct Merge {
        std::string archive;  // one of MERGED_ARCHIVES
        std::string source;   // the archive's file, relative to the new game folder
        std::string entry;
        uint64_t size;
        bool is_new;
    };
    // A merged archive the payload carries whole, under the game's lower-case name.
    struct Shipped {
        std::string archive;  // one of MERGED_ARCHIVES
        std::string source;   // the archive's file, relative to the new game folder
        uint64_t size;
        std::string reason;  // the first change found that the merge cannot carry
    };
    // A file or empty folder of the old game that the new one lacks, which the patch leaves in
    // place (the patch run deletes nothing).
    struct Kept {
        std::string path;  // relative to the game folder
        uint64_t size;     // 0 for a folder
        bool is_folder;
    };
    std::vector<Copy> copies;
    std::vector<std::string> folders;  // empty folders new to the game, relative to it
    std::vector<Merge> merges;         // none for an archive that ships whole
    std::vector<Shipped> shipped;
    std::vector<Kept> kept;  // only when asked to keep what the new game removed
    // Each difference the patch run cannot express (it deletes nothing, needs "lng.kwv" and the
    // two archives in the old game, and works where Windows cannot hold two names that differ
    // only in case), one sentence each.
    std::vector<std::string> refusals;
    // The comparison of the two games the plan was made from.
    std::vector<GameDifference> differences;

    bool is_empty() const {
        return copies.empty() && folders.empty() && merges.empty() && shipped.empty();
    }
    // What the payload holds before compression.
    uint64_t payload_bytes() const;
};

// The plan made by comparing `old_game` with `new_game`. Files and empty folders the new game
// removed are refusals, or with `keep_removed` kept. Refusals are no failure here: the plan lists
// them. A failure names the game folder that cannot be listed or the file whose size cannot be
// read.
Expected<PayloadPlan> plan_patch(const std::string& old_game, const std::string& new_game,
                                 bool keep_removed = false);

// The plan on standard output: one line per file and empty folder copied, per archive shipped
// whole, per entry merged and per removal kept, then the payload.
void print_plan(const PayloadPlan& plan);

// Fills the empty folder `payload` as the plan says, from `new_game`. Success, or a failure naming
// the folder, file or entry that could not be read or written.
Status stage_payload(const PayloadPlan& plan, const std::string& new_game,
                     const std::string& payload);
