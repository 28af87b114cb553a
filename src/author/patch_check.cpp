#include "author/patch_check.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "archive/archive_reader.h"
#include "author/release_comparison.h"
#include "files/file_entry.h"
#include "files/folder_tree.h"
#include "files/windows_name_case.h"
#include "patchfile/game_layout.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/patch_program.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "signing/signature_check.h"
#include "vfs/vfs.h"

namespace {

// What the patch program leaves in the game besides the patch: itself and its log in its start
// folder, and the editor's folders, which every run makes.
const std::vector<std::string> RUN_LEFTOVERS = {PATCH_PROGRAM_NAME, "log.txt", EDITOR_FOLDERS[0],
                                                EDITOR_FOLDERS[1]};
// Lines of the patch program's output shown when it fails.
constexpr size_t OUTPUT_TAIL_LINES = 20;

// The patch program follows the registry's game folder wherever it points.
bool registry_names_a_game(std::string& value) {
    os::RegistryKey key;
    char buffer[260] = {};
    // One byte less than the zeroed buffer holds, so the last byte stays zero and ends the string
    // even when the registry data carries no terminator.
    uint32_t size = sizeof buffer - 1;
    if (!key.open(PATCH_REGISTRY_KEY) || !key.query(PATCH_REGISTRY_VALUE, buffer, size))
        return false;
    value = buffer;
    return true;
}

void print_output_tail(const std::string& path) {
    std::FILE* file = os::open_buffered(path.c_str(), "rb");
    if (file == nullptr) return;
    // Starts with one empty line so that lines.back() is valid for the first character and for an
    // empty file.
    std::vector<std::string> lines(1);
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back() += static_cast<char>(c);
    }
    std::fclose(file);
    // Text ending in a newline leaves an empty string behind it: "a\nb\n" is split into "a", "b"
    // and "", and is shown as two lines. An empty file ends up with no lines at all.
    if (lines.back().empty()) lines.pop_back();
    // With 25 lines the first shown is index 5. The test comes before the subtraction because an
    // unsigned result below zero would wrap to a huge index.
    const size_t first = lines.size() > OUTPUT_TAIL_LINES ? lines.size() - OUTPUT_TAIL_LINES : 0;
    std::printf("the patch program's output%s:\n", first > 0 ? " (its last lines)" : "");
    for (size_t i = first; i < lines.size(); ++i) std::printf("  %s\n", lines[i].c_str());
}

// What the run leaves, and what it keeps of the old game with the folders on the way to it (those
// that the new game has are no leftover: the comparison passes over them).
std::vector<std::string> expected_leftovers(const std::vector<std::string>& kept) {
    std::vector<std::string> leftovers = RUN_LEFTOVERS;
    for (const std::string& path : kept) {
        leftovers.push_back(path);
        // Each backslash ends one folder on the way: for a\b\c.txt this adds a, then a\b. Kept
        // paths that share a folder add it more than once.
        for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
            leftovers.push_back(path.substr(0, at));
    }
    return leftovers;
}

// Words a difference from the patched copy's side. The comparison runs from that copy to the new
// game, so "added" means the new game has something the patch failed to produce, and "removed"
// means the patch left something behind.
std::string describe(const GameDifference& difference, const std::string& old_game,
                     const std::string& new_game) {
    const std::string entry = "entry " + difference.entry + " of " + difference.path;
    switch (difference.kind) {
        case GameDifference::file_added:
            return "missing after the patch: " + difference.path;
        case GameDifference::file_removed:
            return "left by the patch but not in the new game: " + difference.path;
        case GameDifference::file_changed:
            return "differs from the new game: " + difference.path;
        case GameDifference::folder_added:
            return "missing after the patch: folder " + difference.path;
        case GameDifference::folder_removed:
            return "left by the patch but not in the new game: folder " + difference.path;
        case GameDifference::entry_added:
            return "missing after the patch: " + entry;
        case GameDifference::entry_removed:
            return "left by the patch but not in the new game: " + entry;
        case GameDifference::entry_changed:
            return "differs from the new game: " + entry;
        case GameDifference::unreadable:
            return "cannot be compared: " + difference.reason;
        case GameDifference::twin_names:
            return "cannot be compared: " + describe_twins(difference, old_game, new_game);
    }
    return difference.path;
}

