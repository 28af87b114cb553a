#include "run/preflight.h"

#include <cstdio>
#include <set>
#include <string>

#include "archive/archive_check.h"
#include "files/windows_name_case.h"
#include "format/archive_format.h"
#include "patchfile/game_layout.h"
#include "patchfile/patch_program.h"
#include "patchfile/payload_names.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "run/archive_merge.h"
#include "run/case_twins.h"
#include "run/check_refusal.h"
#include "run/game_tree.h"
#include "run/delta_rebuild.h"
#include "run/manifest_check.h"
#include "run/merge_conflicts.h"
#include "run/run_folders.h"

namespace {

// What the file system spends beyond whole clusters (extent and index blocks as files grow).
constexpr uint64_t FIXED_MARGIN = 1 << 20;
// The allocation unit where the volume does not tell its own.
constexpr uint64_t DEFAULT_CLUSTER_SIZE = 4096;
// A journal record: a kind, a backup number, a path of at most PATCH_PATH_MAX characters. Every run
// writes a few beyond its copy steps (work folders, the two archives, the commit).
constexpr uint64_t JOURNAL_RECORD_SIZE = PATCH_PATH_MAX + 16;
constexpr uint64_t JOURNAL_FIXED_RECORDS = 16;

constexpr const char* MOVE_IT = "Move it out of the game folder, then start the patch again";

Status refuse_not_replaceable(const std::string& relative) {
    return refuse("%s can not be replaced (it is read-only or in use)", relative,
                  "Make it writable and close the programs that use it, then start the patch "
                  "again");
}

// The archive `name` can be updated where it lies: a file of its own in the game folder, reached
// through no link, with one name, writable and held open by no other program.
Status check_updatable(const std::string& name) {
    os::TrustedFolder folder;
    if (folder.open(g_patch_folders.game) && folder.can_update(g_patch_folders.game + "\\" + name))
        return Status();
    if (os::last_error() == os::ERROR_CODE_STOPPED_ON_LINK)
        return refuse("%s is a link, or a second name of a file, and the patch updates it where it "
                      "lies",
                      name,
                      "Put a copy of the archive of its own in its place, then start the patch "
                      "again");
    return refuse("%s can not be updated (it is read-only or in use)", name,
                  "Make it writable and close the programs that use it, then start the patch "
                  "again");
}

std::vector<std::string> split_name(const std::string& name) {
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (os::is_path_separator(c)) {
            if (!parts.back().empty()) parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.back().empty()) parts.pop_back();
    return parts;
}

// An existing file that a run moves aside must be one it may replace: not read-only, not in use.
bool opens_for_writing(const std::string& path) {
    const os::FileHandle probe = os::open_file(path.c_str(), os::ACCESS_WRITE, os::SHARE_READ,
                                               os::OPEN_EXISTING_DISPOSITION);
    if (probe == os::INVALID_FILE_HANDLE) return false;
    os::close_file(probe);
    return true;
}

class Planner {
  public:
    Planner(RunPlan& plan, bool verify) : plan_(plan), verify_(verify) {}

    // A folder the copy creates (or finds).
    Status folder(const std::string& relative) {
        // Names that differ only in case are one folder, as Windows finds it.
        if (!known_folders_.insert(windows_name_key(relative)).second) return Status();
        std::string path;
        if (!compose_path(path, {g_patch_folders.game.c_str(), "\\", relative.c_str()}))
            return too_long(relative);
        const FoundEntry found = find_entry(path);
        if (found.kind == FoundEntry::Kind::file)
            return refuse("%s is a file where the patch puts a folder", relative, MOVE_IT);
        // Its files would be moved aside, or undone, in a folder outside the game.
        if (found.link)
            return refuse(
                "%s is a link to a folder elsewhere, and the patch changes nothing "
                "through links",
                relative, "Put the folder it leads to in its place, then start the patch again");
        if (found.kind == FoundEntry::Kind::none) plan_.steps.push_back({'D', relative, ""});
        return Status();
    }

