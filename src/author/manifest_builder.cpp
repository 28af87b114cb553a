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
// The entries (by entry_key) to read, by archive (by entry_key); an archive in `every` whole.
struct WantedEntries {
    std::map<std::string, std::set<std::string>> older, newer;
    std::set<std::string> every_older;
};

// Reads the entries of `path` that are `wanted`, or all with `every`; the others are passed over
// (listed with checksums of 0, which nothing here uses).
bool read_archive(const std::string& path, const std::set<std::string>& wanted, bool every,
                  ArchiveContents& contents, std::string& error) {
    const auto is_wanted = [&](const std::string& key) { return every || wanted.count(key) != 0; };
    Expected<ArchiveContents> read = read_archive_entries(path, is_wanted);
    if (!read) {
        error = read.status().message();
        return false;
    }
    contents = std::move(*read);
    return true;
}

std::optional<Fingerprint> entry_fingerprint(const ArchiveContents& contents,
                                             const std::string& entry) {
    const auto found = contents.items.find(entry_key(entry));
    if (found == contents.items.end()) return std::nullopt;
    return Fingerprint{found->second.size, found->second.crc32};
}

class ManifestBuilder {
  public:
    ManifestBuilder(const std::string& old_game, const std::string& new_game,
                    PatchManifest& manifest, std::string& error)
        : old_game_(old_game), new_game_(new_game), manifest_(manifest), error_(error) {}

    // Reads each archive at most once, on first use.
    ArchivePair* archive(const std::string& path, const WantedEntries& wanted) {
        const std::string key = entry_key(path);
        auto pair = archives_.find(key);
        if (pair != archives_.end()) return &pair->second;
        pair = archives_.emplace(key, ArchivePair{}).first;
        static const std::set<std::string> none;
        const auto of = [&](const std::map<std::string, std::set<std::string>>& side) {
            const auto found = side.find(key);
            return found == side.end() ? none : found->second;
        };
        if (!read_archive(old_game_ + "\\" + path, of(wanted.older),
                          wanted.every_older.count(key) != 0, pair->second.older, error_) ||
            !read_archive(new_game_ + "\\" + path, of(wanted.newer), false, pair->second.newer,
                          error_))
            return nullptr;
        return &pair->second;
    }

    bool add_entry(const GameDifference& difference, const WantedEntries& wanted) {
        const ArchivePair* pair = archive(difference.path, wanted);
        if (pair == nullptr) return false;
        ManifestItem item{difference.path, difference.entry, std::nullopt, std::nullopt};
        if (difference.kind != GameDifference::entry_added)
            item.old_release = entry_fingerprint(pair->older, difference.entry);
        if (difference.kind != GameDifference::entry_removed)
            item.new_release = entry_fingerprint(pair->newer, difference.entry);
        if ((difference.kind != GameDifference::entry_added && !item.old_release) ||
            (difference.kind != GameDifference::entry_removed && !item.new_release)) {
            error_ = "could not find the entry " + difference.entry + " of " + difference.path;
            return false;
        }
        manifest_.items.push_back(item);
        return true;
    }

    bool add_file(const GameDifference& difference) {
        ManifestItem item{difference.path, "", std::nullopt, std::nullopt};
        if (difference.kind == GameDifference::file_changed &&
            !fingerprint_of(old_game_, difference.path, item.old_release))
            return false;
        if (!fingerprint_of(new_game_, difference.path, item.new_release)) return false;
        manifest_.items.push_back(item);
        return true;
    }

    bool add_whole_archive(const PayloadPlan::Shipped& shipped, const WantedEntries& wanted) {
        const ArchivePair* pair = archive(shipped.archive, wanted);
        if (pair == nullptr) return false;
        WholeArchive whole{shipped.archive, {}};
        for (const auto& [key, item] : pair->older.items)
            whole.old_entries.push_back({item.name, {item.size, item.crc32}});
        manifest_.whole_archives.push_back(whole);
        return true;
    }

  private:
    bool fingerprint_of(const std::string& game, const std::string& relative,
                        std::optional<Fingerprint>& fingerprint) {
        const std::string path = game + "\\" + relative;
        const Expected<Fingerprint> read = file_fingerprint(path);
        if (!read) {
            error_ = read.status().message();
            return false;
        }
        fingerprint = *read;
        return true;
    }

    const std::string& old_game_;
    const std::string& new_game_;
    PatchManifest& manifest_;
    std::string& error_;
    std::map<std::string, ArchivePair> archives_;
};

// A folder's own name, without the separators that may end it; the path as given where it has
// none ("." or a drive's root).
std::string folder_name(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && os::is_path_separator(trimmed.back())) trimmed.pop_back();
    const std::string name = os::path_file_name(trimmed.c_str());
    return name.empty() || name == "." || name == ".." ? folder : name;
}

}  // namespace

bool build_manifest(const PayloadPlan& plan, const std::string& old_game,
                    const std::string& new_game, const std::string& label, PatchManifest& manifest,
                    std::string& error) {
    manifest = PatchManifest{};
    manifest.label = label;
    // Only the entries that change are read, and every entry of an old archive shipped whole: the
    // comparison has settled the rest.
    WantedEntries wanted;
    for (const GameDifference& difference : plan.differences) {
        const std::string archive = entry_key(difference.path);
        if (difference.kind == GameDifference::entry_changed ||
            difference.kind == GameDifference::entry_removed)
            wanted.older[archive].insert(entry_key(difference.entry));
        if (difference.kind == GameDifference::entry_changed ||
            difference.kind == GameDifference::entry_added)
            wanted.newer[archive].insert(entry_key(difference.entry));
    }
    for (const PayloadPlan::Shipped& shipped : plan.shipped)
        wanted.every_older.insert(entry_key(shipped.archive));

    ManifestBuilder builder(old_game, new_game, manifest, error);
    for (const GameDifference& difference : plan.differences) {
        switch (difference.kind) {
            case GameDifference::file_changed:
            case GameDifference::file_added:
                if (!builder.add_file(difference)) return false;
                break;
            case GameDifference::entry_changed:
            case GameDifference::entry_removed:
            case GameDifference::entry_added:
                if (!builder.add_entry(difference, wanted)) return false;
                break;
            case GameDifference::folder_added:
                manifest.added_folders.push_back(difference.path);
                break;
            default:
                break;
        }
    }
    for (const PayloadPlan::Kept& kept : plan.kept)
        (kept.is_folder ? manifest.kept_folders : manifest.kept_removals).push_back(kept.path);
    for (const PayloadPlan::Shipped& shipped : plan.shipped)
        if (!builder.add_whole_archive(shipped, wanted)) return false;
    return true;
}

std::string default_label(const std::string& old_game, const std::string& new_game) {
    return folder_name(old_game) + " to " + folder_name(new_game);
}
