/*
 * Works out what the payload changes in one archive, plans those changes against the archive and
 * carries them out. merge_changes only builds the list of changes, and plan_merge measures a list
 * against an archive it opens for reading. ArchiveMerge joins the steps for a run: prepare lists,
 * plans and records in the journal, and write carries out that same plan. The journal has to be
 * saved between the two calls, because write changes the disk at once. A member that prepare fills
 * is what write relies on, so write has no meaning before a successful prepare.
 */
#include "run/archive_merge.h"

#include <cstdio>
#include <set>

#include "archive/archive_comparison.h"
#include "files/file_entry.h"
#include "patchfile/game_layout.h"
#include "platform/path_text.h"
#include "run/archive_undo.h"
#include "run/delta_rebuild.h"
#include "run/game_tree.h"
#include "run/run_folders.h"

namespace {

// True for an entry below the archive's top level, such as "a\b.txt"; merge_changes uses it to
// choose how the copy line names the payload file.
bool lies_in_folder(const std::string& name) {
    for (char c : name)
        if (os::is_path_separator(c)) return true;
    return false;
}

// The top-level files of the archive's merge folder in the payload folder, as the payload spells
// them; its plain folders are passed over. A failure when the folder is there and cannot be
// listed, or holds a folder with a further attribute bit (hidden), which the merge takes for a
// file that it cannot copy.
Status list_merge_folder(int archive, const std::string& game, std::vector<MergeFolderFile>& files) {
    const std::string folder =
        game + "\\" + PAYLOAD_WORK_FOLDER + "\\" + MERGE_FOLDERS[archive] + "\\";
    // The lookup takes the folder without its trailing separator. A payload with no merge folder
    // for this archive is a success with no files, not a failure.
    if (find_entry(folder.substr(0, folder.size() - 1)).kind != FoundEntry::Kind::folder)
        return Status();
    const auto unlisted = [&] {
        // The words the merge has always used for the game archive's.
        if (archive == 1) ask_for_key("Error 1301. Press any key \n");
        return failed_call("list", std::string("the payload's ") + MERGE_FOLDERS[archive]);
    };
    os::FolderSearch search;
    if (search.first((folder + "*.*").c_str()) != os::FolderSearch::Start::found) return unlisted();
    do {
        if (search.is_dot_entry() || is_tree_folder(search.attributes())) continue;
        if ((search.attributes() & os::ATTRIBUTE_DIRECTORY) != 0) {
            std::printf("Error while coping file: %s \n", search.name());
            return Status::failure(std::string("could not take ") + search.name() + " from " +
                                   MERGE_FOLDERS[archive] + ": it is a folder");
        }
        files.emplace_back(search.name(), search.size());
    } while (search.next());
    // next() returns false at the end of the list and on an error alike; only the last error tells
    // a complete list from one cut short.
    if (os::last_error() != os::ERROR_CODE_NO_MORE_FILES) return unlisted();
    return Status();
}

}  // namespace

ArchiveChanges merge_changes(int archive, const PatchManifest& manifest,
                             const std::vector<MergeFolderFile>& merge_folder_files,
                             const std::string& game, bool sizes_known,
                             std::vector<std::string>* shown) {
    const std::string name = MERGED_ARCHIVES[archive];
    const std::string payload = std::string(PAYLOAD_WORK_FOLDER) + "\\";
    ArchiveChanges changes;
    std::set<std::string> taken;  // by entry_key: a top-level rebuilt entry is a merge folder file
    const auto add = [&](const std::string& entry, const std::string& relative, uint64_t size,
                         const std::string& as_shown) {
        // The first to claim a key wins. Merge folder files are added before the delta targets, so
        // a rebuilt top-level entry that the folder listing already holds is not replaced twice.
        if (!taken.insert(entry_key(entry)).second) return;
        ArchiveChanges::Replacement replacement{entry, game + "\\" + payload + relative};
        if (sizes_known) replacement.size = size;
        changes.replacements.push_back(replacement);
        // Grows in step with the replacements, so that the same index in both means the same file;
        // a duplicate dropped above adds to neither.
        if (shown != nullptr) shown->push_back(as_shown);
    };
    for (const auto& [file, size] : merge_folder_files)
        add(file, std::string(MERGE_FOLDERS[archive]) + "\\" + file, size, file);
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        const ManifestItem& item = manifest.items[target.item];
        // An item without an entry is a file of its own and not part of an archive; the others
        // count only when their archive is this one.
        if (item.entry.empty() || entry_key(item.path) != name) continue;
        // The path starts with the merge folder, so cutting after the first backslash leaves the
        // entry: "_x.dat\maps\a.txt" gives "maps\a.txt".
        const std::string relative = rebuilt_path(item);
        // The entry as the manifest spells it: its rebuilt path within the merge folder.
        const std::string entry = relative.substr(relative.find('\\') + 1);
        add(entry, relative, item.new_release->size,
            lies_in_folder(item.entry) ? payload + relative : entry);
    }
    // An item of this archive with no new release is one the patch drops.
    for (const ManifestItem& item : manifest.items)
        if (!item.entry.empty() && !item.new_release && entry_key(item.path) == name)
            changes.removals.push_back(item.entry);
    return changes;
}

