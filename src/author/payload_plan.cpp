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

// The payload folder whose top-level files are merged into `archive` ("_" + its name).
std::string merge_folder(const std::string& archive) {
    return "_" + entry_key(archive);
}

bool has_folder(const std::string& name) {
    for (char c : name)
        if (os::is_path_separator(c)) return true;
    return false;
}

// The patch run's copy passes over folders and files named like a merge folder, at any depth and
// in this exact case.
bool lies_in_merge_folder(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !os::is_path_separator(path[end])) ++end;
        const std::string part = path.substr(start, end - start);
        for (const char* archive : MERGED_ARCHIVES)
            if (part == "_" + std::string(archive)) return true;
        start = end + 1;
    }
    return false;
}

bool game_has(const std::vector<TreeEntry>& entries, const char* name) {
    for (const TreeEntry& entry : entries)
        if (!entry.is_folder && entry_key(entry.path) == name) return true;
    return false;
}

constexpr const char* PASSES_OVER_MERGE_FOLDERS =
    ": the patch run's copy passes over folders named _menu_common.kwv and _game_common.kwv";

// Why a file or empty folder of the new game cannot go into the payload, as the words that follow
// its name; empty when it can.
std::string copy_refusal(const GameDifference& difference, bool is_folder) {
    if (lies_in_merge_folder(difference.path)) return PASSES_OVER_MERGE_FOLDERS;
    if (!is_folder && difference.size > ARCHIVE_MAX_ENTRY_SIZE)
        return " is too large: " + std::to_string(difference.size) +
               " bytes, and an archive entry holds at most " +
               std::to_string(ARCHIVE_MAX_ENTRY_SIZE);
    const std::string problem = payload_name_problem(difference.path, is_folder);
    return problem.empty() ? "" : " " + problem;
}

// The archive of `difference` ships whole; the first reason given for it is the one kept.
void ship_whole(const GameDifference& difference, const std::string& reason, PayloadPlan& plan) {
    const std::string archive = entry_key(difference.path);
    for (const PayloadPlan::Shipped& shipped : plan.shipped)
        if (shipped.archive == archive) return;
    plan.shipped.push_back({archive, difference.path, 0, reason});
}

bool is_shipped(const PayloadPlan& plan, const std::string& archive) {
    for (const PayloadPlan::Shipped& shipped : plan.shipped)
        if (shipped.archive == archive) return true;
    return false;
}

// The size of a file read from the file itself (a difference in an archive gives its entry's).
bool whole_size(const std::string& path, uint64_t& size) {
    std::FILE* file = os::open_buffered(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool known = os::buffered_file_size(file, size);
    std::fclose(file);
    return known;
}

// 124718630 as "124,718,630".
std::string grouped(uint64_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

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
            else
                plan.copies.push_back({difference.path, difference.size, is_new});
            return;
        case GameDifference::file_removed:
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
        case GameDifference::entry_added:
        case GameDifference::entry_changed:
            // The merge takes top-level files only.
            if (has_folder(difference.entry))
                ship_whole(difference, "entry " + difference.entry + " is in a folder", plan);
            else
                plan.merges.push_back({entry_key(difference.path), difference.path,
                                       difference.entry, difference.size, is_new});
            return;
        case GameDifference::entry_removed:
            // The merge only adds and replaces.
            ship_whole(difference, "entry " + difference.entry + " was removed", plan);
            return;
        case GameDifference::unreadable:
            plan.refusals.push_back(difference.reason);
            return;
        case GameDifference::twin_names:
            plan.refusals.push_back(describe_twins(difference, old_game, new_game));
            return;
    }
}

}  // namespace

uint64_t PayloadPlan::payload_bytes() const {
    uint64_t total = 0;
    for (const Copy& copy : copies) total += copy.size;
    for (const Merge& merge : merges) total += merge.size;
    for (const Shipped& archive : shipped) total += archive.size;
    return total;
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
    const std::vector<GameDifference>& differences = plan.differences;
    // The patch run starts only where "lng.kwv" is and merges into archives that must be there.
    if (!game_has(old_files, LANGUAGE_ARCHIVE))
        plan.refusals.push_back(old_game + " has no lng.kwv: the patch run needs it");
    for (const char* archive : MERGED_ARCHIVES)
        if (!game_has(old_files, archive))
            plan.refusals.push_back(old_game + " has no " + archive +
                                    ": the patch run merges into it");
    for (const GameDifference& difference : differences)
        plan_difference(difference, old_game, new_game, keep_removed, plan);
    // A whole archive carries every change of its entries.
    std::erase_if(plan.merges,
                  [&](const PayloadPlan::Merge& merge) { return is_shipped(plan, merge.archive); });
    for (PayloadPlan::Shipped& shipped : plan.shipped)
        if (!whole_size(new_game + "\\" + shipped.source, shipped.size))
            return Status::failure("could not read the size of " + new_game + "\\" +
                                   shipped.source);
    return plan;
}

