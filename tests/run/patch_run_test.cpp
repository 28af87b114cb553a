// Whole patch runs in-process on a small but complete sample, with the platform's fault seam: a run
// that fails at any of its changes to the disk leaves the old game byte for byte, and a run that
// stops dead at any of them (every later change refused, as after a kill) leaves a game that the
// next start recovers and then patches completely.
#include "run/patch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "archive/archive_comparison.h"
#include "archive/pack.h"
#include "format/archive_format.h"
#include "patchfile/game_layout.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/preflight.h"
#include "run/run_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;
using test_files::folder_contents;
using test_files::read;
using test_files::sample_bytes;
using test_files::write;

namespace {

// Every folder and every file's bytes, by path relative to the game folder.
using GameState = std::map<std::string, std::string>;

// The names that differ between two states, for a readable failure.
std::string difference(const GameState& got, const GameState& wanted) {
    std::string text;
    for (const auto& [name, bytes] : got) {
        auto other = wanted.find(name);
        if (other == wanted.end())
            text += " +" + name;
        else if (other->second != bytes)
            text += " ~" + name;
    }
    for (const auto& [name, bytes] : wanted)
        if (got.count(name) == 0) text += " -" + name;
    return text;
}

// `state` of the game folder `game` with each merged archive's bytes replaced by its entries (name,
// size and CRC-32 of each): a patch applied again appends its entries to an archive again, the
// same content in other bytes.
GameState by_entries(GameState state, const std::string& game) {
    for (const char* archive : MERGED_ARCHIVES) {
        const Expected<ArchiveContents> contents =
            read_archive_entries(game + "/" + archive, [](const std::string&) { return true; });
        std::string listed = contents ? "" : "unreadable";
        if (contents)
            for (const auto& [key, item] : contents->items)
                listed += item.name + " " + std::to_string(item.size) + " " +
                          std::to_string(item.crc32) + "\n";
        state[archive] = listed;
    }
    return state;
}

// Packs quietly; a payload as its author packs it: plain input, and empty folders as entries.
void pack(const std::string& archive, const std::string& input, bool payload = false) {
    PackOptions options;
    options.archive_path = archive;
    options.inputs = {input};
    options.quiet = true;
    options.plain_input = payload;
    options.empty_folder_entries = payload;
    const PackResult result = pack_archive(options);
    ASSERT_TRUE(result.status.ok()) << result.status.message();
}

struct RunResult {
    int status;
    std::string out;
};

// The payload merges into both archives through their merge folders, or (true) carries the game
// archive whole, as a patch does when the merge cannot express its changes.
class PatchRunTest : public test_files::ScratchTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        // The key waits read an empty file as standard input and return: one file for the whole
        // program, in its own folder, as Windows keeps an open file from being deleted.
        static const bool input_is_empty = [] {
            write("empty_input", "");
            return std::freopen("empty_input", "r", stdin) != nullptr;
        }();
        ScratchTest::SetUp();
        ASSERT_TRUE(input_is_empty);
        // Without a registry value the folder the run starts in is the game folder.
        if (std::getenv("PATCH_REGISTRY") != nullptr)
            GTEST_SKIP() << "PATCH_REGISTRY names a game folder elsewhere";
        // A walk makes hundreds of runs, and each flushes its journal to the disk twice; in memory
        // a flush costs nothing, and nothing checked here depends on it. Where the machine has a
        // folder in memory (Linux's /dev/shm, under wine too), the runs take place there.
        std::error_code error;
        if (fs::is_directory("/dev/shm", error)) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            // One folder, not a folder per test name with one per parameter inside it, so that
            // the teardown leaves nothing behind.
            std::string name = test->name();
            std::replace(name.begin(), name.end(), '/', '-');
            in_memory_ = fs::path("/dev/shm") /
                         ("kwv-" + name + "-" + std::to_string(std::random_device{}()));
            fs::create_directories(in_memory_);
            fs::current_path(in_memory_);
        }
        make_sample();
        pack_reset_options();
        pristine_ = fs::current_path() / "pristine";
        fs::copy("game", pristine_, fs::copy_options::recursive);
        old_ = folder_contents("game");
        ASSERT_EQ(run().status, 0);
        patched_ = folder_contents("game");
        fs::copy("game", "reference", fs::copy_options::recursive);
        restore();
    }
    void TearDown() override {
        os::set_fault_seam(os::FaultMode::off);
        pack_reset_options();
        ScratchTest::TearDown();
        std::error_code ignored;
        if (!in_memory_.empty()) fs::remove_all(in_memory_, ignored);
    }

    // The game: its language archive, the two archives the patch merges into (one entry of several
    // blocks; the menu's mostly an entry the patch leaves alone), files the payload replaces, one spelled in another case, and others it leaves. The
    // payload: replacements, new files in new and in existing folders, empty folders (as the author
    // packs them, entries of their own), the menu archive's merge folder, and the game archive's,
    // or that archive whole (an entry in a folder changed, and more than the old one holds).
    void make_sample() {
        write("content/lng/lng.txt", "english");
        write("content/menu/layout.txt", "menu layout v1");
        write("content/menu/ui/button.txt", "button v1");
        // Most of the menu archive, which the patch leaves alone: the menu is updated where it
        // lies, where the game archive, most of which the patch replaces, is compacted.
        write("content/menu/ui/backdrop.bin", sample_bytes(60000, 5));
        write("content/game/units.txt", sample_bytes(OLD_UNITS_SIZE, 1));
        write("content/game/maps/start.map", "start map");
        fs::create_directory("game");
        pack("game/lng.kwv", "content/lng/lng.txt");
        pack("game/menu_common.kwv", "content/menu/");
        pack("game/game_common.kwv", "content/game/");
        write("game/Version.txt", "game 1.0");
        write("game/maps/old.map", "old map");
        write("game/data/readme.txt", "read me");

        write("payload/version.txt", "game 1.1");
        write("payload/maps/old.map", "old map, mended");
        write("payload/maps/campaign/act2.txt", "act two");
        write("payload/newdir/sub/big.bin", sample_bytes(20000, 2));
        write("payload/_menu_common.kwv/layout.txt", "menu layout v2");
        write("payload/_menu_common.kwv/credits.txt", "credits");
        if (GetParam()) {
            write("content/game/units.txt", sample_bytes(SHIPPED_UNITS_SIZE, 3));
            write("content/game/maps/start.map", "start map, mended");
            pack("payload/game_common.kwv", "content/game/");
        } else {
            write("payload/_game_common.kwv/units.txt", sample_bytes(30000, 3));
            write("payload/_game_common.kwv/balance.txt", "balance");
        }
        fs::create_directories("payload/saves");
        fs::create_directories("payload/maps/empty");
        pack("payload.kwv", "payload/", true);
        write(std::string("game/") + PATCH_PROGRAM_NAME,
              std::string(PAYLOAD_OFFSET, '\0') + read("payload.kwv"));
    }

    void restore() {
        fs::remove_all("game");
        fs::copy(pristine_, "game", fs::copy_options::recursive);
    }

    RunResult run() {
        const fs::path home = fs::current_path();
        fs::current_path("game");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = patch_main(0, nullptr, nullptr);
        std::fflush(stdout);
        std::fflush(stderr);
        RunResult result{status, ::testing::internal::GetCapturedStdout()};
        ::testing::internal::GetCapturedStderr();
        fs::current_path(home);
        return result;
    }

    // A run with the seam set, then the seam off again.
    RunResult run_with_fault(os::FaultMode mode, uint32_t n) {
        os::set_fault_seam(mode, n);
        RunResult result = run();
        os::set_fault_seam(os::FaultMode::off);
        return result;
    }

    Recovery recover() {
        const fs::path home = fs::current_path();
        fs::current_path("game");
        ::testing::internal::CaptureStdout();
        const Recovery recovery = recover_interrupted_run();
        ::testing::internal::GetCapturedStdout();
        fs::current_path(home);
        return recovery;
    }

    uint32_t calls_of_a_whole_run() {
        os::set_fault_seam(os::FaultMode::off);
        EXPECT_EQ(run().status, 0);
        const uint32_t calls = os::fault_seam_calls();
        std::printf("a whole run makes %u changes to the disk\n", static_cast<unsigned>(calls));
        EXPECT_EQ(folder_contents("game"), patched_);
        restore();
        return calls;
    }

    // The plan the check makes for the game in `game`, before anything in it is looked at closely.
    static RunPlan plan_for(const fs::path& game) {
        const fs::path home = fs::current_path();
        fs::current_path(game);
        char folder[PATCH_PATH_MAX + 1] = {};
        EXPECT_GT(os::get_current_directory(folder, sizeof folder), 0);
        g_patch_folders.game = g_patch_folders.start = folder;
        RunPlan plan;
        const Expected<Preflight> checked = check_before_patching(plan, false);
        EXPECT_TRUE(checked.ok() && *checked == Preflight::proceed) << checked.status().message();
        fs::current_path(home);
        return plan;
    }

    // The game archive's units.txt in the old game and in the archive the payload carries whole.
    static constexpr uint64_t OLD_UNITS_SIZE = 40000;
    static constexpr uint64_t SHIPPED_UNITS_SIZE = 90000;

    fs::path in_memory_;
    fs::path pristine_;
    GameState old_;
    GameState patched_;
};