// What a kept removal is after the patch, as a difference; empty when it stayed as it was (a
// file byte for byte, an empty folder as a folder).
std::string kept_difference(const std::string& kept, const std::string& old_game,
                            const std::string& game) {
    // The old game decides whether the path is a folder or a file. For a folder only its presence
    // as a folder is tested, not what it holds now.
    if (find_entry(old_game + "\\" + kept).kind == FoundEntry::Kind::folder)
        return find_entry(game + "\\" + kept).kind == FoundEntry::Kind::folder
                   ? ""
                   : "missing after the patch: kept folder " + kept;
    // Three outcomes: no value when the two could not be compared, which is reported as missing;
    // false when the bytes differ; true when the file stayed as it was.
    const Expected<bool> same = same_files(old_game + "\\" + kept, game + "\\" + kept);
    if (!same) return "missing after the patch: kept file " + kept;
    return *same ? "" : "differs from the old game: kept file " + kept;
}

// Whether `patched` (a path as the patched copy spells it) is spelt as `wanted` (as the new game
// spells it; one name to Windows), but for the folders on its way that `kept_folder` finds in the
// old game (by their paths, as the new game spells them): the run renames no folder, so those keep
// the old game's spelling.
bool spelt_alike(const std::string& patched, const std::string& wanted,
                 const std::function<bool(const std::string&)>& kept_folder) {
    if (patched.size() != wanted.size()) return false;
    for (size_t part = 0, at = 0; at <= patched.size(); ++at) {
        if (at < patched.size() && !os::is_path_separator(patched[at])) continue;
        const bool last = at == patched.size();
        if (patched.compare(part, at - part, wanted, part, at - part) != 0 &&
            (last || !kept_folder(wanted.substr(0, at))))
            return false;
        part = at + 1;
    }
    return true;
}

std::string misspelt(const std::string& what, const std::string& wanted) {
    return "named in another case than in the new game: " + what + ", which the new game names " +
           wanted;
}

// The paths of a game's files and folders as spelt, by windows_name_key, and its folders' keys.
struct SpeltTree {
    std::map<std::string, std::string> paths;
    std::set<std::string> folders;
};
Expected<SpeltTree> spelt_tree(const std::string& root) {
    const Expected<std::vector<TreeEntry>> listed = list_tree(root);
    if (!listed) return listed.status();
    SpeltTree tree;
    for (const TreeEntry& entry : *listed) {
        const std::string key = windows_name_key(entry.path);
        tree.paths.emplace(key, entry.path);
        if (entry.is_folder) tree.folders.insert(key);
    }
    return tree;
}

// The names the readers serve of the archive `path`, as written, by entry_key; none when its
// tables cannot be read (the comparison reports that).
std::map<std::string, std::string> served_names(const std::string& path) {
    std::vector<VfsCatalogEntry> catalog;
    std::map<std::string, std::string> names;
    if (vfs_read_catalog(path.c_str(), 0, catalog) != VFS_CATALOG_READ) return names;
    for (const VfsCatalogEntry& entry : catalog)
        if (!entry.shadowed) names.emplace(entry_key(entry.name), entry.name);
    return names;
}

// Each file and entry the patch's manifest adds or replaces, and each empty folder it adds, whose
// name in the patched copy `game` differs only in case from the new game's, as a difference (a
// folder the old game has already keeps the old game's spelling). Untouched entries of the merged
// archives are not looked at: the merge unpacks and packs them under lower-cased names.
Expected<std::vector<std::string>> spelling_differences(const PatchManifest& manifest,
                                                        const std::string& old_game,
                                                        const std::string& new_game,
                                                        const std::string& game) {
    std::vector<std::string> found;
    if (!manifest.describes_release) return found;
    std::vector<std::string> paths = manifest.added_folders;
    std::map<std::string, std::vector<const ManifestItem*>> entries;  // by archive
    for (const ManifestItem& item : manifest.items) {
        // What the patch only draws on keeps the old release's spelling.
        if (!item.new_release || item.source_only) continue;
        if (item.entry.empty())
            paths.push_back(item.path);
        else
            entries[entry_key(item.path)].push_back(&item);
    }
    if (!paths.empty()) {
        const Expected<SpeltTree> older = spelt_tree(old_game);
        if (!older) return older.status();
        const Expected<SpeltTree> newer = spelt_tree(new_game);
        if (!newer) return newer.status();
        const Expected<SpeltTree> patched = spelt_tree(game);
        if (!patched) return patched.status();
        const auto kept = [&](const std::string& folder) {
            return older->folders.count(windows_name_key(folder)) != 0;
        };
        for (const std::string& path : paths) {
            const std::string key = windows_name_key(path);
            const auto wanted = newer->paths.find(key);
            const auto got = patched->paths.find(key);
            if (wanted != newer->paths.end() && got != patched->paths.end() &&
                !spelt_alike(got->second, wanted->second, kept))
                found.push_back(misspelt(got->second, wanted->second));
        }
    }
    for (const auto& [archive, items] : entries) {
        const std::string& name = items.front()->path;
        const std::map<std::string, std::string> older = served_names(old_game + "\\" + name);
        const std::map<std::string, std::string> newer = served_names(new_game + "\\" + name);
        const std::map<std::string, std::string> patched = served_names(game + "\\" + name);
        const auto kept = [&](const std::string& folder) {
            const std::string below = entry_key(folder) + "\\";
            const auto next = older.lower_bound(below);
            return next != older.end() && next->first.compare(0, below.size(), below) == 0;
        };
        for (const ManifestItem* item : items) {
            const std::string key = entry_key(item->entry);
            const auto wanted = newer.find(key);
            const auto got = patched.find(key);
            if (wanted != newer.end() && got != patched.end() &&
                !spelt_alike(got->second, wanted->second, kept))
                found.push_back(misspelt("entry " + got->second + " of " + name, wanted->second));
        }
    }
    return found;
}

}  // namespace

