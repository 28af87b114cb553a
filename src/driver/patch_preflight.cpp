#include "driver/patch_preflight.h"

#include <cstdio>
#include <set>
#include <string>

#include "archive/archive_check.h"
#include "driver/patch.h"
#include "driver/patch_folders.h"
#include "driver/tree_ops.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace {

constexpr const char* MENU_ARCHIVE = "menu_common.kwv";
constexpr const char* GAME_ARCHIVE = "game_common.kwv";
constexpr const char* MERGE_FOLDERS[] = {"_menu_common.kwv", "_game_common.kwv"};
constexpr const char* EDITOR_FOLDERS[] = {"Editor", "Editor\\maps.src"};

// Room beyond the files' bytes: a cluster for every file written (small files take one whole), and
// for a rebuilt archive its tables and the few bytes zlib adds to a block that does not shrink.
constexpr uint64_t CLUSTER_SIZE = 4096;
constexpr uint64_t ARCHIVE_BYTES_PER_ENTRY = 1024;  // record, name, offsets, per-block overhead
constexpr uint64_t FIXED_MARGIN = 1 << 20;          // journal, tables, folders

// Says what failed (`what`, with `subject` for its %s) and what to do; always false.
bool refuse(const char* what, const std::string& subject, const char* remedy) {
    std::printf("Check failed: ");
    std::printf(what, subject.c_str());
    std::printf(". %s. Nothing was changed. \n", remedy);
    return false;
}

constexpr const char* MOVE_IT = "Move it out of the game folder, then start the patch again";

bool refuse_not_replaceable(const std::string& relative) {
    return refuse("%s can not be replaced (it is read-only or in use)", relative,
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
    bool folder(const std::string& relative) {
        if (!known_folders_.insert(relative).second) return true;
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
        if (found.kind == FoundEntry::Kind::none) plan_.steps.push_back({'D', relative});
        return true;
    }

    // A file the copy puts in place.
    bool file(const std::string& relative) {
        std::string path;
        if (!compose_path(path, {g_patch_folders.game.c_str(), "\\", relative.c_str()}))
            return too_long(relative);
        const FoundEntry found = find_entry(path);
        if (found.kind == FoundEntry::Kind::none) {
            plan_.steps.push_back({'A', relative});
            return true;
        }
        if (found.kind == FoundEntry::Kind::folder)
            return refuse("%s is a folder where the patch puts a file", relative, MOVE_IT);
        // The journal names the file as it is spelled, so that the undo gives it back its name.
        const size_t folder_length =
            static_cast<size_t>(os::path_file_name(relative.c_str()) - relative.c_str());
        const std::string listed = relative.substr(0, folder_length) + found.name;
        if (verify_ && !opens_for_writing(path)) return refuse_not_replaceable(listed);
        plan_.steps.push_back({'M', listed});
        return true;
    }

  private:
    bool too_long(const std::string& relative) {
        return refuse("the path of %s in the game folder is longer than 259 characters", relative,
                      "Install the game in a folder with a shorter path, then start the patch "
                      "again");
    }

    RunPlan& plan_;
    bool verify_;
    std::set<std::string> known_folders_;
};

// Plans the copy of every payload entry that is not merged, as copy_tree places it.
bool plan_payload_copy(const ArchiveListing& payload, RunPlan& plan, bool verify) {
    Planner planner(plan, verify);
    for (const char* folder : EDITOR_FOLDERS)
        if (!planner.folder(folder)) return false;
    for (const ArchiveListing::Entry& entry : payload.entries) {
        const std::vector<std::string> parts = split_name(entry.name);
        bool merged = false;
        for (const std::string& part : parts) merged = merged || is_merge_folder(part.c_str());
        if (merged || parts.empty()) continue;
        std::string relative;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            relative += parts[i];
            if (!planner.folder(relative)) return false;
            relative += "\\";
        }
        if (!planner.file(relative + parts.back())) return false;
    }
    return true;
}

