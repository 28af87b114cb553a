/*
 * Compares two installed games and sorts the differences into what a patch can carry, what stays
 * in place and what must be refused. plan_patch runs the comparison, checks the old game for the
 * archives the patch run needs, then hands each difference in turn to plan_difference, which fills
 * the plan's lists. Changed or added files and entries that pass get no list of their own: they
 * stay in the plan's differences, from which the manifest is made. print_plan and stage_payload
 * come later, once that manifest and its delta stream exist, and take both the plan and the
 * manifest.
 */
#include "author/payload_plan.h"

#include <cstdio>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/unpack.h"
#include "author/release_comparison.h"
#include "files/folder_tree.h"
#include "format/archive_format.h"
#include "patchfile/game_layout.h"
#include "patchfile/payload_names.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace {

// Only the listed path goes through entry_key, so `name` must already be in that form to match. A
// folder of that name does not count.
bool game_has(const std::vector<TreeEntry>& entries, const char* name) {
    for (const TreeEntry& entry : entries)
        if (!entry.is_folder && entry_key(entry.path) == name) return true;
    return false;
}

// Starts with its own colon because callers append it straight to the name of the file or folder;
// each text copy_refusal returns brings its own separator.
constexpr const char* PASSES_OVER_MERGE_FOLDERS =
    ": the patch run's copy passes over folders named _menu_common.kwv and _game_common.kwv";

// Why a file or empty folder of the new game cannot go into the payload, as the words that follow
// its name; empty when it can.
std::string copy_refusal(const GameDifference& difference, bool is_folder) {
    if (lies_in_merge_folder(difference.path)) return PASSES_OVER_MERGE_FOLDERS;
    // A file of exactly ARCHIVE_MAX_ENTRY_SIZE bytes still passes. Folders have no contents to
    // measure, so they skip this test.
    if (!is_folder && difference.size > ARCHIVE_MAX_ENTRY_SIZE)
        return " is too large: " + std::to_string(difference.size) +
               " bytes, and an archive entry holds at most " +
               std::to_string(ARCHIVE_MAX_ENTRY_SIZE);
    const std::string problem = payload_name_problem(difference.path, is_folder);
    return problem.empty() ? "" : " " + problem;
}

// 124718630 as "124,718,630".
std::string grouped(uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (size_t at = 0; at < digits.size(); ++at) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: in 1234567 that is at positions 1 (six left) and 4 (three left), giving
        // 1,234,567. Without the test for position 0, a nine-digit number would start with a
        // comma.
        if (at > 0 && (digits.size() - at) % 3 == 0) text += ',';
        text += digits[at];
    }
    return text;
}

// "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
    std::string text;
    // The first part is tested before the last, so a single part comes out bare, without " and ".
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Adds at most one refusal, kept item or folder to `plan` for one difference. A difference that
// adds nothing here is either expressible as it stands or already refused by plan_patch.
void plan_difference(const GameDifference& difference, const std::string& old_game,
                     const std::string& new_game, bool keep_removed, PayloadPlan& plan) {
    const bool is_new = difference.kind == GameDifference::file_added ||
                        difference.kind == GameDifference::entry_added;
    switch (difference.kind) {
        case GameDifference::file_added:
        case GameDifference::file_changed:
            if (is_merged_archive(difference.path)) return;  // refused as missing from the old game
            if (const std::string refusal = copy_refusal(difference, false); !refusal.empty())
                plan.refusals.push_back(std::string(is_new ? "new" : "changed") + " file " +
                                        difference.path + refusal);
            return;
        case GameDifference::file_removed:
            // Tested ahead of `keep_removed`, so a missing language archive is refused even when
            // removals are to be kept.
            if (entry_key(difference.path) == LANGUAGE_ARCHIVE)
                plan.refusals.push_back("deleted file lng.kwv: the patch run needs it");
            else if (keep_removed)
                plan.kept.push_back({difference.path, difference.size, false});
            else
                plan.refusals.push_back("deleted file " + difference.path +
                                        ": the patch run deletes nothing");
            return;
        case GameDifference::folder_added:
            if (const std::string refusal = copy_refusal(difference, true); !refusal.empty())
                plan.refusals.push_back("new folder " + difference.path + refusal);
            else
                plan.folders.push_back(difference.path);
            return;
        case GameDifference::folder_removed:
            if (keep_removed)
                plan.kept.push_back({difference.path, 0, true});
            else
                plan.refusals.push_back("deleted folder " + difference.path +
                                        ": the patch run deletes nothing");
            return;
        // The name checked is the entry's own, not the path of the archive that holds it.
        case GameDifference::entry_added:
        case GameDifference::entry_changed:
            // The merge writes it as a file in the unpacked archive.
            if (const std::string problem = payload_name_problem(difference.entry, false);
                !problem.empty())
                plan.refusals.push_back(std::string(is_new ? "new" : "changed") + " entry " +
                                        difference.entry + " of " + difference.path + " " +
                                        problem);
            return;
        // Nothing to refuse: the merge can leave an entry out, unlike the copy, which deletes no
        // file. print_plan lists these from the manifest.
        case GameDifference::entry_removed:
            return;
        case GameDifference::unreadable:
            plan.refusals.push_back(difference.reason);
            return;
        // Both game names are passed because the twins may be in either game; the difference's
        // in_older picks the one to name.
        case GameDifference::twin_names:
            plan.refusals.push_back(describe_twins(difference, old_game, new_game));
            return;
    }
}

}  // namespace