Status check_patch(const std::string& old_game, const std::string& new_game,
                   const std::string& patch, const std::vector<std::string>& kept) {
    std::string registry_value;
    if (registry_names_a_game(registry_value))
        return Status::failure(
            "the registry names a game folder (" + registry_value +
            "): the patch program would patch that instead of the scratch copy; check "
            "where the game's registry entry is not set (on Linux: without PATCH_REGISTRY)");
    if (Status signature = check_patch_signature(patch); !signature) return signature;
    ScratchFolder scratch;
    if (!scratch.create("kwv-check")) return Status::failure("could not make a scratch folder");
    const std::string game = scratch.path() + "\\game";
    const std::string program = game + "\\" + PATCH_PROGRAM_NAME;
    const std::string output = scratch.path() + "\\patch-output.txt";
    std::printf("check: copying %s into a scratch folder\n", old_game.c_str());
    std::fflush(stdout);
    if (const Status copied = copy_folder_tree(old_game, game); !copied)
        return Status::failure(copied.message() + " into the scratch folder");
    if (!os::copy_file(patch.c_str(), program.c_str()) ||
        !os::copy_permissions(patch.c_str(), program.c_str()))
        return Status::failure("could not copy " + patch + " into the scratch folder");
    // The files and empty folders the patch leaves although the new game has them no more.
    const LoadedManifest loaded = load_manifest(program.c_str());
    if (!loaded) return loaded.status().context("the manifest of " + patch + " cannot be read");
    const PatchManifest manifest = *loaded ? **loaded : PatchManifest{};

    std::printf("check: running %s there\n", patch.c_str());
    std::fflush(stdout);
    const int status = os::run_program(program.c_str(), game.c_str(), output.c_str());
    if (status < 0 && os::last_error() == os::ERROR_CODE_ELEVATION_REQUIRED)
        return Status::failure(
            "could not start " + patch +
            ": it runs as administrator only; run the check from an elevated prompt");
    if (status < 0) return Status::failure("could not start " + patch);

    // What the author kept (--keep-removed here) and what the patch's manifest says it keeps.
    std::vector<std::string> all_kept = kept;
    all_kept.insert(all_kept.end(), manifest.kept_removals.begin(), manifest.kept_removals.end());
    all_kept.insert(all_kept.end(), manifest.kept_folders.begin(), manifest.kept_folders.end());
    std::sort(all_kept.begin(), all_kept.end());
    all_kept.erase(std::unique(all_kept.begin(), all_kept.end()), all_kept.end());
    const Expected<std::vector<GameDifference>> differences =
        compare_games(game, new_game, expected_leftovers(all_kept));
    if (!differences) return differences.status();
    std::vector<std::string> found;
    for (const GameDifference& difference : *differences)
        found.push_back(describe(difference, old_game, new_game));
    for (const std::string& path : all_kept) {
        const std::string difference = kept_difference(path, old_game, game);
        if (!difference.empty()) found.push_back(difference);
    }
    const Expected<std::vector<std::string>> misspellings =
        spelling_differences(manifest, old_game, new_game, game);
    if (!misspellings) return misspellings.status();
    found.insert(found.end(), misspellings->begin(), misspellings->end());
    for (const std::string& difference : found) std::printf("check: %s\n", difference.c_str());
    if (status != 0) {
        print_output_tail(output);
        return Status::failure("the patch program ended with status " + std::to_string(status));
    }
    if (!found.empty())
        return Status::failure("the patched copy of " + old_game + " differs from " + new_game +
                               " in " + std::to_string(found.size()) + " places");
    std::printf("check: passed; the patched copy of %s matches %s\n", old_game.c_str(),
                new_game.c_str());
    return Status();
}
