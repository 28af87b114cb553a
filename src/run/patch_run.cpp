#include "run/patch_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/argument_vector.h"
#include "archive/unpack.h"
#include "files/windows_name_case.h"
#include "platform/platform.h"
#include "run/archive_merge.h"
#include "run/delta_rebuild.h"
#include "run/game_tree.h"
#include "run/journal.h"
#include "run/preflight.h"
#include "run/run_folders.h"
#include "stream/native_stream.h"

namespace {

constexpr uint32_t REGISTRY_VALUE_SIZE = 80;  // terminating zero included
// How long a run asks for the claim before it gives up: 40 times, 50 ms apart.
constexpr int CLAIM_ATTEMPTS = 40;
constexpr std::chrono::milliseconds CLAIM_RETRY_PAUSE{50};

PatchSafety g_safety;

// What a player can do about a file or folder of the game folder that could not be written or
// deleted (the message before it names it and says why).
constexpr const char* MAKE_IT_REMOVABLE =
    "Make it writable and close the programs that use it, then start the patch again";

const std::string PAYLOAD_FOLDER = std::string(PAYLOAD_WORK_FOLDER) + "\\";

// Calls a tool entry point with an argument vector built from these strings and returns its
// status; what the run printed so far is out before the tool prints.
template <typename Entry>
int call_tool(Entry entry, std::initializer_list<std::string> arguments) {
    ArgumentVector vector(arguments);
    std::fflush(stdout);
    const int status = entry(vector.argc(), vector.argv());
    std::fflush(stdout);
    return status;
}

std::string in_game_folder(const char* name) {
    return g_patch_folders.game + "\\" + name;
}

// The end of a run that failed after it began to change the game folder: everything it changed is
// put back.
int abandon_run(PatchJournal& journal) {
    std::fflush(stdout);
    os::set_current_directory(g_patch_folders.game.c_str());
    if (const Status undone = journal.undo(); undone) {
        std::printf("The patch was not applied; the game is as it was. \n");
    } else {
        std::printf(
            "The patch was not applied, and the game could not be fully restored: %s. %s to "
            "restore it. \n",
            undone.message().c_str(), MAKE_IT_REMOVABLE);
    }
    return 1;
}

// A journal's own words, fit for one line of the console.
std::string printable(const std::string& text) {
    constexpr size_t SHOWN = 120;
    std::string shown = text.substr(0, SHOWN);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return text.size() > SHOWN ? shown + "..." : shown;
}

// Acts on what an interrupted run left behind; false when the game could not be restored, or the
// journal is none a run wrote.
bool recover() {
    ParsedJournal problem;
    switch (recover_interrupted_run(problem)) {
        case Recovery::none:
            return true;
        case Recovery::empty:
            std::printf(
                "An earlier patch run was interrupted before it changed anything; its empty "
                "journal was removed. \n");
            return true;
        case Recovery::untrusted: {
            const std::string where = problem.bad_line == 0
                                          ? std::string()
                                          : "line " + std::to_string(problem.bad_line) + " (" +
                                                printable(problem.bad_text) + ") ";
            std::printf(
                "Check failed: %s in the game folder is no journal of a patch run: %s%s. Nothing "
                "was changed; the file was kept. Look at it and delete it, then start the patch "
                "again. \n",
                JOURNAL_FILE_NAME, where.c_str(), problem.reason.c_str());
            return false;
        }
        case Recovery::restored:
            std::printf(
                "An earlier patch run was interrupted; the game was restored as it was "
                "before. \n");
            return true;
        case Recovery::finished:
            std::printf(
                "An earlier patch run was interrupted after it had patched the game; its "
                "clean-up is finished. \n");
            return true;
        case Recovery::failed:
            break;
    }
    std::printf(
        "An earlier patch run was interrupted, and the game could not be restored from %s: %s. "
        "%s. \n",
        JOURNAL_FILE_NAME, problem.reason.c_str(), MAKE_IT_REMOVABLE);
    return false;
}

// Deletes the space check's probe that a run killed during its check left behind (a link as a
// link; a folder there is nobody's probe and stays), whatever the checks then find: a run that
// holds the game folder leaves none of its names but those it means to.
void remove_left_probe() {
    const std::string probe = in_game_folder(ALLOCATION_PROBE_FILE_NAME);
    const FoundEntry found = find_entry(probe);
    if (found.link)
        remove_link(probe, found.kind == FoundEntry::Kind::folder);
    else if (found.kind == FoundEntry::Kind::file)
        os::delete_file(probe.c_str());
}

// Claims the game folder for this run; false, having said why, when another run holds it or the
// claim cannot be made. A game folder that does not exist holds nothing to protect: the run then
// goes on, to find no game there.
bool claim_game_folder(os::ExclusiveClaim& claim) {
    const std::string path = in_game_folder(RUN_CLAIM_FILE_NAME);
    // A claim just given up can look held for a moment: on Windows a virus scanner that opened the
    // new file keeps it open, or its deletion pending (access denied), a little after the run that
    // made it has ended, and wine closes an ended process's files after the process is gone. So a
    // run asks again for a while before it reports another run or a folder it cannot write.
    os::ExclusiveClaim::Result result = claim.acquire(path.c_str());
    for (int attempt = 0; attempt < CLAIM_ATTEMPTS && result != os::ExclusiveClaim::Result::held &&
                          (result == os::ExclusiveClaim::Result::busy ||
                           os::last_error() == os::ERROR_CODE_ACCESS_DENIED);
         ++attempt) {
        std::this_thread::sleep_for(CLAIM_RETRY_PAUSE);
        result = claim.acquire(path.c_str());
    }
    switch (result) {
        case os::ExclusiveClaim::Result::held:
            return true;
        case os::ExclusiveClaim::Result::busy:
            std::printf(
                "Another patch run is working in this game folder. Wait until it has finished, "
                "then start the patch again if it did not succeed. Nothing was changed. \n");
            return false;
        case os::ExclusiveClaim::Result::failed:
            break;
    }
    const uint32_t error = os::last_error();
    if (error == os::ERROR_CODE_PATH_NOT_FOUND ||
        (error == os::ERROR_CODE_FILE_NOT_FOUND &&
         find_entry(g_patch_folders.game).kind == FoundEntry::Kind::none))
        return true;
    std::printf(
        "Check failed: can not write %s in the game folder. Make the game folder writable, then "
        "start the patch again. Nothing was changed. \n",
        RUN_CLAIM_FILE_NAME);
    return false;
}

// The registry's "target folder" followed by "\Run"; false, with the warnings printed, when the
// key or the value cannot be read or the value is no string of fewer than 80 bytes.
bool game_folder_from_registry(std::string& game_folder) {
    bool found = true;
    os::RegistryKey key;
    if (!key.open(PATCH_REGISTRY_KEY)) {
        std::printf("Warning 1304 \n");
        found = false;
    }
    char value[REGISTRY_VALUE_SIZE];
    uint32_t size = sizeof value;
    // A value that fills the buffer without a terminating zero is no usable string.
    if (!key.query(PATCH_REGISTRY_VALUE, value, size) || size > sizeof value || size == 0 ||
        std::memchr(value, '\0', size) == nullptr) {
        std::printf("Warning 1303 \n");
        found = false;
    }
    key.close();
    if (found) game_folder = std::string(value) + "\\Run";
    return found;
}

// Everything after the checks; false when the run failed (and is to be undone).
bool apply_patch(const RunPlan& plan, PatchJournal& journal) {
    const char* game = g_patch_folders.game.c_str();
    // Every record but the commit goes to the disk at once, before the first change: one flush,
    // while the run has written nothing the flush would have to wait for.
    for (const char* folder : PATCH_WORK_FOLDERS) journal.work_folder(folder);
    std::vector<int> copy_backups;
    // Each file is copied only where a step of the plan puts it, under the payload's spelling (the
    // new release's): where the journal moved aside the old file of another spelling, that name is
    // free by then, and no other file of a name alike in all but case is ever written.
    std::set<std::string> planned;
    for (const PlannedStep& step : plan.steps) {
        if (step.kind == 'D') journal.new_folder(step.path);
        if (step.kind == 'A') journal.new_file(step.path);
        if (step.kind == 'M') copy_backups.push_back(journal.moved_aside(step.path));
        if (step.kind != 'D') planned.insert(windows_name_key(step.source));
    }
    journal.temporary_files(BUILDER_TEMPORARY_PATTERN);
    if (!journal.save()) return false;

    // Past the path limit the extractor's own failure to write there ends the run. What the
    // payload installs takes the names its archive writes, as the author spelt them.
    const std::string payload = std::string(game) + "\\" + PAYLOAD_FOLDER;
    os::set_current_directory(g_patch_folders.start.c_str());
    if (call_tool(
            [](int argc, char** argv) {
                return unpack_run(argc, PAYLOAD_OFFSET, argv, UnpackNames::as_written);
            },
            {PATCH_PROGRAM_NAME, PATCH_PROGRAM_NAME, payload}) != 0)
        return false;
    // Before the first change to the game: what the deltas rebuild is made in the payload folder.
    if (Status rebuilt = rebuild_from_deltas(plan.manifest, game, in_game_folder(PAYLOAD_WORK_FOLDER));
        !rebuilt) {
        std::printf("The patch can not be applied: %s. \n", rebuilt.message().c_str());
        return false;
    }

    os::set_current_directory(game);
    for (int backup : copy_backups)
        if (!journal.move_aside(backup)) return false;
    // The patched game has them: a folder that cannot be made is a failure like a copy.
    std::string editor;
    for (const char* folder : EDITOR_FOLDERS) {
        if (!compose_path(editor, {game, "\\", folder, "\\"})) return false;
        os::create_directory(editor.c_str());
        editor.pop_back();
        if (find_entry(editor).kind != FoundEntry::Kind::folder) return false;
    }
    if (copy_tree(PAYLOAD_FOLDER.c_str(), "\\", &planned) != 0) return false;

    // Each archive is opened for its update and held until it is written; what its undo needs
    // goes to the disk before its first write.
    ArchiveMerge merges[2];
    for (int archive = 0; archive < 2; ++archive)
        if (Status prepared =
                merges[archive].prepare(archive, plan.archive_names[archive], plan.manifest, journal);
            !prepared) {
            std::printf("The patch can not be applied: %s. \n", prepared.message().c_str());
            return false;
        }
    if (!journal.save()) return false;
    for (ArchiveMerge& merge : merges)
        if (!merge.write(journal)) return false;

    remove_tree(PAYLOAD_FOLDER.c_str());
    // The new files must be on the disk before the old ones may go: after a power cut a file
    // system may otherwise hold a new name with none of its content.
    return journal.flush_installed_files() && journal.commit();
}

}  // namespace