    // A file the copy puts in place.
    Status file(const std::string& relative) {
        std::string path;
        if (!compose_path(path, {g_patch_folders.game.c_str(), "\\", relative.c_str()}))
            return too_long(relative);
        const FoundEntry found = find_entry(path);
        // The one it moves aside must be the one its name reaches, before and after.
        if (verify_)
            if (Status alone = twins_.check(listed_name(relative, found)); !alone) return alone;
        if (found.kind == FoundEntry::Kind::none) {
            plan_.steps.push_back({'A', relative, relative});
            return Status();
        }
        if (found.kind == FoundEntry::Kind::folder)
            return refuse("%s is a folder where the patch puts a file", relative, MOVE_IT);
        // The journal names the file as it is spelled, so that the undo gives it back its name.
        const std::string listed = listed_name(relative, found);
        // A link is moved aside as itself: what it leads to (if anything) is neither written nor
        // needed.
        if (verify_ && !found.link && !opens_for_writing(path))
            return refuse_not_replaceable(listed);
        plan_.steps.push_back({'M', listed, relative});
        return Status();
    }

  private:
    // `relative` with its last part as the game spells it, where the game has it.
    static std::string listed_name(const std::string& relative, const FoundEntry& found) {
        if (found.kind == FoundEntry::Kind::none) return relative;
        const size_t folder_length =
            static_cast<size_t>(os::path_file_name(relative.c_str()) - relative.c_str());
        return relative.substr(0, folder_length) + found.name;
    }

    Status too_long(const std::string& relative) {
        return refuse("the path of %s in the game folder is longer than 259 characters", relative,
                      "Install the game in a folder with a shorter path, then start the patch "
                      "again");
    }

    RunPlan& plan_;
    bool verify_;
    std::set<std::string> known_folders_;
    CaseTwins twins_;
};

bool is_delta_stream(const std::string& name) {
    return os::equal_ignoring_ascii_case(name.c_str(), DELTA_STREAM_NAME);
}

// Refuses a delta stream whose items the run could not make or place: names Windows cannot hold,
// and entries of an archive the run does not merge (their merge folder would be copied).
Status check_rebuilt_items(const PatchManifest& manifest) {
    for (const ManifestItem& item : manifest.items) {
        const bool rebuilt_or_removed = !item.entry.empty() || item.new_release;
        if (!rebuilt_or_removed || item.source_only) continue;
        bool merged = item.entry.empty();
        for (const char* archive : MERGED_ARCHIVES)
            merged = merged || os::equal_ignoring_ascii_case(item.path.c_str(), archive);
        const std::string name = item.entry.empty() ? item.path : item.entry;
        bool in_merge_folder = false;  // a file there would be merged, not installed
        for (const std::string& part : split_name(name))
            in_merge_folder = in_merge_folder || (item.entry.empty() && is_merge_folder(part.c_str()));
        const std::string problem =
            !merged           ? "is in an archive the patch does not merge"
            : in_merge_folder ? "lies in a folder the run merges"
                              : payload_name_problem(name, false);
        if (!problem.empty())
            return refuse("the patch can not be applied: its item %s",
                          describe_item(item) + " " + problem, "Get the patch program again");
    }
    return Status();
}

// Plans the copy of every payload entry that is not merged, and of every file the delta stream
// rebuilds, as copy_tree places them.
Status plan_payload_copy(const ArchiveListing& payload, const PatchManifest& manifest,
                         RunPlan& plan, bool verify) {
    Planner planner(plan, verify);
    for (const char* folder : EDITOR_FOLDERS)
        if (Status planned = planner.folder(folder); !planned) return planned;
    if (Status sound = check_rebuilt_items(manifest); !sound) return sound;
    std::vector<std::string> names;
    // The stream is the run's own, and is not copied; without a manifest that has one, a payload
    // entry of its name is refused as any name the run keeps for itself.
    for (const ArchiveListing::Entry& entry : payload.entries)
        if (manifest.deltas.empty() || !is_delta_stream(entry.name)) names.push_back(entry.name);
    for (const DeltaStream::Target& target : manifest.deltas.targets)
        if (manifest.items[target.item].entry.empty())
            names.push_back(rebuilt_path(manifest.items[target.item]));
    for (const std::string& name : names) {
        const ArchiveListing::Entry entry{name, 0};
        // An entry that stands for an empty folder is a folder to its last part.
        const bool is_folder = entry_names_folder(entry.name.c_str());
        if (const std::string problem = payload_name_problem(entry.name, is_folder);
            !problem.empty())
            return refuse("the patch can not be applied: its entry %s", entry.name + " " + problem,
                          "Get the patch program again");
        const std::vector<std::string> parts = split_name(entry.name);
        bool merged = false;
        for (const std::string& part : parts) merged = merged || is_merge_folder(part.c_str());
        if (merged || parts.empty()) continue;
        const size_t folders = is_folder ? parts.size() : parts.size() - 1;
        std::string relative;
        for (size_t i = 0; i < folders; ++i) {
            relative += parts[i];
            if (Status planned = planner.folder(relative); !planned) return planned;
            relative += "\\";
        }
        if (!is_folder)
            if (Status planned = planner.file(relative + parts.back()); !planned) return planned;
    }
    return Status();
}

// Whether the payload entry `parts` is a top-level file of `merge_folder`, which the merge takes.
bool is_merged_into(const std::vector<std::string>& parts, const char* merge_folder) {
    return parts.size() == 2 && parts[0] == merge_folder;
}

// Counts into `plan` what unpacking `listing` into a folder of its own makes: that folder, the
// folders of its entries' names (lower-cased, as the extractor writes them) and a file for every
// entry but those that stand for folders.
void count_unpacked(const ArchiveListing& listing, RunPlan& plan) {
    std::set<std::string> folders;
    for (const ArchiveListing::Entry& entry : listing.entries) {
        const std::vector<std::string> parts = split_name(entry.name);
        const bool is_folder = entry_names_folder(entry.name.c_str());
        if (parts.empty()) continue;
        std::string folder;
        for (size_t i = 0; i < (is_folder ? parts.size() : parts.size() - 1); ++i) {
            folder += parts[i];
            folders.insert(folder);
            folder += "\\";
        }
        if (!is_folder) plan.file_sizes.push_back(entry.size);
    }
    plan.folders += 1 + folders.size();
}

// Counts into `plan` what the delta stream makes: the old content it draws on joined in one file,
// and each item it rebuilds at its new size, made in the payload folder, and a file installed
// again (an entry goes into its archive, which the merge's own count covers).
void count_rebuilt(const PatchManifest& manifest, RunPlan& plan) {
    uint64_t joined = 0;
    for (uint32_t source : manifest.deltas.sources)
        joined += manifest.items[source].old_release->size;
    if (!manifest.deltas.empty()) plan.file_sizes.push_back(joined);
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        const ManifestItem& item = manifest.items[target.item];
        const uint64_t size = item.new_release->size;
        plan.file_sizes.push_back(size);                         // made in the payload folder
        if (item.entry.empty()) plan.file_sizes.push_back(size);  // installed
        plan.folders += split_name(item.entry.empty() ? item.path : item.entry).size();
    }
}