void print_plan(const PayloadPlan& plan) {
    for (const PayloadPlan::Copy& copy : plan.copies)
        std::printf("copy   %-8s %s (%llu bytes)\n", copy.is_new ? "new" : "changed",
                    copy.path.c_str(), static_cast<unsigned long long>(copy.size));
    for (const std::string& folder : plan.folders)
        std::printf("copy   %-8s %s (empty folder)\n", "new", folder.c_str());
    for (const PayloadPlan::Shipped& shipped : plan.shipped)
        std::printf("ship   %-8s %s (%s bytes): %s\n", "whole", shipped.archive.c_str(),
                    grouped(shipped.size).c_str(), shipped.reason.c_str());
    for (const PayloadPlan::Merge& merge : plan.merges)
        std::printf("merge  %-8s %s: %s (%llu bytes)\n", merge.is_new ? "new" : "changed",
                    merge.archive.c_str(), merge.entry.c_str(),
                    static_cast<unsigned long long>(merge.size));
    for (const PayloadPlan::Kept& kept : plan.kept) {
        const std::string what =
            kept.is_folder ? std::string("empty folder") : std::to_string(kept.size) + " bytes";
        std::printf("keep   %-8s %s (%s): the patch run deletes nothing\n", "removed",
                    kept.path.c_str(), what.c_str());
    }
    std::vector<std::string> to_copy = {counted(plan.copies.size(), "file", "files")};
    if (!plan.folders.empty())
        to_copy.push_back(counted(plan.folders.size(), "empty folder", "empty folders"));
    if (!plan.shipped.empty())
        to_copy.push_back(counted(plan.shipped.size(), "whole archive", "whole archives"));
    std::printf("payload: %s to copy, %s to merge, %llu bytes before compression\n",
                listed(to_copy).c_str(), counted(plan.merges.size(), "entry", "entries").c_str(),
                static_cast<unsigned long long>(plan.payload_bytes()));
}

Status stage_payload(const PayloadPlan& plan, const std::string& new_game,
                     const std::string& payload) {
    for (const std::string& folder : plan.folders) {
        const std::string target = payload + "\\" + folder;
        make_parent_folders(target + "\\");
        // Listed to prove it is there: making folders says nothing of its own.
        if (!list_tree(target))
            return Status::failure("could not make the folder " + folder + " in the payload");
    }
    for (const PayloadPlan::Copy& copy : plan.copies) {
        const std::string target = payload + "\\" + copy.path;
        make_parent_folders(target);
        if (!os::copy_file((new_game + "\\" + copy.path).c_str(), target.c_str()))
            return Status::failure("could not copy " + new_game + "\\" + copy.path +
                                   " into the payload");
    }
    // Under the game's own name, the one the run merges.
    for (const PayloadPlan::Shipped& shipped : plan.shipped) {
        const std::string source = new_game + "\\" + shipped.source;
        if (!os::copy_file(source.c_str(), (payload + "\\" + shipped.archive).c_str()))
            return Status::failure("could not copy " + source + " into the payload");
    }
    // The entries of one archive are written while it is mounted, one archive after the other.
    for (const char* archive : MERGED_ARCHIVES) {
        ArchiveReader reader;
        for (const PayloadPlan::Merge& merge : plan.merges) {
            if (merge.archive != archive) continue;
            const std::string path = new_game + "\\" + merge.source;
            if (reader.entries().empty() &&
                reader.open(path.c_str(), {0}) != ArchiveReader::Open::opened)
                return Status::failure("could not read " + path);
            if (unpack_entry(merge.entry.c_str(), payload + "\\" + merge_folder(archive), true,
                             0) != UnpackEntry::written)
                return Status::failure("could not write the entry " + merge.entry + " of " + path +
                                       " into the payload");
        }
    }
    return Status();
}