// The bytes the merge into `archive` adds: the top-level files of its payload folder.
uint64_t merged_size(const ArchiveListing& payload, const char* merge_folder) {
    uint64_t total = 0;
    for (const ArchiveListing::Entry& entry : payload.entries) {
        const std::vector<std::string> parts = split_name(entry.name);
        if (parts.size() == 2 && parts[0] == merge_folder) total += entry.size;
    }
    return total;
}

bool check_payload(ArchiveListing& payload, bool verify) {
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
    return true;
}

// The archive mounts (its tables are whole and sound). Its entries are read completely by the run's
// own unpacking, which fails on the first that is not, and then the run is undone: the same
// guarantee as reading them here, without reading a large archive twice.
bool check_game_archive(const char* archive, ArchiveListing& contents, std::string& listed_name) {
    std::string bad_entry;
    const ArchiveCheck result = check_archive(archive, 0, false, contents, bad_entry);
    constexpr const char* REPAIR = "Repair or reinstall the game, then start the patch again";
    if (result == ArchiveCheck::not_mounted)
        return refuse("%s is missing or is no game archive", archive, REPAIR);
    if (result == ArchiveCheck::damaged)
        return refuse("%s", archive + (" is damaged (" + bad_entry + " can not be read)"), REPAIR);
    listed_name = find_entry(g_patch_folders.game + "\\" + archive).name;
    if (listed_name.empty()) listed_name = archive;
    return true;
}

uint64_t kilobytes(uint64_t bytes) {
    return (bytes + 1023) / 1024;
}

}  // namespace

uint64_t bytes_needed(const RunPlan& plan) {
    const uint64_t rebuilt =
        plan.archive_sizes + plan.archive_sizes / 64 + ARCHIVE_BYTES_PER_ENTRY * plan.archive_files;
    const uint64_t files = 2 * plan.payload_files + plan.archive_files + 2;
    return 2 * plan.payload_size + plan.archive_sizes + rebuilt + CLUSTER_SIZE * files +
           FIXED_MARGIN;
}

bool check_before_patching(RunPlan& plan, bool verify) {
    plan = RunPlan{};
    ArchiveListing payload, menu, game;
    if (!check_payload(payload, verify)) return false;
    if (!check_game_archive(MENU_ARCHIVE, menu, plan.archive_names[0]) ||
        !check_game_archive(GAME_ARCHIVE, game, plan.archive_names[1]))
        return false;
    if (!plan_payload_copy(payload, plan, verify)) return false;
    if (verify) {
        for (const char* archive : {MENU_ARCHIVE, GAME_ARCHIVE})
            if (!opens_for_writing(g_patch_folders.game + "\\" + archive))
                return refuse_not_replaceable(archive);
    }

    plan.payload_size = payload.total_size;
    plan.payload_files = payload.entries.size();
    plan.archive_sizes = menu.total_size + merged_size(payload, MERGE_FOLDERS[0]) +
                         game.total_size + merged_size(payload, MERGE_FOLDERS[1]);
    plan.archive_files = menu.entries.size() + game.entries.size() + payload.entries.size();
    plan.bytes_needed = bytes_needed(plan);
    uint64_t free_bytes = 0;
    // Where the free space cannot be told, the run relies on its undo alone.
    if (verify && os::free_disk_space(g_patch_folders.game.c_str(), free_bytes) &&
        free_bytes < plan.bytes_needed) {
        std::printf(
            "Check failed: not enough free space on the game's disk: the patch needs %llu KB, "
            "%llu KB are free. Free at least %llu KB more, then start the patch again. Nothing "
            "was changed. \n",
            static_cast<unsigned long long>(kilobytes(plan.bytes_needed)),
            static_cast<unsigned long long>(kilobytes(free_bytes)),
            static_cast<unsigned long long>(kilobytes(plan.bytes_needed - free_bytes)));
        return false;
    }
    return true;
}