// Counts the run's peak into `plan`, its copy already planned: with what each archive's merge
// writes, in place or compacted, as its plan on the archive says. A failure when an archive's
// merge cannot be planned.
Status count_peak(const ArchiveListing& payload, RunPlan& plan) {
    count_rebuilt(plan.manifest, plan);
    count_unpacked(payload, plan);
    for (const ArchiveListing::Entry& entry : payload.entries) {
        const std::vector<std::string> parts = split_name(entry.name);
        bool merged = false;
        for (const std::string& part : parts) merged = merged || is_merge_folder(part.c_str());
        if (!merged && !parts.empty() && !entry_names_folder(entry.name.c_str()))
            plan.file_sizes.push_back(entry.size);  // installed
    }
    for (const PlannedStep& step : plan.steps) plan.folders += step.kind == 'D' ? 1 : 0;
    for (int i = 0; i < 2; ++i) {
        // A merged file is a top-level file of its merge folder (the listing's names lower-cased:
        // for sizes alone).
        std::vector<MergeFolderFile> files;
        uint64_t carried = 0;  // the archive the payload carries whole, which the copy installs
        for (const ArchiveListing::Entry& entry : payload.entries) {
            const std::vector<std::string> parts = split_name(entry.name);
            if (is_merged_into(parts, MERGE_FOLDERS[i]) && !entry_names_folder(entry.name.c_str()))
                files.emplace_back(parts[1], entry.size);
            if (entry.name == MERGED_ARCHIVES[i]) carried = entry.size;
        }
        const ArchiveChanges changes =
            merge_changes(i, plan.manifest, files, g_patch_folders.game, true);
        const Expected<ArchiveUpdatePlan> merge =
            plan_merge(g_patch_folders.game, plan.archive_names[i], changes);
        if (!merge) return refuse("%s", merge.status().message(), REPAIR);
        // The merge then goes into the carried one, which the game's archive does not tell of:
        // counted as compacted, the most its merge writes.
        plan.file_sizes.push_back(carried != 0 && !merge->unchanged
                                      ? carried + merge->growth_bound
                                      : merge_bytes_written(*merge));
    }
    plan.file_sizes.push_back((plan.steps.size() + JOURNAL_FIXED_RECORDS) * JOURNAL_RECORD_SIZE);
    plan.folders += 1;  // the backups
    return Status();
}

