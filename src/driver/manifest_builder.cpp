/*
 * Works in two passes over the differences: the first collects, per archive, the entries that
 * changed or went away, the second makes the manifest items and the kept removals. The first pass
 * has to be complete before the second, because an archive is read once, at its first item, with
 * the whole set of its wanted entries. Files are fingerprinted one at a time. The first failure
 * ends the build with error set.
 */
#include "driver/manifest_builder.h"

#include <map>
#include <set>

#include "archive/archive_comparison.h"
#include "archive/archive_reader.h"
#include "platform/path_text.h"

namespace {

// The entries of one archive in both releases, read once for all of its items.
struct ArchivePair {
    ArchiveContents older, newer;
};
// The entries (by entry_key) the manifest names, by archive (by entry_key).
using WantedEntries = std::map<std::string, std::set<std::string>>;

// Reads the entries of `path` that are `wanted`; the others are passed over (listed with
// checksums of 0, which nothing here uses).
bool read_archive(const std::string& path, const std::set<std::string>& wanted,
                  ArchiveContents& contents, std::string& error) {
    ArchiveReader reader;
    // Matched by key, so that an entry is found whatever case or separators its archive uses.
    const auto unwanted = [&](size_t index) {
        return wanted.count(entry_key(reader.entries()[index].name)) == 0;
    };
    if (reader.open(path.c_str(), {0}) != ArchiveReader::Open::opened ||
        !read_contents(reader, contents, {}, unwanted)) {
        error = "could not read " + path;
        return false;
    }
    return true;
}

// Leaves the fingerprint alone when the entry is missing. Meaningful only for entries in the
// wanted set, as the others carry no real checksum.
bool entry_fingerprint(const ArchiveContents& contents, const std::string& entry,
                       Fingerprint& fingerprint) {
    const auto found = contents.items.find(entry_key(entry));
    if (found == contents.items.end()) return false;
    fingerprint = {found->second.size, found->second.crc32};
    return true;
}

bool add_entry(const GameDifference& difference, const std::string& old_game,
               const std::string& new_game, const WantedEntries& wanted,
               std::map<std::string, ArchivePair>& archives, PatchManifest& manifest,
               std::string& error) {
    const std::string key = entry_key(difference.path);
    auto pair = archives.find(key);
    if (pair == archives.end()) {
        // Stored before it is filled; a failed read leaves it incomplete, and build_manifest then
        // stops without using it again.
        pair = archives.emplace(key, ArchivePair{}).first;
        // at throws for an unknown key, so the first pass must cover every kind of difference that
        // leads here.
        const std::set<std::string>& entries = wanted.at(key);
        if (!read_archive(old_game + "\\" + difference.path, entries, pair->second.older, error) ||
            !read_archive(new_game + "\\" + difference.path, entries, pair->second.newer, error))
            return false;
    }
    ManifestItem item{difference.path, difference.entry, {}, std::nullopt};
    Fingerprint added{};
    // A removed entry is looked up in the older release only, and its new_release stays empty,
    // which the check takes to mean that the entry should be absent.
    const bool removed = difference.kind == GameDifference::entry_removed;
    if (!entry_fingerprint(pair->second.older, difference.entry, item.old_release) ||
        (!removed && !entry_fingerprint(pair->second.newer, difference.entry, added))) {
        error = "could not find the entry " + difference.entry + " of " + difference.path;
        return false;
    }
    if (!removed) item.new_release = added;
    manifest.items.push_back(item);
    return true;
}

bool add_file(const GameDifference& difference, const std::string& old_game,
              const std::string& new_game, PatchManifest& manifest, std::string& error) {
    // new_release starts with a value because the loop writes through a pointer to it; an empty
    // optional has nothing to point to.
    ManifestItem item{difference.path, "", {}, Fingerprint{}};
    for (const auto& [game, fingerprint] :
         {std::pair{&old_game, &item.old_release}, std::pair{&new_game, &*item.new_release}}) {
        const std::string path = *game + "\\" + difference.path;
        if (!file_fingerprint(path, *fingerprint)) {
            error = "could not read " + path;
            return false;
        }
    }
    manifest.items.push_back(item);
    return true;
}

bool is_kept(const std::string& path, const std::vector<std::string>& kept_removals) {
    for (const std::string& kept : kept_removals)
        if (entry_key(kept) == entry_key(path)) return true;
    return false;
}

// A folder's own name, without the separators that may end it; the path as given where it has
// none ("." or a drive's root).
std::string folder_name(const std::string& folder) {
    // Trailing separators go first, as no name follows them: "games\old\" gives "old". One
    // character is kept, so a lone separator does not become an empty path.
    std::string trimmed = folder;
    while (trimmed.size() > 1 && os::is_path_separator(trimmed.back())) trimmed.pop_back();
    const std::string name = os::path_file_name(trimmed.c_str());
    return name.empty() || name == "." || name == ".." ? folder : name;
}

}  // namespace

bool build_manifest(const std::vector<GameDifference>& differences,
                    const std::vector<std::string>& kept_removals, const std::string& old_game,
                    const std::string& new_game, const std::string& label, PatchManifest& manifest,
                    std::string& error) {
    // Earlier contents are dropped. After a failure the items added so far remain, so the manifest
    // counts only when the result is true.
    manifest = PatchManifest{label, {}, {}};
    // Only the entries that change are read: the comparison has settled the rest.
    WantedEntries wanted;
    for (const GameDifference& difference : differences)
        if (difference.kind == GameDifference::entry_changed ||
            difference.kind == GameDifference::entry_removed)
            wanted[entry_key(difference.path)].insert(entry_key(difference.entry));
    std::map<std::string, ArchivePair> archives;
    for (const GameDifference& difference : differences) {
        switch (difference.kind) {
            case GameDifference::file_changed:
                if (!add_file(difference, old_game, new_game, manifest, error)) return false;
                break;
            case GameDifference::entry_changed:
            case GameDifference::entry_removed:
                if (!add_entry(difference, old_game, new_game, wanted, archives, manifest, error))
                    return false;
                break;
            case GameDifference::file_removed:
                // A removed file that is not in the list leaves no trace in the manifest.
                if (is_kept(difference.path, kept_removals))
                    manifest.kept_removals.push_back(difference.path);
                break;
            // An unreadable difference also ends here, without an error; a caller that must not
            // miss one has to look in the differences.
            default:
                break;
        }
    }
    return true;
}

std::string default_label(const std::string& old_game, const std::string& new_game) {
    return folder_name(old_game) + " to " + folder_name(new_game);
}