// The handle is closed before the plan is returned, so nothing holds the archive afterwards.
Expected<ArchiveUpdatePlan> plan_merge(const std::string& game, const std::string& name,
                                       const ArchiveChanges& changes) {
    os::TrustedFolder folder;
    if (!folder.open(game)) return failed_call("open", "the game folder");
    const os::FileHandle handle = folder.open_file(game + "\\" + name);
    if (handle == os::INVALID_FILE_HANDLE) return failed_call("read", name);
    Expected<ArchiveUpdatePlan> plan = plan_archive_update(handle, name, changes);
    os::close_file(handle);
    return plan;
}

uint64_t merge_bytes_written(const ArchiveUpdatePlan& plan) {
    if (plan.unchanged) return 0;
    // With an old length of 1000, 300 unused after the merge and a growth bound of 50, a
    // compaction writes at most 1000 - 300 + 50 = 750, and an update in place at most 50.
    return plan.must_compact ? plan.old_length - plan.unused_after + plan.growth_bound
                             : plan.growth_bound;
}

Status ArchiveMerge::prepare(int archive, const std::string& name, const PatchManifest& manifest,
                             PatchJournal& journal) {
    archive_ = archive;
    name_ = name;
    const std::string& game = g_patch_folders.game;
    std::vector<MergeFolderFile> files;
    if (Status listed = list_merge_folder(archive, game, files); !listed) return listed;
    // Sizes are left unset here. The names are appended to shown_, so an object is prepared once:
    // a second call would put them out of step with the replacements.
    changes_ = merge_changes(archive, manifest, files, game, false, &shown_);
    os::TrustedFolder folder;
    if (!folder.open(game) || !folder.open_for_update(game + "\\" + name, file_))
        return failed_call("open", name + " to update it");
    Expected<ArchiveUpdatePlan> plan = plan_archive_update(file_.handle(), name, changes_);
    if (!plan) return plan.status();
    plan_ = std::move(*plan);
    // Neither case writes through this handle, and it is opened shared with nobody, so it is given
    // up before the archive has to be moved. Only the intention is recorded here; the move itself
    // waits for write.
    if (plan_.unchanged || plan_.must_compact) {
        file_.close();
        if (plan_.must_compact) backup_ = journal.moved_aside(name);
        return Status();
    }
    // Read while the archive is still untouched. file_ stays open from here to write, so no one
    // else can change the archive after its state is recorded.
    ArchiveBefore before;
    if (!read_archive_before(file_, before)) return failed_call("read", name);
    journal.updated_in_place(name, before);
    return Status();
}

bool ArchiveMerge::write(PatchJournal& journal) {
    if (plan_.unchanged) return true;
    const std::string& game = g_patch_folders.game;
    for (size_t i = 0; i < changes_.replacements.size(); ++i)
        std::printf("File %s copied to %s\\%s\\%s \n", shown_[i].c_str(), game.c_str(),
                    name_.c_str(), changes_.replacements[i].name.c_str());
    std::fflush(stdout);
    const ArchiveUpdateOptions options;
    Status written;
    if (!plan_.must_compact) {
        written = write_in_place(file_.handle(), plan_, changes_, options);
        // The file is closed even after a failed write, but a failing close is reported only when
        // the write succeeded, so the first failure is the one told.
        if (!file_.close() && written) written = failed_call("write", name_);
    } else if (!journal.move_aside(backup_)) {
        written = failed_call("move aside", name_);
    } else {
        // The old archive is now read from its backup, since its own name is free for the new one.
        os::TrustedFolder folder;
        const os::FileHandle old = folder.open(game)
                                       ? folder.open_file(journal_backup_path(backup_))
                                       : os::INVALID_FILE_HANDLE;
        if (old == os::INVALID_FILE_HANDLE) {
            written = failed_call("read the backup of", name_);
        } else {
            const std::string path = game + "\\" + name_;
            written = write_compact(old, plan_, changes_, path.c_str(), options).status();
            os::close_file(old);
        }
    }
    std::fflush(stdout);
    // The builder has named its own failures on standard error already; this says what they stop.
    if (!written) std::printf("The patch can not be applied: %s. \n", written.message().c_str());
    // Nothing is put back here after a failure; that is left to what the journal recorded.
    return written.ok();
}
