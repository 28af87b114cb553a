#include "author/release_comparison.h"

#include <map>

#include "archive/archive_comparison.h"
#include "archive/archive_reader.h"
#include "archive/stored_form.h"
#include "files/folder_tree.h"
#include "files/windows_name_case.h"
#include "patchfile/game_layout.h"
#include "vfs/vfs.h"

namespace {

// A file's or folder's key: one for all the names Windows finds it by (windows_name_key), with
// ASCII letters lower-cased again, so that the differences come in the order of the names.
std::string file_key(const std::string& path) {
    return entry_key(windows_name_key(path));
}

// Each file and folder under its file_key; of names that share one, the first listed.
using KeyedEntries = std::map<std::string, TreeEntry>;

KeyedEntries by_key(const std::vector<TreeEntry>& entries) {
    KeyedEntries keyed;
    for (const TreeEntry& entry : entries) keyed.emplace(file_key(entry.path), entry);
    return keyed;
}

// Whether nothing in `entries` lies below the folder keyed `key`.
bool holds_nothing(const KeyedEntries& entries, const std::string& key) {
    // The closing "\" keeps neighbours apart. For "data", the first key from "data\" on may be
    // "data_old", which does not begin with "data\", so the folder is empty; "data\a.txt" does, so
    // it is not. Keys must therefore separate folders with "\".
    const std::string below = key + "\\";
    const auto next = entries.lower_bound(below);
    return next == entries.end() || next->first.compare(0, below.size(), below) != 0;
}

void compare_archives(const std::string& older, const std::string& newer, const TreeEntry& file,
                      std::vector<GameDifference>& differences) {
    const ArchiveDifferences compared =
        compare_archive_contents(older, newer, [](ArchiveReader& reader, const std::string& path) {
            return reader.open(path.c_str(), {0});
        });
    std::string reason;
    if (compared.result == ArchiveDifferences::cannot_open)
        reason = describe_open_failure(compared.open, compared.path.c_str(), {0});
    // An unreadable result must bring at least one failure, or front() has nothing to return.
    if (compared.result == ArchiveDifferences::unreadable)
        reason = compared.path + ": " + compared.failures.front();
    if (!reason.empty()) {
        differences.push_back({GameDifference::unreadable, file.path, "", file.size, reason});
        return;
    }
    // Indexed by EntryChange's kind, so this order must match its enumerators; a mismatch would
    // still compile and report changes under the wrong kind.
    static const GameDifference::Kind KINDS[] = {
        GameDifference::entry_added, GameDifference::entry_removed, GameDifference::entry_changed};
    for (const EntryChange& change : compared.changes)
        differences.push_back({KINDS[change.kind], file.path, change.name, change.size, ""});
}

std::string joined(const std::string& folder, const std::string& relative) {
    return folder + "\\" + relative;
}

// Names of `listing` (the tree `root`) that Windows takes for one: in a folder, and among the
// entries of a merged archive, which its readers look up by entry_key and the extractor writes
// under one name. Entries of one name to the readers that are stored alike are one item: the
// readers serve the first, and the merge's unpacking writes it alone. An archive whose tables
// cannot be read is left to the comparison.
void report_twins(const std::string& root, const std::vector<TreeEntry>& listing, bool in_older,
                  std::vector<GameDifference>& differences) {
    for (const NameTwins& twins : find_name_twins(listing))
        differences.push_back(
            {GameDifference::twin_names, twins.first, "", 0, "", twins.second, in_older});
    for (const TreeEntry& file : listing) {
        std::vector<VfsCatalogEntry> catalog;
        const std::string archive = joined(root, file.path);
        if (file.is_folder || !is_merged_archive(file.path) ||
            vfs_read_catalog(archive.c_str(), 0, catalog) != VFS_CATALOG_READ)
            continue;
        StoredForms forms;
        bool forms_open = false;
        std::map<std::string, const VfsCatalogEntry*> first_of;
        for (const VfsCatalogEntry& entry : catalog) {
            const auto [found, is_first] = first_of.emplace(windows_name_key(entry.name), &entry);
            if (is_first) continue;
            const VfsCatalogEntry& first = *found->second;
            if (entry_key(first.name) == entry_key(entry.name)) {
                if (!forms_open) forms_open = forms.open(archive, 0, archive, 0);
                if (forms_open && forms.same(first, entry, true)) continue;
            }
            differences.push_back({GameDifference::twin_names, file.path, first.name, 0, "",
                                   entry.name, in_older});
        }
    }
}

}  // namespace