int patch_main(int, char**, char**) {
    std::string game_folder;
    const bool found = game_folder_from_registry(game_folder);
    if (found) std::printf("Game in %s \n", game_folder.c_str());

    char start[PATCH_PATH_MAX + 1] = {};
    if (os::get_current_directory(start, sizeof start) == 0) {
        // Without its start folder the run would work relative to nowhere it knows.
        ask_for_key(
            "Can not read the start folder (its path must be 259 characters at most). "
            "Press any key \n");
        return 1;
    }
    std::printf("Patch starting in %s \n", start);
    g_patch_folders.start = start;
    g_patch_folders.game = found ? game_folder : g_patch_folders.start;
    const char* game = g_patch_folders.game.c_str();

    os::set_current_directory(game);
    // One run at a time in a game folder: a second one (a double click) would take the first one's
    // journal for that of a killed run. The claim is held until the run ends.
    os::ExclusiveClaim claim;
    if (!claim_game_folder(claim)) return 1;
    // Before anything else: a killed run may have moved any file of the game aside.
    if (!recover()) return 1;
    os::set_current_directory(game);
    NativeFileStream language_file;
    if (!language_file.Open(LANGUAGE_ARCHIVE, STREAM_MODE_READ)) {
        ask_for_key("Can not find file. Press any key \n");
        return 1;
    }
    language_file.Close();
    remove_left_probe();

    RunPlan plan;
    const Expected<Preflight> checked = check_before_patching(plan, g_safety.checks);
    if (!checked) {
        std::printf("Check failed: %s\n", checked.status().message().c_str());
        return 1;
    }
    if (*checked == Preflight::already_patched) {
        std::printf("The game is already patched. Nothing was changed. \n");
        return 0;
    }
    PatchJournal journal;
    if (const Status begun = journal.begin(g_safety.journal); !begun) {
        std::printf("Check failed: %s. %s. Nothing was changed. \n", begun.message().c_str(),
                    MAKE_IT_REMOVABLE);
        return 1;
    }
    if (!apply_patch(plan, journal)) return abandon_run(journal);
    // The patch is in place: what is left of the clean-up, the next start finishes. A folder that
    // is current cannot be deleted on Windows.
    os::set_current_directory(game);
    static_cast<void>(journal.finish());
    claim.release();
    ask_for_key("Patch finished. Press any key... \n");
    return 0;
}

void patch_set_safety(PatchSafety safety) {
    g_safety = safety;
}
