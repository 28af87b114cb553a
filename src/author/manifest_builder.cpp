/*
 * Turns the plan's differences into a manifest whose items carry the size and CRC-32 of each
 * release's side. build_manifest goes over the differences twice: first to collect, by archive,
 * the entry keys to read in each release, then to add the items in the plan's order.
 * ManifestBuilder does the adding, reading an archive when its first item needs it and keeping
 * both sides for the later ones. The collected keys must therefore be complete before the first
 * item is added. The first failure ends the build and is returned in place of the manifest.
 */
#include "author/manifest_builder.h"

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
// The entries (by entry_key) to read, by archive (by entry_key).
struct WantedEntries {
    // An archive has a set on a side only if something is wanted there: one that merely gains
    // entries appears in `newer` alone.
    std::map<std::string, std::set<std::string>> older, newer;
};

// Reads the entries of `path` that are `wanted`; the others are passed over (listed with checksums
// of 0, which nothing here uses).
Status read_archive(const std::string& path, const std::set<std::string>& wanted,
                    ArchiveContents& contents) {
    const auto is_wanted = [&](const std::string& key) { return wanted.count(key) != 0; };
    Expected<ArchiveContents> read = read_archive_entries(path, is_wanted);
    if (!read) return read.status();
    contents = std::move(*read);
    return Status();
}

// Empty when the archive does not list the entry, which add_entry turns into a failure. An entry
// that was listed but not wanted would come back with a checksum of 0, so a caller may ask only
// for the sides it put in WantedEntries.
std::optional<Fingerprint> entry_fingerprint(const ArchiveContents& contents,
                                             const std::string& entry) {
    const auto found = contents.items.find(entry_key(entry));
    if (found == contents.items.end()) return std::nullopt;
    return Fingerprint{found->second.size, found->second.crc32};
}

// Keeps references to both folder names and to the manifest it fills, so all three must outlive
// it.
class ManifestBuilder {
  public:
    ManifestBuilder(const std::string& old_game, const std::string& new_game,
                    PatchManifest& manifest)
        : old_game_(old_game), new_game_(new_game), manifest_(manifest) {}

    // Reads each archive at most once, on first use.
    Expected<const ArchivePair*> archive(const std::string& path, const WantedEntries& wanted) {
        const std::string key = entry_key(path);
        auto pair = archives_.find(key);
        if (pair != archives_.end()) return &pair->second;
        // The pair enters the map before it is filled, and a failed read leaves it there, where a
        // later call would take it for complete: callers must stop at the first failure, as
        // build_manifest does. A std::map does not move its elements, so a pointer handed out
        // stays good while other archives are added.
        pair = archives_.emplace(key, ArchivePair{}).first;
        static const std::set<std::string> none;
        const auto of = [&](const std::map<std::string, std::set<std::string>>& side) {
            const auto found = side.find(key);
            return found == side.end() ? none : found->second;
        };
        // Both releases' archives are opened even when one side has nothing wanted; that side is
        // then read with the empty set.
        if (Status read = read_archive(old_game_ + "\\" + path, of(wanted.older), pair->second.older);
            !read)
            return read;
        if (Status read = read_archive(new_game_ + "\\" + path, of(wanted.newer), pair->second.newer);
            !read)
            return read;
        return &pair->second;
    }

    Status add_entry(const GameDifference& difference, const WantedEntries& wanted) {
        const Expected<const ArchivePair*> pair = archive(difference.path, wanted);
        if (!pair) return pair.status();
        ManifestItem item{difference.path, difference.entry, std::nullopt, std::nullopt};
        // A changed entry gets both fingerprints, an added one only the new, a removed one only
        // the old. build_delta_stream goes by this: a new_release makes an item a target, an
        // old_release makes it a possible source.
        if (difference.kind != GameDifference::entry_added)
            item.old_release = entry_fingerprint((*pair)->older, difference.entry);
        if (difference.kind != GameDifference::entry_removed)
            item.new_release = entry_fingerprint((*pair)->newer, difference.entry);
        // A side counts as missing only where the kind calls for it, so the empty new_release of a
        // removed entry is no failure.
        if ((difference.kind != GameDifference::entry_added && !item.old_release) ||
            (difference.kind != GameDifference::entry_removed && !item.new_release))
            return Status::failure("could not find the entry " + difference.entry + " of " +
                                   difference.path);
        manifest_.items.push_back(item);
        return Status();
    }

