/*
 * Compares each manifest item's size and checksum in the game with those of the two releases. All
 * the archives are read first, into a map of fingerprints per archive, and then the items are
 * judged in the manifest's order, files being read as they come up. A read failure ends the check
 * at once, without naming the items already found to differ. Otherwise the items not as in the old
 * release sort into two lists, as new and as neither, which decide the result.
 */
#include "driver/manifest_check.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>

#include "archive/archive_reader.h"
#include "driver/tree_ops.h"

namespace {

constexpr size_t NAMED_AT_MOST = 3;

enum class State { absent, found, folder, unreadable };

// What the game holds for a file item; `found` with its fingerprint.
State file_state(const std::string& path, Fingerprint& fingerprint) {
    switch (find_entry(path).kind) {
        case FoundEntry::Kind::none:
            return State::absent;
        case FoundEntry::Kind::folder:
            return State::folder;
        case FoundEntry::Kind::file:
            break;
    }
    return file_fingerprint(path, fingerprint) ? State::found : State::unreadable;
}

// The fingerprints of the entries `wanted` (by entry_key) that the archive serves. False when the
// archive does not open or one of them cannot be read.
bool entry_fingerprints(const std::string& archive, const std::set<std::string>& wanted,
                        std::map<std::string, Fingerprint>& found) {
    ArchiveReader reader;
    if (reader.open(archive.c_str(), {0}) != ArchiveReader::Open::opened) return false;
    for (const ArchiveReader::ServedEntry& served : reader.served_entries()) {
        const std::string key = entry_key(served.name);
        if (wanted.count(key) == 0) continue;
        // The checksum is carried from chunk to chunk, so the entry is not gathered in memory
        // here.
        uLong crc = crc32(0L, Z_NULL, 0);
        const ArchiveReader::Read read =
            reader.read_slot(served.slot, [&crc](const unsigned char* bytes, int count) {
                crc = crc32(crc, bytes, static_cast<uInt>(count));
                return true;
            });
        if (read.result != ArchiveReader::Read::complete) return false;
        // The end position of a complete read serves as the entry's size.
        found[key] = {read.position, static_cast<uint32_t>(crc)};
    }
    return true;
}

// An empty `wanted` stands for an item the release does not have. A folder in a file's place
// matches neither release, since it is neither absent nor found.
bool matches(State state, const Fingerprint& actual, const std::optional<Fingerprint>& wanted) {
    if (!wanted) return state == State::absent;
    return state == State::found && actual == *wanted;
}

}  // namespace

ManifestCheck check_game_against(const PatchManifest& manifest, const std::string& game_folder) {
    ManifestCheck check;
    // Each archive is opened once, for all of its entries.
    std::map<std::string, std::set<std::string>> wanted;
    std::map<std::string, std::string> archive_names;  // as the manifest spells them
    for (const ManifestItem& item : manifest.items) {
        if (item.entry.empty()) continue;
        wanted[entry_key(item.path)].insert(entry_key(item.entry));
        // The first spelling is kept when items spell the same archive differently.
        archive_names.emplace(entry_key(item.path), item.path);
    }
    std::map<std::string, std::map<std::string, Fingerprint>> entries;
    for (const auto& [archive, names] : wanted) {
        const std::string& name = archive_names[archive];
        // An entry the archive lacks is no failure here; it stays out of the map and counts as
        // absent below.
        if (!entry_fingerprints(game_folder + "\\" + name, names, entries[archive])) {
            check.result = ManifestCheck::damaged;
            check.unreadable_name = name;
            return check;
        }
    }

    std::vector<std::string> as_neither, as_new;
    for (const ManifestItem& item : manifest.items) {
        Fingerprint actual{};
        State state;
        if (item.entry.empty()) {
            state = file_state(game_folder + "\\" + item.path, actual);
            if (state == State::unreadable) {
                check.result = ManifestCheck::unreadable;
                check.unreadable_name = item.path;
                return check;
            }
        } else {
            const std::map<std::string, Fingerprint>& served = entries[entry_key(item.path)];
            const auto found = served.find(entry_key(item.entry));
            state = found == served.end() ? State::absent : State::found;
            if (found != served.end()) actual = found->second;
        }
        // The old release is tried first, so an item alike in both counts as old.
        if (matches(state, actual, item.old_release)) continue;
        (matches(state, actual, item.new_release) ? as_new : as_neither)
            .push_back(describe_item(item));
    }
    if (as_neither.empty() && as_new.empty()) return check;
    // Every item has to be as new: with 5 items, 5 new ones give as_new, while 4 new and 1 old
    // give differs with the 4 named.
    if (as_neither.empty() && as_new.size() == manifest.items.size()) {
        check.result = ManifestCheck::as_new;
        return check;
    }
    check.result = ManifestCheck::differs;
    check.differing = as_neither;
    check.differing.insert(check.differing.end(), as_new.begin(), as_new.end());
    return check;
}

std::string name_the_first_few(const std::vector<std::string>& differing) {
    if (differing.empty()) return "";
    std::string names = differing[0];
    if (differing.size() == 1) return names;
    names += " (and also ";
    // The limit of 3 includes the first name, so four names a to d give "a (and also b, c, and 1
    // more)".
    const size_t named = std::min(differing.size(), NAMED_AT_MOST);
    for (size_t i = 1; i < named; ++i) names += (i > 1 ? ", " : "") + differing[i];
    if (differing.size() > named)
        names += ", and " + std::to_string(differing.size() - named) + " more";
    return names + ")";
}