bool is_merged_archive(const std::string& path) {
    // The whole path is compared, so a file of the same name in a subfolder is an ordinary file,
    // judged by its bytes.
    const std::string key = entry_key(path);
    for (const char* archive : MERGED_ARCHIVES)
        if (key == archive) return true;
    return false;
}

Expected<std::vector<GameDifference>> compare_games(
    const std::string& older, const std::string& newer,
    const std::vector<std::string>& ignored_in_older) {
    std::vector<GameDifference> differences;
    Expected<std::vector<TreeEntry>> old_listed = list_tree(older);
    if (!old_listed) return old_listed.status();
    const Expected<std::vector<TreeEntry>> new_listed = list_tree(newer);
    if (!new_listed) return new_listed.status();
    std::vector<TreeEntry>& old_list = *old_listed;
    const std::vector<TreeEntry>& new_list = *new_listed;
    const KeyedEntries new_entries = by_key(new_list);
    for (const std::string& name : ignored_in_older) {
        const std::string key = file_key(name);
        if (new_entries.count(key) != 0) continue;
        std::erase_if(old_list, [&](const TreeEntry& entry) { return file_key(entry.path) == key; });
    }
    report_twins(older, old_list, true, differences);
    report_twins(newer, new_list, false, differences);
    const KeyedEntries old_entries = by_key(old_list);

    // A file where the other side has a folder of its name counts as missing there, and so does
    // the folder.
    for (const auto& [key, entry] : new_entries) {
        const auto old_entry = old_entries.find(key);
        const bool on_both_sides =
            old_entry != old_entries.end() && old_entry->second.is_folder == entry.is_folder;
        if (entry.is_folder) {
            if (!on_both_sides && holds_nothing(new_entries, key))
                differences.push_back({GameDifference::folder_added, entry.path, "", 0, ""});
            continue;
        }
        if (!on_both_sides) {
            differences.push_back({GameDifference::file_added, entry.path, "", entry.size, ""});
            continue;
        }
        const std::string old_path = joined(older, old_entry->second.path);
        const std::string new_path = joined(newer, entry.path);
        const Expected<bool> same = old_entry->second.size == entry.size
                                        ? same_files(old_path, new_path)
                                        : Expected<bool>(false);
        if (!same)
            differences.push_back(
                {GameDifference::unreadable, entry.path, "", entry.size, same.status().message()});
        else if (!*same && is_merged_archive(entry.path))
            compare_archives(old_path, new_path, entry, differences);
        else if (!*same)
            differences.push_back({GameDifference::file_changed, entry.path, "", entry.size, ""});
    }
    for (const auto& [key, entry] : old_entries) {
        const auto new_entry = new_entries.find(key);
        if (new_entry != new_entries.end() && new_entry->second.is_folder == entry.is_folder)
            continue;
        if (!entry.is_folder)
            differences.push_back({GameDifference::file_removed, entry.path, "", entry.size, ""});
        else if (holds_nothing(old_entries, key))
            differences.push_back({GameDifference::folder_removed, entry.path, "", 0, ""});
    }
    return differences;
}

std::string describe_twins(const GameDifference& twins, const std::string& older_name,
                           const std::string& newer_name) {
    const std::string& game = twins.in_older ? older_name : newer_name;
    // An empty entry marks twins among files and folders; for names inside an archive report_twins
    // fills it in.
    if (twins.entry.empty())
        return game + " holds " + twins.path + " and " + twins.twin +
               ", names that differ only in case: Windows cannot hold both in one folder";
    // The readers fold ASCII letters only; the run's merge unpacks the entries into a folder, where
    // Windows folds every letter.
    const bool same_to_readers = entry_key(twins.entry) == entry_key(twins.twin);
    return twins.path + " of " + game + " holds entries " + twins.entry + " and " + twins.twin +
           (same_to_readers ? ", one name to the archive's readers"
                            : ", one name in a Windows folder") +
           ": the patch run keeps only the first";
}