    Status add_file(const GameDifference& difference) {
        ManifestItem item{difference.path, "", std::nullopt, std::nullopt};
        // An added file skips this and keeps old_release empty, which marks it as new.
        if (difference.kind == GameDifference::file_changed) {
            const Expected<Fingerprint> old_release = fingerprint_of(old_game_, difference.path);
            if (!old_release) return old_release.status();
            item.old_release = *old_release;
        }
        const Expected<Fingerprint> new_release = fingerprint_of(new_game_, difference.path);
        if (!new_release) return new_release.status();
        item.new_release = *new_release;
        manifest_.items.push_back(item);
        return Status();
    }

  private:
    static Expected<Fingerprint> fingerprint_of(const std::string& game,
                                                const std::string& relative) {
        const std::string path = game + "\\" + relative;
        return file_fingerprint(path);
    }

    const std::string& old_game_;
    const std::string& new_game_;
    PatchManifest& manifest_;
    std::map<std::string, ArchivePair> archives_;
};

// A folder's own name, without the separators that may end it; the path as given where it has
// none ("." or a drive's root).
std::string folder_name(const std::string& folder) {
    // The loop stops at one character, so a path of nothing but separators does not become empty.
    std::string trimmed = folder;
    while (trimmed.size() > 1 && os::is_path_separator(trimmed.back())) trimmed.pop_back();
    const std::string name = os::path_file_name(trimmed.c_str());
    return name.empty() || name == "." || name == ".." ? folder : name;
}

}  // namespace

Expected<PatchManifest> build_manifest(const PayloadPlan& plan, const std::string& old_game,
                                       const std::string& new_game, const std::string& label) {
    PatchManifest manifest;
    manifest.label = label;
    // Only the entries that change are read: the comparison has settled the rest.
    WantedEntries wanted;
    // Both the archive and the entry are stored by entry_key, the form in which archive() and
    // read_archive look them up.
    for (const GameDifference& difference : plan.differences) {
        const std::string archive = entry_key(difference.path);
        if (difference.kind == GameDifference::entry_changed ||
            difference.kind == GameDifference::entry_removed)
            wanted.older[archive].insert(entry_key(difference.entry));
        if (difference.kind == GameDifference::entry_changed ||
            difference.kind == GameDifference::entry_added)
            wanted.newer[archive].insert(entry_key(difference.entry));
    }

    ManifestBuilder builder(old_game, new_game, manifest);
    for (const GameDifference& difference : plan.differences) {
        switch (difference.kind) {
            case GameDifference::file_changed:
            case GameDifference::file_added:
                if (Status added = builder.add_file(difference); !added) return added;
                break;
            case GameDifference::entry_changed:
            case GameDifference::entry_removed:
            case GameDifference::entry_added:
                if (Status added = builder.add_entry(difference, wanted); !added) return added;
                break;
            case GameDifference::folder_added:
                manifest.added_folders.push_back(difference.path);
                break;
            // The other kinds add no item here; the removals the plan keeps come from plan.kept
            // below.
            default:
                break;
        }
    }
    for (const PayloadPlan::Kept& kept : plan.kept)
        (kept.is_folder ? manifest.kept_folders : manifest.kept_removals).push_back(kept.path);
    return manifest;
}

// "D:\Old\" and "D:\New" give "Old to New".
std::string default_label(const std::string& old_game, const std::string& new_game) {
    return folder_name(old_game) + " to " + folder_name(new_game);
}