Status check_payload(ArchiveListing& payload, bool verify) {
    std::string bad_entry;
    os::set_current_directory(g_patch_folders.start.c_str());
    const ArchiveCheck result =
        check_archive(PATCH_PROGRAM_NAME, PAYLOAD_OFFSET, verify, payload, bad_entry);
    os::set_current_directory(g_patch_folders.game.c_str());
    if (result == ArchiveCheck::not_mounted) {
        // The words the extractor has always used for it.
        std::fprintf(stderr, "Could not open resource file: %s\n", PATCH_PROGRAM_NAME);
        return refuse("no patch found in %s", PATCH_PROGRAM_NAME,
                      "Start the patch program in the folder it is in, under the name "
                      "qvrt_uk_patch1.exe");
    }
    if (result == ArchiveCheck::damaged)
        return refuse("the patch is damaged (%s can not be read)", bad_entry,
                      "Get the patch program again");
    return Status();
}

// A game archive the payload carries whole at its top is copied over the old one before the merge
// unpacks it, so the merge's work is the carried archive's: `listing` is that archive's, read from
// its tables inside the payload, or the old one's (`old_listing`) when the payload carries none.
Status merged_listing(const ArchiveListing& payload, const char* archive,
                      const ArchiveListing& old_listing, ArchiveListing& listing) {
    bool carried = false;
    for (const ArchiveListing::Entry& entry : payload.entries) carried |= entry.name == archive;
    if (!carried) {
        listing = old_listing;
        return Status();
    }
    std::string bad_entry = archive;
    os::set_current_directory(g_patch_folders.start.c_str());
    const ArchiveCheck result =
        list_archive_in_entry(PATCH_PROGRAM_NAME, PAYLOAD_OFFSET, archive, listing, bad_entry);
    os::set_current_directory(g_patch_folders.game.c_str());
    if (result == ArchiveCheck::sound) return Status();
    return refuse("the patch is damaged (%s can not be read)", bad_entry,
                  "Get the patch program again");
}

// The archive mounts (its tables are whole and sound). Its entries are read completely by the run's
// own unpacking, which fails on the first that is not, and then the run is undone: the same
// guarantee as reading them here, without reading a large archive twice.
Status check_game_archive(const char* archive, ArchiveListing& contents, std::string& listed_name) {
    std::string bad_entry;
    const ArchiveCheck result = check_archive(archive, 0, false, contents, bad_entry);
    if (result == ArchiveCheck::not_mounted)
        return refuse("%s is missing or is no game archive", archive, REPAIR);
    if (result == ArchiveCheck::damaged)
        return refuse("%s", archive + (" is damaged (" + bad_entry + " can not be read)"), REPAIR);
    listed_name = find_entry(g_patch_folders.game + "\\" + archive).name;
    if (listed_name.empty()) listed_name = archive;
    return Status();
}

// The manifest the patch program carries, into `manifest`; a program without one (assembled from
// a payload alone) gets one that describes no release, and patches as it always has.
Status read_manifest(PatchManifest& manifest) {
    os::set_current_directory(g_patch_folders.start.c_str());
    const LoadedManifest load = load_manifest(PATCH_PROGRAM_NAME);
    os::set_current_directory(g_patch_folders.game.c_str());
    if (!load)
        return refuse("the patch's manifest is damaged (%s)", load.status().message(),
                      "Get the patch program again");
    manifest = PatchManifest{};
    manifest.describes_release = false;  // nothing to check the game against
    if (*load) manifest = **load;
    return Status();
}

// The game against the manifest the patch program carries.
Expected<Preflight> check_against_manifest(const PatchManifest& manifest) {
    const ManifestCheck check = check_game_against(manifest, g_patch_folders.game);
    switch (check.result) {
        case ManifestCheck::as_old:
            return Preflight::proceed;
        case ManifestCheck::as_new:
            return Preflight::already_patched;
        case ManifestCheck::unreadable:
            return refuse("%s can not be read", check.unreadable_name,
                          "Close the programs that use it, then start the patch again");
        case ManifestCheck::damaged:
            return refuse("%s is damaged (an entry the patch replaces can not be read)",
                          check.unreadable_name, REPAIR);
        case ManifestCheck::incomplete:
            return Status::failure("this patch is for " + manifest.label +
                                   ", and the game is neither that release nor the patched one: " +
                                   name_the_first_few(check.differing) +
                                   " is not as the patch leaves it. Nothing was changed. ");
        case ManifestCheck::source_differs:
            // A mod of what the patch only draws on: the player keeps it aside for the run.
            return Status::failure(
                "the patch builds on " + name_the_first_few(check.differing) +
                " as the release it is for has it, and the game's differs. If it is your change, "
                "put the release's version back, start the patch again, then put yours back: the "
                "patch leaves it as it stands. Nothing was changed. ");
        case ManifestCheck::differs:
            break;
    }
    return Status::failure("this patch is for " + manifest.label + ", and " +
                           name_the_first_few(check.differing) +
                           " differs from it. Nothing was changed. ");
}