// Compares whole path components, so a file merely containing a merge folder's name in a longer
// name does not match.
bool lies_in_merge_folder(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !os::is_path_separator(path[end])) ++end;
        const std::string part = path.substr(start, end - start);
        for (const char* folder : MERGE_FOLDERS)
            if (os::same_name_ignoring_case(part.c_str(), folder)) return true;
        // Steps past the separator. After the last component this is one more than the path's
        // size, which ends the loop; a path ending in a separator gives one last empty component.
        start = end + 1;
    }
    return false;
}

// Removed files and folders do not count, whether kept or refused, since the patch run deletes
// neither. A removed archive entry does count, and so do unreadable files and twin names.
bool PayloadPlan::is_empty() const {
    for (const GameDifference& difference : differences)
        if (difference.kind != GameDifference::file_removed &&
            difference.kind != GameDifference::folder_removed)
            return false;
    return true;
}

Expected<PayloadPlan> plan_patch(const std::string& old_game, const std::string& new_game,
                                 bool keep_removed) {
    PayloadPlan plan;
    const Expected<std::vector<TreeEntry>> old_listed = list_tree(old_game);
    if (!old_listed) return old_listed.status();
    const std::vector<TreeEntry>& old_files = *old_listed;
    Expected<std::vector<GameDifference>> compared = compare_games(old_game, new_game, {});
    if (!compared) return compared.status();
    plan.differences = std::move(*compared);
    // The patch run starts only where "lng.kwv" is and merges into archives that must be there.
    if (!game_has(old_files, LANGUAGE_ARCHIVE))
        plan.refusals.push_back(old_game + " has no lng.kwv: the patch run needs it");
    // This also covers a merged archive that only the new game has, which plan_difference passes
    // over in silence; without this loop it would go unrefused.
    for (const char* archive : MERGED_ARCHIVES)
        if (!game_has(old_files, archive))
            plan.refusals.push_back(old_game + " has no " + archive +
                                    ": the patch run merges into it");
    for (const GameDifference& difference : plan.differences)
        plan_difference(difference, old_game, new_game, keep_removed, plan);
    return plan;
}

void print_plan(const PayloadPlan& plan, const PatchManifest& manifest) {
    size_t from_old = 0;
    uint64_t new_bytes = 0;
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        const ManifestItem& item = manifest.items[target.item];
        // A target that draws on no old data is carried whole. Each target's item must have a
        // new_release, as its size is read below.
        const bool delta = !target.draws_on.empty();
        from_old += delta ? 1 : 0;
        new_bytes += item.new_release->size;
        std::printf("%-8s%s (%s bytes for %s)\n", delta ? "delta" : "whole",
                    item_path(item).c_str(), grouped(target.delta_size).c_str(),
                    grouped(item.new_release->size).c_str());
    }
    size_t removed = 0, left = 0;
    for (const ManifestItem& item : manifest.items)
        if (item.source_only) {
            std::printf("%-8s%s (%s bytes, left as it stands)\n", "source", item_path(item).c_str(),
                        grouped(item.old_release->size).c_str());
            ++left;
        }
    // Only archive entries are listed as removed; an item without an entry name is a file, which
    // the run does not delete.
    for (const ManifestItem& item : manifest.items)
        if (!item.entry.empty() && !item.new_release) {
            std::printf("%-8s%s\n", "remove", item_path(item).c_str());
            ++removed;
        }
    for (const std::string& folder : plan.folders)
        std::printf("copy   %-8s %s (empty folder)\n", "new", folder.c_str());
    for (const PayloadPlan::Kept& kept : plan.kept) {
        const std::string what =
            kept.is_folder ? std::string("empty folder") : std::to_string(kept.size) + " bytes";
        std::printf("keep   %-8s %s (%s): the patch run deletes nothing\n", "removed",
                    kept.path.c_str(), what.c_str());
    }
    const size_t targets = manifest.deltas.targets.size();
    // The first part is there even with no targets, so the summary is never blank. With 3 deltas
    // among 5 targets it begins "3 items from deltas and 2 whole".
    std::vector<std::string> parts = {
        counted(from_old, "item", "items") + " from deltas and " +
        std::to_string(targets - from_old) + " whole (a stream of " +
        grouped(manifest.deltas.size) + " bytes for " + grouped(new_bytes) + ")"};
    if (!plan.folders.empty())
        parts.push_back(counted(plan.folders.size(), "empty folder", "empty folders"));
    if (removed != 0) parts.push_back(counted(removed, "entry", "entries") + " removed");
    if (left != 0) parts.push_back(counted(left, "source", "sources") + " left in place");
    std::printf("payload: %s\n", listed(parts).c_str());
}

Status stage_payload(const PayloadPlan& plan, const PatchManifest& manifest,
                     const std::string& stream_path, const std::string& payload) {
    for (const std::string& folder : plan.folders) {
        const std::string target = payload + "\\" + folder;
        // The trailing separator makes the target itself one of the parents to create, not just
        // the folders above it.
        make_parent_folders(target + "\\");
        // Listed to prove it is there: making folders says nothing of its own.
        if (!list_tree(target))
            return Status::failure("could not make the folder " + folder + " in the payload");
    }
    // With no deltas in the manifest, `stream_path` is not touched and the payload holds just the
    // empty folders.
    if (!manifest.deltas.empty() &&
        !os::copy_file(stream_path.c_str(), (payload + "\\" + DELTA_STREAM_NAME).c_str()))
        return Status::failure("could not copy the delta stream into the payload");
    return Status();
}