std::string last_line(const std::string& out) {
    const size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

TEST_P(PatchRunTest, TheSampleIsPatchedCompletely) {
    EXPECT_EQ(patched_.at("Editor/maps.src"), "/");
    EXPECT_EQ(patched_.at("maps/campaign/act2.txt"), "act two");
    EXPECT_EQ(patched_.at("maps/old.map"), "old map, mended");
    // The payload's spelling, not the old file's: that one was moved aside, not written over.
    EXPECT_EQ(patched_.at("version.txt"), "game 1.1");
    EXPECT_EQ(patched_.count("Version.txt"), 0u);
    EXPECT_EQ(patched_.at("data/readme.txt"), "read me");
    EXPECT_EQ(patched_.at("saves"), "/");
    EXPECT_EQ(patched_.at("maps/empty"), "/");
    EXPECT_NE(patched_.at("game_common.kwv"), old_.at("game_common.kwv"));
    // The menu archive updated where it lies: its old bytes kept but for the header, the new ones
    // after them. The game archive, most of which the patch replaces, compacted: no old bytes
    // left behind its entries.
    const std::string& menu_before = old_.at("menu_common.kwv");
    const std::string& menu_after = patched_.at("menu_common.kwv");
    ASSERT_GT(menu_after.size(), menu_before.size());
    EXPECT_EQ(menu_after.substr(ARCHIVE_HEADER_SIZE, menu_before.size() - ARCHIVE_HEADER_SIZE),
              menu_before.substr(ARCHIVE_HEADER_SIZE));
    if (!GetParam()) {
        const std::string& game_before = old_.at("game_common.kwv");
        EXPECT_NE(patched_.at("game_common.kwv").substr(0, game_before.size()), game_before);
        EXPECT_LT(patched_.at("game_common.kwv").size(), game_before.size());
    }
    for (const char* left :
         {"__qvrt_uk_patch1.exe", "__menu_common.kwv", "__game_common.kwv", JOURNAL_FILE_NAME,
          BACKUP_FOLDER_NAME, RUN_CLAIM_FILE_NAME, ALLOCATION_PROBE_FILE_NAME})
        EXPECT_EQ(patched_.count(left), 0u) << left;
}

// A payload made by other means than mkpatch may still hold what the run cannot carry: refused by
// the check, before the first change.
TEST_P(PatchRunTest, APayloadWithANameTheRunCannotCarryIsRefusedBeforeAnyChange) {
    const struct {
        const char* file;
        const char* said;
    } cases[] = {
        {"Editor", "its entry editor is a file where the patch run makes the folder Editor"},
        {"__qvrt_uk_patch1.old/0",
         "its entry __qvrt_uk_patch1.old\\0 falls on __qvrt_uk_patch1.old, which the patch run "
         "keeps for itself"},
    };
    for (const auto& c : cases) {
        write(std::string("payload/") + c.file, "x");
        pack("payload.kwv", "payload/", true);
        const std::string file = c.file;
        fs::remove_all("payload/" + file.substr(0, file.find('/')));
        write(std::string("game/") + PATCH_PROGRAM_NAME,
              std::string(PAYLOAD_OFFSET, '\0') + read("payload.kwv"));
        const GameState before = folder_contents("game");
        const RunResult result = run();
        EXPECT_EQ(result.status, 1) << c.file;
        EXPECT_EQ(last_line(result.out),
                  std::string("Check failed: the patch can not be applied: ") + c.said +
                      ". Get the patch program again. Nothing was changed. ")
            << c.file;
        EXPECT_EQ(difference(folder_contents("game"), before), "") << c.file;
    }
}

// What would stop a run only after its first change is found by the check: two names of the game
// folder that Windows takes for one (the copy would write one where the other was moved aside),
// and merges that would fail (a copy into a folder of the archive, a path or a count past what the
// extractor and the builder hold). Each row changes the game or adds a file to the payload.
TEST_P(PatchRunTest, AGameTheRunWouldFailOnMidwayIsRefusedBeforeAnyChange) {
    const std::string game = fs::absolute("game").string();
    // Once unpacked in the game folder, one character past the path limit.
    const std::string long_name(
        PATCH_PATH_MAX + 1 - (game.size() + 2 + std::string(MENU_WORK_FOLDER).size()), 'n');
    const struct {
        const char* what;
        bool two_cases;  // a folder that holds names alike but for case: none under wine
        std::function<void()> change_game;
        std::string payload_file;  // added to the payload, relative to it
        std::string said;
    } cases[] = {
        {"a player's file beside the one replaced", true,
         [] {
             fs::rename("game/Version.txt", "game/version.txt");
             write("game/VERSION.TXT", "player notes");
         },
         "",
         "version.txt and VERSION.TXT are one name on Windows. Keep one of them, then start the "
         "patch again"},
        {"a player's file beside an archive", true,
         [] { write("game/MENU_COMMON.KWV", "player notes"); }, "",
         "menu_common.kwv and MENU_COMMON.KWV are one name on Windows. Keep one of them, then "
         "start the patch again"},
        {"a merged file where the archive has a folder", false, [] {},
         "_game_common.kwv/maps",
         "entry maps\\start.map of game_common.kwv lies in the folder maps, where the patch puts "
         "a file. Repair or reinstall the game, then start the patch again"},
        {"a merged file past the path limit once unpacked", false, [] {},
         "_menu_common.kwv/" + long_name,
         "the path of entry " + long_name +
             " of menu_common.kwv, unpacked in the game folder, is longer than 259 characters. "
             "Install the game in a folder with a shorter path, then start the patch again"},
        {"more entries than an archive holds once merged", false,
         [] {
             // 4096 with layout.txt, ui/button.txt and ui/backdrop.bin; the merge adds
             // credits.txt.
             for (int i = 0; i < 4093; ++i)
                 write("content/menu/many/" + std::to_string(i) + ".txt", "x");
             fs::remove("game/menu_common.kwv");
             pack("game/menu_common.kwv", "content/menu/");
             fs::remove_all("content/menu/many");
         },
         "",
         "menu_common.kwv would hold 4097 entries after the patch, and an archive holds at most "
         "4096. Repair or reinstall the game, then start the patch again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.two_cases && test_files::runs_under_wine()) continue;
        restore();
        c.change_game();
        if (!c.payload_file.empty()) {
            write("payload/" + c.payload_file, "x");
            pack("payload.kwv", "payload/", true);
            fs::remove("payload/" + c.payload_file);
            write(std::string("game/") + PATCH_PROGRAM_NAME,
                  std::string(PAYLOAD_OFFSET, '\0') + read("payload.kwv"));
        }
        const GameState before = folder_contents("game");
        const RunResult result = run();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(last_line(result.out), "Check failed: " + c.said + ". Nothing was changed. ");
        EXPECT_EQ(difference(folder_contents("game"), before), "");
    }
}

// Whatever a stranger left in the run's own folders goes before the run, also names no listing
// shows (none of their characters in the code page; bytes that are no UTF-8, on Linux).
TEST_P(PatchRunTest, StaleWorkFoldersGoWhateverNamesTheyHold) {
    for (const char* folder :
         {PAYLOAD_WORK_FOLDER, MENU_WORK_FOLDER, GAME_WORK_FOLDER, BACKUP_FOLDER_NAME}) {
        const fs::path stale = fs::path("game") / folder;
        write(stale / fs::path(u8"\u65e5\u672c.txt"), "cjk");
        write(stale / fs::path(u8"\u65e5/\u03a9.txt"), "cjk");
        if (!test_files::runs_under_wine()) write(stale / "bad\xFF.txt", "no UTF-8");
        const RunResult result = run();
        EXPECT_EQ(result.status, 0) << folder << "\n" << result.out;
        EXPECT_EQ(difference(folder_contents("game"), patched_), "") << folder;
        restore();
    }
}

// What truly cannot go is named with the reason, before anything changes: no journal is left.
TEST_P(PatchRunTest, AReadOnlyFileInAStaleWorkFolderIsNamedAndNothingChanges) {
    if (!test_files::read_only_is_enforced())
        GTEST_SKIP() << "the read-only attribute is not enforced here";
    for (const char* folder : {GAME_WORK_FOLDER, BACKUP_FOLDER_NAME}) {
        const fs::path locked = fs::path("game") / folder / "locked.txt";
        write(locked, "locked");
        test_files::set_read_only(locked, true);
        const GameState before = folder_contents("game");
        const std::string said = last_line(run().out);
        const std::string tail = std::string(folder) +
                                 "\\locked.txt (access denied). Make it writable and close the "
                                 "programs that use it, then start the patch again. Nothing was "
                                 "changed. ";
        EXPECT_EQ(said.rfind("Check failed: could not remove ", 0), 0u) << said;
        EXPECT_EQ(said.substr(said.size() - std::min(said.size(), tail.size())), tail) << said;
        EXPECT_EQ(difference(folder_contents("game"), before), "") << folder;
        test_files::set_read_only(locked, false);
        EXPECT_EQ(run().status, 0) << folder;
        EXPECT_EQ(difference(folder_contents("game"), patched_), "") << folder;
        restore();
    }
}

TEST_P(PatchRunTest, AFailureAtAnyChangeLeavesTheOldGame) {
    const uint32_t calls = calls_of_a_whole_run();
    ASSERT_GT(calls, 50u);
    for (uint32_t n = 1; n <= calls; ++n) {
        const RunResult result = run_with_fault(os::FaultMode::fail_one, n);
        if (result.status != 0) {
            ASSERT_EQ(difference(folder_contents("game"), old_), "") << "call " << n << "\n"
                                                                     << result.out;
            const std::string said = last_line(result.out);
            EXPECT_TRUE(said == "The patch was not applied; the game is as it was. " ||
                        said.rfind("Check failed: ", 0) == 0)
                << "call " << n << ": " << said;
        } else {
            // Past the commit only the clean-up can fail: the patch is in place, and the next start
            // finishes the clean-up and patches again.
            GameState got = folder_contents("game");
            for (auto it = got.begin(); it != got.end();)
                it = it->first.rfind("__", 0) == 0 ? got.erase(it) : std::next(it);
            ASSERT_EQ(difference(got, patched_), "") << "call " << n << "\n" << result.out;
            ASSERT_EQ(run().status, 0) << "call " << n;
            ASSERT_EQ(difference(by_entries(folder_contents("game"), "game"),
                                 by_entries(patched_, "reference")),
                      "")
                << "call " << n;
        }
        restore();
    }
}

TEST_P(PatchRunTest, AStopAtAnyChangeIsRecoveredByTheNextStart) {
    const uint32_t calls = calls_of_a_whole_run();
    std::set<Recovery> patched_after;
    uint32_t deepest_stop = 0;
    uint32_t most_recovery_calls = 0;
    for (uint32_t n = 1; n <= calls; ++n) {
        run_with_fault(os::FaultMode::fail_from, n);
        const bool journal_left = fs::exists(fs::path("game") / JOURNAL_FILE_NAME);
        const Recovery recovery = recover();
        if (recovery == Recovery::restored && os::fault_seam_calls() > most_recovery_calls) {
            most_recovery_calls = os::fault_seam_calls();
            deepest_stop = n;
        }
        ASSERT_NE(recovery, Recovery::failed) << "call " << n;
        ASSERT_EQ(recovery != Recovery::none, journal_left) << "call " << n;
        const GameState recovered = folder_contents("game");
        const GameState& wanted = recovery == Recovery::finished ? patched_ : old_;
        if (recovery == Recovery::none && recovered == patched_) {
            // Stopped after the journal was gone: the run had finished.
        } else {
            ASSERT_EQ(difference(recovered, wanted), "") << "call " << n;
        }
        // The start then patches as usual. From a state checked byte for byte that run is the
        // same each time: it is made once for each kind of recovery.
        if (patched_after.insert(recovery).second) {
            const RunResult again = run();
            ASSERT_EQ(again.status, 0) << "call " << n << "\n" << again.out;
            ASSERT_EQ(difference(by_entries(folder_contents("game"), "game"),
                                 by_entries(patched_, "reference")),
                      "")
                << "call " << n;
        }
        restore();
    }
    EXPECT_EQ(patched_after.size(), 4u)
        << "stops before the journal, with it empty, with its records, after its commit";

    // A recovery stopped at any of its own changes is finished by the next one.
    ASSERT_GT(deepest_stop, 0u);
    for (uint32_t k = 1; k <= most_recovery_calls; ++k) {
        run_with_fault(os::FaultMode::fail_from, deepest_stop);
        os::set_fault_seam(os::FaultMode::fail_from, k);
        recover();
        os::set_fault_seam(os::FaultMode::off);
        const Recovery recovery = recover();
        EXPECT_NE(recovery, Recovery::failed) << "recovery call " << k;
        ASSERT_EQ(difference(folder_contents("game"), old_), "") << "recovery call " << k;
        restore();
    }
}

// Every file rounded up to whole clusters, a cluster for every folder, whatever the cluster.
TEST(RunPlanFigures, EveryFileTakesWholeClustersAndEveryFolderOne) {
    RunPlan plan;
    plan.file_sizes = {0, 1, 4096, 4097, 70000};
    plan.folders = 2;
    EXPECT_EQ(file_slots_needed(plan), 7u);
    const struct {
        uint64_t cluster;
        uint64_t files_and_folders;
    } cases[] = {
        {512, 0 + 512 + 4096 + 4608 + 70144 + 2 * 512},
        {4096, 0 + 4096 + 4096 + 8192 + 73728 + 2 * 4096},
        {65536, 0 + 65536 + 65536 + 65536 + 131072 + 2 * 65536},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes_needed(plan, c.cluster) - bytes_needed(RunPlan{}, c.cluster),
                  c.files_and_folders)
            << c.cluster;
}

// The merge updates the game archive where it lies: the check counts what it writes, never the
// archive's entries unpacked, nor a second archive beside the old one.
TEST_P(PatchRunTest, TheCheckCountsWhatTheMergeWritesNotTheArchive) {
    const RunPlan plan = plan_for("game");
    const auto counted = [&](uint64_t size) {
        return std::count(plan.file_sizes.begin(), plan.file_sizes.end(), size);
    };
    EXPECT_EQ(counted(OLD_UNITS_SIZE), 0);
    // The archive the payload carries whole is installed, then merged into: counted as installed
    // and as compacted, the most its merge writes.
    if (GetParam()) {
        const uint64_t carried = fs::file_size("payload/game_common.kwv");
        EXPECT_GE(std::count_if(plan.file_sizes.begin(), plan.file_sizes.end(),
                                [&](uint64_t size) { return size >= carried; }),
                  2);
    }
    // A rebuilt archive would take the old one's bytes and the merged files' content.
    if (!GetParam()) {
        const uint64_t rebuilt = fs::file_size("game/game_common.kwv") +
                                 fs::file_size("payload/_game_common.kwv/units.txt");
        for (uint64_t size : plan.file_sizes) EXPECT_LT(size, rebuilt);
    }
}

// The check's count against a run's real peak. A run stopped at one of its changes (every later
// one refused) leaves what it has made so far, and it deletes nothing before its clean-up: the
// largest of those states is the peak. Moves aside (into the backups) take no room.
TEST_P(PatchRunTest, TheCheckCountsAtLeastWhatTheRunMakesAtItsPeak) {
    const RunPlan plan = plan_for("game");
    const uint32_t calls = calls_of_a_whole_run();
    const std::string backups = std::string(BACKUP_FOLDER_NAME) + "/";
    uint64_t most_made = 0;
    std::map<uint64_t, uint64_t> most_bytes;  // by cluster size
    for (uint32_t n = 1; n <= calls; ++n) {
        run_with_fault(os::FaultMode::fail_from, n);
        uint64_t made = 0;
        std::map<uint64_t, uint64_t> bytes;
        for (const auto& [name, content] : folder_contents("game")) {
            const auto old = old_.find(name);
            if ((old != old_.end() && old->second == content) || name.rfind(backups, 0) == 0)
                continue;
            ++made;
            for (uint64_t cluster : {4096, 65536})
                bytes[cluster] +=
                    content == "/" ? cluster : (content.size() + cluster - 1) / cluster * cluster;
        }
        most_made = std::max(most_made, made);
        for (const auto& [cluster, total] : bytes)
            most_bytes[cluster] = std::max(most_bytes[cluster], total);
        restore();
    }
    std::printf("at its peak a run has made %llu files and folders; the check counts %llu\n",
                static_cast<unsigned long long>(most_made),
                static_cast<unsigned long long>(file_slots_needed(plan)));
    EXPECT_GE(file_slots_needed(plan), most_made);
    for (const auto& [cluster, total] : most_bytes)
        EXPECT_GE(bytes_needed(plan, cluster), total) << "clusters of " << cluster << " bytes";
}

// A real disk (a tmpfs, mounted as root) with just the room the check asks for, and one unit less:
// the run fits in the first, and the check refuses the second before any change. The figures come
// from the check's refusals on a disk far too small, so that what a run makes before its check is
// counted as the check sees it.
TEST_P(PatchRunTest, ADiskWithJustTheRoomCountedTakesTheRunAndOneUnitLessIsRefused) {
    constexpr uint64_t SIZE = 64 << 20, INODES = 100000;
    test_files::SmallDisk disk("disk", "size=64m,nr_inodes=100000");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs takes root, on Linux";
    fs::copy(pristine_, "disk/game", fs::copy_options::recursive);
    os::DiskSpace space;
    ASSERT_TRUE(os::free_disk_space("disk", space, "disk\\probe.tmp"));
    const uint64_t cluster = space.cluster_size;
    auto run_on = [&](uint64_t bytes, uint64_t slots) {
        EXPECT_TRUE(
            disk.change("size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(slots)));
        fs::current_path("disk");
        const RunResult result = run();
        fs::current_path("..");
        return result;
    };
    const char* const SPACE =
        "Check failed: not enough free space on the game's disk: the patch needs %llu KB, %llu KB "
        "are free.";
    const char* const ENTRIES =
        "Check failed: not enough free file entries on the game's disk: the patch needs %llu files "
        "and folders, %llu are free.";
    unsigned long long needed_kb = 0, free_kb = 0, needed_slots = 0, free_slots = 0;
    const uint64_t small_bytes = SIZE - space.bytes_free + 2 * cluster;
    RunResult probe = run_on(small_bytes, INODES);
    ASSERT_EQ(std::sscanf(last_line(probe.out).c_str(), SPACE, &needed_kb, &free_kb), 2)
        << probe.out;
    const uint64_t small_slots = INODES - space.free_file_slots + 2;
    probe = run_on(SIZE, small_slots);
    ASSERT_EQ(std::sscanf(last_line(probe.out).c_str(), ENTRIES, &needed_slots, &free_slots), 2)
        << probe.out;
    const uint64_t just_bytes = small_bytes + (needed_kb - free_kb) * 1024;
    const uint64_t just_slots = small_slots + needed_slots - free_slots;
    const std::string short_kb = std::to_string(needed_kb - cluster / 1024);

    const struct {
        const char* what;
        uint64_t bytes, slots;
        std::string refusal;
    } cases[] = {
        {"a cluster short", just_bytes - cluster, just_slots,
         "Check failed: not enough free space on the game's disk: the patch needs " +
             std::to_string(needed_kb) + " KB, " + short_kb + " KB are free. Free at least " +
             std::to_string(cluster / 1024) +
             " KB more, then start the patch again. Nothing was changed. "},
        {"a file entry short", just_bytes, just_slots - 1,
         "Check failed: not enough free file entries on the game's disk: the patch needs " +
             std::to_string(needed_slots) + " files and folders, " +
             std::to_string(needed_slots - 1) +
             " are free. Free at least 1 more, then start the patch again. Nothing was changed. "},
        {"just enough", just_bytes, just_slots, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult result = run_on(c.bytes, c.slots);
        const GameState state = folder_contents("disk/game");
        if (!c.refusal.empty()) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(last_line(result.out), c.refusal);
            EXPECT_EQ(difference(state, old_), "");
        } else {
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(difference(state, patched_), "");
        }
    }
}

// ext4 with bigalloc gives every file a cluster of 64 KiB, where statvfs reports blocks of 4 KiB: a
// disk with room for the run counted in blocks, and not in clusters, is refused before any change.
TEST_P(PatchRunTest, OnBigallocClustersTheCheckCountsClustersNotBlocks) {
    test_files::Ext4ImageDisk disk("disk", 32 << 20, "-b 4096 -m 0 -O bigalloc -C 65536");
    if (!disk.mounted()) GTEST_SKIP() << "making and mounting an ext4 image takes root, on Linux";
    fs::copy(pristine_, "disk/game", fs::copy_options::recursive);
    const RunPlan plan = plan_for("disk/game");
    const uint64_t by_blocks = bytes_needed(plan, 4096), by_clusters = bytes_needed(plan, 65536);
    os::DiskSpace space;
    ASSERT_TRUE(os::free_disk_space("disk", space, nullptr));
    ASSERT_GT(space.bytes_free, by_clusters);
    write("disk/filler", std::string(space.bytes_free - (by_blocks + by_clusters) / 2, 'x'));
    ASSERT_TRUE(os::free_disk_space("disk", space, nullptr));
    ASSERT_GT(space.bytes_free, by_blocks);
    ASSERT_LT(space.bytes_free, by_clusters);

    fs::current_path("disk");
    const RunResult result = run();
    fs::current_path("..");
    EXPECT_EQ(result.status, 1);
    unsigned long long needed_kb = 0, free_kb = 0;
    ASSERT_EQ(std::sscanf(last_line(result.out).c_str(),
                          "Check failed: not enough free space on the game's disk: the patch "
                          "needs %llu KB, %llu KB are free.",
                          &needed_kb, &free_kb),
              2)
        << result.out;
    EXPECT_EQ(needed_kb, (by_clusters + 1023) / 1024);
    EXPECT_EQ(difference(folder_contents("disk/game"), old_), "");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Payloads, PatchRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& payload) {
                             return payload.param ? "GameArchiveWhole" : "MergeFolders";
                         });