uint64_t kilobytes(uint64_t bytes) {
    return (bytes + 1023) / 1024;
}

}  // namespace

uint64_t bytes_needed(const RunPlan& plan, uint64_t cluster_size) {
    uint64_t total = FIXED_MARGIN + cluster_size * plan.folders;
    for (uint64_t size : plan.file_sizes)
        total += (size + cluster_size - 1) / cluster_size * cluster_size;
    return total;
}

uint64_t file_slots_needed(const RunPlan& plan) {
    return plan.file_sizes.size() + plan.folders;
}

Expected<Preflight> check_before_patching(RunPlan& plan, bool verify) {
    plan = RunPlan{};
    ArchiveListing payload, menu, game;
    if (Status sound = check_payload(payload, verify); !sound) return sound;
    if (Status sound = check_game_archive(MENU_ARCHIVE, menu, plan.archive_names[0]); !sound)
        return sound;
    if (Status sound = check_game_archive(GAME_ARCHIVE, game, plan.archive_names[1]); !sound)
        return sound;
    if (Status read = read_manifest(plan.manifest); !read) return read;
    if (verify) {
        const Expected<Preflight> against_manifest = check_against_manifest(plan.manifest);
        if (!against_manifest || *against_manifest != Preflight::proceed) return against_manifest;
    }
    if (Status planned = plan_payload_copy(payload, plan.manifest, plan, verify); !planned)
        return planned;
    if (verify) {
        CaseTwins twins;
        for (const std::string& archive : plan.archive_names)
            if (Status alone = twins.check(archive); !alone) return alone;
        for (const std::string& archive : plan.archive_names)
            if (Status updatable = check_updatable(archive); !updatable) return updatable;
    }
    ArchiveListing merged_menu, merged_game;
    if (Status listed = merged_listing(payload, MENU_ARCHIVE, menu, merged_menu); !listed)
        return listed;
    if (Status listed = merged_listing(payload, GAME_ARCHIVE, game, merged_game); !listed)
        return listed;
    const ArchiveListing* const archives[2] = {&merged_menu, &merged_game};
    if (verify)
        if (Status mergeable = check_merge_conflicts(payload, archives, plan.manifest); !mergeable)
            return mergeable;
    if (Status counted = count_peak(payload, plan); !counted) return counted;

    if (!verify) return Preflight::proceed;
    // A game folder whose path leaves no room for the probe's name gets the volume's own figure.
    std::string probe;
    const bool probe_fits =
        compose_path(probe, {g_patch_folders.game.c_str(), "\\", ALLOCATION_PROBE_FILE_NAME});
    os::DiskSpace disk;
    // Where the free space cannot be told, the run relies on its undo alone.
    if (!os::free_disk_space(g_patch_folders.game.c_str(), disk,
                             probe_fits ? probe.c_str() : nullptr))
        return Preflight::proceed;
    const uint64_t needed =
        bytes_needed(plan, disk.cluster_size != 0 ? disk.cluster_size : DEFAULT_CLUSTER_SIZE);
    if (disk.bytes_free < needed)
        return Status::failure("not enough free space on the game's disk: the patch needs " +
                               std::to_string(kilobytes(needed)) + " KB, " +
                               std::to_string(kilobytes(disk.bytes_free)) +
                               " KB are free. Free at least " +
                               std::to_string(kilobytes(needed - disk.bytes_free)) +
                               " KB more, then start the patch again. Nothing was changed. ");
    const uint64_t slots = file_slots_needed(plan);
    if (disk.free_file_slots != os::NO_FILE_SLOT_LIMIT && disk.free_file_slots < slots)
        return Status::failure("not enough free file entries on the game's disk: the patch needs " +
                               std::to_string(slots) + " files and folders, " +
                               std::to_string(disk.free_file_slots) + " are free. Free at least " +
                               std::to_string(slots - disk.free_file_slots) +
                               " more, then start the patch again. Nothing was changed. ");
    return Preflight::proceed;
}
