/*
 * Sorts a game folder into one of the ManifestCheck results by comparing fingerprints.
 * check_game_against first reads the wanted entries of each archive the manifest names, then walks
 * the items in manifest order, matching what it finds against the old and the new release. The
 * walk only fills lists and counters, and the result is chosen from them at the end. An archive or
 * file that can't be read ends the check at once, with `differing` still empty.
 */
#include "run/manifest_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "archive/archive_comparison.h"
#include "archive/archive_reader.h"
#include "run/game_tree.h"

namespace {

// Counts the first name too, the one outside the parentheses.
constexpr size_t NAMED_AT_MOST = 3;

enum class State { absent, found, folder, unreadable };

// What the game holds for a file item; `found` with its fingerprint.
State file_state(const std::string& path, Fingerprint& fingerprint) {
    // Looked up before reading, so that a missing file or a folder in its place is told apart from
    // a read that fails.
    switch (find_entry(path).kind) {
        case FoundEntry::Kind::none:
            return State::absent;
        case FoundEntry::Kind::folder:
            return State::folder;
        case FoundEntry::Kind::file:
            break;
    }
    const Expected<Fingerprint> read = file_fingerprint(path);
    if (!read) return State::unreadable;
    fingerprint = *read;
    return State::found;
}

// An entry a game's archive serves, by entry_key: its name as written and its fingerprint.
struct ServedPrint {
    std::string name;
    Fingerprint fingerprint;
};
using ServedPrints = std::map<std::string, ServedPrint>;

// The fingerprints of the entries of `archive` that are `wanted` (by entry_key), read on every
// processor. False when the archive does not open or one of them cannot be read.
bool entry_fingerprints(const std::string& archive, const std::set<std::string>& wanted,
                        ServedPrints& found) {
    const auto is_wanted = [&](const std::string& key) { return wanted.count(key) != 0; };
    const Expected<ArchiveContents> contents = read_archive_entries(archive, is_wanted);
    if (!contents) return false;
    // Tests the key again, so `found` holds wanted entries alone. A wanted entry the archive lacks
    // is no failure: it stays out of `found` and later counts as absent.
    for (const auto& [key, item] : contents->items)
        if (is_wanted(key)) found[key] = {item.name, {item.size, item.crc32}};
    return true;
}

// Without a `wanted` fingerprint the release has no such item, so only absence matches. A folder
// where a file belongs matches neither case.
bool matches(State state, const Fingerprint& actual, const std::optional<Fingerprint>& wanted) {
    if (!wanted) return state == State::absent;
    return state == State::found && actual == *wanted;
}

}  // namespace

ManifestCheck check_game_against(const PatchManifest& manifest, const std::string& game_folder) {
    ManifestCheck check;
    if (!manifest.describes_release) return check;
    // Each archive is opened once, for all of its entries.
    std::map<std::string, std::set<std::string>> wanted;  // by archive: the items' entries
    std::map<std::string, std::string> archive_names;     // as the manifest spells them
    for (const ManifestItem& item : manifest.items) {
        if (item.entry.empty()) continue;
        wanted[entry_key(item.path)].insert(entry_key(item.entry));
        // emplace keeps the first spelling when items write the same archive in different case;
        // both maps have the same keys.
        archive_names.emplace(entry_key(item.path), item.path);
    }
    std::map<std::string, ServedPrints> served;
    for (const auto& [archive, name] : archive_names) {
        if (!entry_fingerprints(game_folder + "\\" + name, wanted[archive], served[archive])) {
            check.result = ManifestCheck::damaged;
            check.unreadable_name = name;
            return check;
        }
    }

    std::vector<std::string> as_neither, as_new, not_new, sources_differing;
    size_t replaced = 0, replaced_as_new = 0;  // items the patch replaces or removes
    for (const ManifestItem& item : manifest.items) {
        Fingerprint actual{};
        State state;
        const std::string archive = entry_key(item.path);
        if (item.entry.empty()) {
            state = file_state(game_folder + "\\" + item.path, actual);
            if (state == State::unreadable) {
                check.result = ManifestCheck::unreadable;
                check.unreadable_name = item.path;
                return check;
            }
        } else {
            const ServedPrints& entries = served[archive];
            const auto found = entries.find(entry_key(item.entry));
            state = found == entries.end() ? State::absent : State::found;
            if (found != entries.end()) actual = found->second.fingerprint;
        }
        if (item.source_only) {
            if (!matches(state, actual, item.old_release))
                sources_differing.push_back(describe_item(item));
            continue;
        }
        // What the patch adds replaces whatever is there.
        const bool as_old = !item.old_release || matches(state, actual, item.old_release);
        const bool patched = matches(state, actual, item.new_release);
        if (!as_old) (patched ? as_new : as_neither).push_back(describe_item(item));
        if (!patched) not_new.push_back(describe_item(item));
        if (item.old_release) {
            ++replaced;
            replaced_as_new += patched ? 1 : 0;
        }
    }
    for (const std::string& folder : manifest.added_folders)
        if (find_entry(game_folder + "\\" + folder).kind != FoundEntry::Kind::folder)
            not_new.push_back("folder " + folder);

    // Tested first, so differing source-only items don't matter once all else is as new.
    if (not_new.empty()) {
        check.result = ManifestCheck::as_new;
    } else if (as_neither.empty() && as_new.empty()) {
        check.result =
            sources_differing.empty() ? ManifestCheck::as_old : ManifestCheck::source_differs;
        // Stays empty for as_old.
        check.differing = sources_differing;
    } else if (replaced > 0 && replaced_as_new == replaced) {
        check.result = ManifestCheck::incomplete;
        check.differing = not_new;
    } else {
        check.result = ManifestCheck::differs;
        check.differing = as_neither;
        check.differing.insert(check.differing.end(), as_new.begin(), as_new.end());
    }
    return check;
}

std::string name_the_first_few(const std::vector<std::string>& differing) {
    if (differing.empty()) return "";
    std::string names = differing[0];
    if (differing.size() == 1) return names;
    names += " (and also ";
    const size_t named = std::min(differing.size(), NAMED_AT_MOST);
    // Starts at 1 because the first name is already written; two names give "a (and also b)".
    for (size_t i = 1; i < named; ++i) names += (i > 1 ? ", " : "") + differing[i];
    if (differing.size() > named)
        names += ", and " + std::to_string(differing.size() - named) + " more";
    return names + ")";
}
