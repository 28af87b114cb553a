#include "run/merge_conflicts.h"

#include <map>
#include <string>

#include "archive/archive_reader.h"
#include "archive/pack_limits.h"
#include "format/archive_format.h"
#include "patchfile/game_layout.h"
#include "run/check_refusal.h"
#include "run/run_folders.h"

namespace {

constexpr const char* WORK_FOLDERS[] = {MENU_WORK_FOLDER, GAME_WORK_FOLDER};

// The work folder once the patch's entries are in: by entry_key, whether the patch puts it there
// (rather than the archive holding it). A key ending in "\" is a folder entry.
using MergedEntries = std::map<std::string, bool>;

MergedEntries merged_entries(int archive, const ArchiveListing& payload,
                             const ArchiveListing& unpacked, const PatchManifest& manifest) {
    const std::string name = MERGED_ARCHIVES[archive];
    MergedEntries entries;
    for (const ArchiveListing::Entry& entry : unpacked.entries) entries[entry_key(entry.name)] = false;
    for (const ManifestItem& item : manifest.items) {
        if (item.entry.empty() || entry_key(item.path) != name) continue;
        if (!item.new_release) entries.erase(entry_key(item.entry));
    }
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        const ManifestItem& item = manifest.items[target.item];
        if (!item.entry.empty() && entry_key(item.path) == name)
            entries[entry_key(item.entry)] = true;
    }
    // The merge folder's top-level files; its folders are passed over.
    const std::string folder = entry_key(MERGE_FOLDERS[archive]) + "\\";
    for (const ArchiveListing::Entry& entry : payload.entries) {
        const std::string key = entry_key(entry.name);
        if (key.compare(0, folder.size(), folder) != 0 || key.size() == folder.size() ||
            key.find('\\', folder.size()) != std::string::npos)
            continue;
        entries[key.substr(folder.size())] = true;
    }
    return entries;
}

// A refusal whose words (entry names among them) are taken as they are.
Status refuse_text(const std::string& what, const char* remedy) {
    return refuse("%s", what, remedy);
}

// The entry that keeps a copy of the merge from putting a file where the patch puts one, or from
// making a folder on the way to one: a refusal naming it.
Status check_folders_and_files(const std::string& archive, const MergedEntries& entries) {
    const auto entry = [&archive](const std::string& key) {
        return "entry " + key + " of " + archive;
    };
    for (const auto& [key, placed] : entries) {
        if (!placed) continue;
        const auto inside = entries.lower_bound(key + "\\");
        if (inside != entries.end() && inside->first.compare(0, key.size() + 1, key + "\\") == 0) {
            if (inside->first.size() == key.size() + 1)
                return refuse_text(entry(inside->first) + " is a folder where the patch puts a file",
                                   REPAIR);
            return refuse_text(entry(inside->first) + " lies in the folder " + key +
                                   ", where the patch puts a file",
                               REPAIR);
        }
        for (size_t end = key.find('\\'); end != std::string::npos; end = key.find('\\', end + 1))
            if (entries.count(key.substr(0, end)) != 0)
                return refuse_text(
                    entry(key.substr(0, end)) + " is a file where the patch puts a folder", REPAIR);
    }
    return Status();
}

}  // namespace

Status check_merge_conflicts(const ArchiveListing& payload, const ArchiveListing* const unpacked[2],
                             const PatchManifest& manifest) {
    for (int i = 0; i < 2; ++i) {
        const std::string archive = MERGED_ARCHIVES[i];
        const std::string work_folder = WORK_FOLDERS[i];
        const MergedEntries entries = merged_entries(i, payload, *unpacked[i], manifest);
        if (Status sound = check_folders_and_files(archive, entries); !sound) return sound;
        uint64_t files = 0, name_bytes = 0;
        std::string path;
        for (const auto& [key, placed] : entries) {
            const std::string entry = "entry " + key + " of " + archive;
            // Every entry is written at its path in the work folder, by the extractor or a copy.
            if (!compose_path(path, {g_patch_folders.game.c_str(), "\\", work_folder.c_str(), "\\",
                                     key.c_str()}))
                return refuse_text("the path of " + entry +
                                       ", unpacked in the game folder, is longer than " +
                                       std::to_string(PATCH_PATH_MAX) + " characters",
                                   "Install the game in a folder with a shorter path, then start "
                                   "the patch again");
            // The builder reads it back by its path from the game folder.
            if (work_folder.size() + 1 + key.size() > PACK_PATH_SIZE - 1)
                return refuse_text(entry + " can not be packed again: its path in the game folder, " +
                                       work_folder + "\\" + key + ", is longer than " +
                                       std::to_string(PACK_PATH_SIZE - 1) + " characters",
                                   REPAIR);
            if (entry_names_folder(key.c_str())) continue;  // packed again only with a file in it
            ++files;
            name_bytes += key.size() + 1;
        }
        if (files > PACK_MAX_ENTRIES)
            return refuse_text(archive + " would hold " + std::to_string(files) +
                                   " entries after the patch, and an archive holds at most " +
                                   std::to_string(PACK_MAX_ENTRIES),
                               REPAIR);
        if (name_bytes > PACK_NAMES_CAPACITY)
            return refuse_text("the names of the entries of " + archive + " would take " +
                                   std::to_string(name_bytes) +
                                   " bytes after the patch, and an archive holds at most " +
                                   std::to_string(PACK_NAMES_CAPACITY),
                               REPAIR);
    }
    return Status();
}
