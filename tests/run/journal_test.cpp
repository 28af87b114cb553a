// The journal on its own: what a torn or foreign file parses to, and that recovery from a journal
// left by a killed run puts back every kind of change (or keeps every change of a complete run).
#include "run/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run/archive_undo.h"
#include "run/run_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

constexpr const char* JOURNAL = "game/__qvrt_uk_patch1.jnl";

std::string describe(const std::vector<JournalRecord>& records) {
    std::string text;
    for (const JournalRecord& record : records) {
        text +=
            std::string(1, record.kind) + "(" + std::to_string(record.backup) + "," + record.path;
        if (record.kind == 'U') {
            const ArchiveBefore& before = record.archive;
            text += ":" + std::to_string(before.length) + ":";
            for (uint8_t byte : before.header) text += std::to_string(byte) + ".";
            text += std::to_string(before.identity.volume) + ":" +
                    std::to_string(before.identity.index);
        }
        text += ")";
    }
    return text;
}

TEST(PatchJournalParse, ReadsTheRecordsOfARunAndNamesTheFirstLineOfAnyOtherKind) {
    struct Case {
        const char* text;
        const char* records;  // when trusted
        int bad_line;
    } cases[] = {
        {"W __qvrt_uk_patch1.old\nW __menu_common.kwv\nD maps\nA maps\\a b.txt\nM 3 Version.txt\n"
         "P ~kwv*.tmp\nC\n",
         "W(-1,__qvrt_uk_patch1.old)W(-1,__menu_common.kwv)D(-1,maps)A(-1,maps\\a b.txt)"
         "M(3,Version.txt)P(-1,~kwv*.tmp)C(-1,)",
         0},
        {"A a.txt\nM 1 b.txt", "A(-1,a.txt)", 0},  // the step of a torn line never began
        {"A a.txt\r\nC", "A(-1,a.txt)", 0},        // a commit without its line feed is no commit
        {"A a.txt\nM 12", "A(-1,a.txt)", 0},       // torn in the backup's number
        {"A a.txt\nA maps\\", "A(-1,a.txt)", 0},   // torn before a name
        {"A a.txt\nW __menu_com", "A(-1,a.txt)", 0},
        // An archive updated in place: its old length and header, and its file's identity.
        {"U 1000 4B52425864000000 2049 77 game_common.kwv\nU 68 4b52425800000000 1 2 "
         "MENU_Common.kwv\n",
         "U(-1,game_common.kwv:1000:75.82.66.88.100.0.0.0.2049:77)"
         "U(-1,MENU_Common.kwv:68:75.82.66.88.0.0.0.0.1:2)",
         0},
        {"A a.txt\nU 10", "A(-1,a.txt)", 0},
        {"A a.txt\nU 1000 4B52", "A(-1,a.txt)", 0},
        {"A a.txt\nU 1000 4B52425864000000 20", "A(-1,a.txt)", 0},
        {"A a.txt\nU 1000 4B52425864000000 2049 77 game_com", "A(-1,a.txt)", 0},
        {"A a.txt\nU 1000 4B52425864000000 2049 77 game_common.kwv", "A(-1,a.txt)", 0},
        {"A a.txt\nU 1000 4C", "", 2},  // no archive's magic
        {"A a.txt\nU 67 4B", "", 2},    // shorter than any archive
        {"A a.txt\nU 1000 4B52425864000000 1 2 lng", "", 2},
        {"U 67 4B52425800000000 1 2 game_common.kwv\n", "", 1},
        {"U 4294967296 4B52425800000000 1 2 game_common.kwv\n", "", 1},
        {"U 1000 4B52425964000000 1 2 game_common.kwv\n", "", 1},  // no archive's magic
        {"U 1000 4B524258A5030000 1 2 game_common.kwv\n", "", 1},  // its tables past its end
        {"U 1000 4B52425864000000 1 2 lng.kwv\n", "", 1},
        {"U 1000 4B52425864000000 1 2 maps\\game_common.kwv\n", "", 1},
        {"U 1000 4B52425864000000 1 2 ..\\game_common.kwv\n", "", 1},
        {"U 1000 4B524258640000 1 2 game_common.kwv\n", "", 1},
        {"U 1000 4B52425864000000 1 game_common.kwv\n", "", 1},
        {"U 1000 4B52425864000000 1 99999999999999999999 game_common.kwv\n", "", 1},
        {"U -1000 4B52425864000000 1 2 game_common.kwv\n", "", 1},
        {"A a.txt\nA ..\\victim\\x.txt", "", 2},  // a torn line must be the start of a record
        {"A a.txt\nW __QVRT", "", 2},
        {"A a.txt\nP *", "", 2},
        {"\177ELF garbage", "", 1},
        {"", "", 0},
        {"A a.txt\nM x b.txt\n", "", 2},
        {"M 2\n", "", 1},
        {"M  b\n", "", 1},
        {"X what\n", "", 1},
        {"A \n", "", 1},
        {"\n", "", 1},
        {"C \n", "", 1},
        {"M 99999999 a.txt\n", "", 1},    // more backups than a run makes
        {"M 1234567890 a.txt\n", "", 1},  // past any int
        {"W ..\\victim\n", "", 1},
        {"W ..\n", "", 1},
        {"W maps\n", "", 1},  // no work folder of a run
        {"P *\n", "", 1},     // no pattern of the builder's
        {"A ..\\victim\\keep.txt\n", "", 1},
        {"M 0 ..\\victim\\keep.txt\n", "", 1},
        {"D maps\\..\\..\\victim\n", "", 1},
        {"A \\Windows\\x.dll\n", "", 1},
        {"A C:\\x.txt\n", "", 1},
        {"A nul.txt\n", "", 1},
        {"A maps/com1\n", "", 1},
        {"A a*.txt\n", "", 1},
        {"A a\tb.txt\n", "", 1},
    };
    for (const Case& c : cases) {
        const ParsedJournal parsed = PatchJournal::parse(c.text);
        EXPECT_EQ(parsed.bad_line, c.bad_line) << c.text;
        if (c.bad_line == 0) {
            EXPECT_EQ(describe(parsed.records), c.records) << c.text;
        } else {
            EXPECT_FALSE(parsed.reason.empty()) << c.text;
        }
    }
}

// Bytes the table above cannot hold: a tail of zeros, as a power cut can leave the last write of
// a file, is torn; a record of the kind NUL is none.
TEST(PatchJournalParse, ATailOfZerosIsTornAndAKindOfZeroIsNoRecord) {
    const ParsedJournal zeros = PatchJournal::parse(std::string("A a.txt\n\0\0\0\0", 12));
    EXPECT_TRUE(zeros.trusted()) << zeros.reason;
    EXPECT_EQ(describe(zeros.records), "A(-1,a.txt)");
    const ParsedJournal nul_kind = PatchJournal::parse(std::string("A a.txt\n\0 b.txt\n", 16));
    EXPECT_EQ(nul_kind.bad_line, 2);
    const ParsedJournal torn_nul_kind = PatchJournal::parse(std::string("A a.txt\n\0 b", 11));
    EXPECT_EQ(torn_nul_kind.bad_line, 2);
}

class PatchJournalTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        write("game/a.txt", "old a");
        write("game/keep/k.txt", "kept");
        g_patch_folders.game = (fs::current_path() / "game").string();
    }

    // A run killed after it moved a.txt aside, added a folder and a file, filled its work folder
    // and left a builder's temporary file: the journal object goes away without undoing.
    void killed_run(bool committed) {
        PatchJournal journal;
        ASSERT_TRUE(journal.begin());
        journal.work_folder("__menu_common.kwv");
        journal.new_folder("new");
        journal.new_file("new\\b.txt");
        const int backup = journal.moved_aside("a.txt");
        journal.temporary_files("~kwv*.tmp");
        ASSERT_TRUE(journal.save());
        ASSERT_TRUE(journal.move_aside(backup));
        write("game/__menu_common.kwv/x/y.txt", "work");
        write("game/new/b.txt", "new b");
        write("game/a.txt", "new a");
        write("game/~kwv0.tmp", "half an archive");
        if (committed) {
            ASSERT_TRUE(journal.commit());
        }
    }

    std::vector<std::string> game_files() {
        std::vector<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator("game"))
            files.push_back(item.path().generic_string() +
                            (item.is_directory() ? "/" : "=" + read(item.path())));
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(PatchJournalTest, RecoveryUndoesARunThatDidNotComplete) {
    const std::vector<std::string> before = game_files();
    killed_run(false);
    EXPECT_EQ(recover_interrupted_run(), Recovery::restored);
    EXPECT_EQ(game_files(), before);
    EXPECT_EQ(recover_interrupted_run(), Recovery::none);
}

// A folder of the game swapped for a link after the checks takes no step of the run outside: no
// file is moved aside through it, and the undo names it instead of deleting what it leads to.
TEST_F(PatchJournalTest, NoStepGoesThroughAFolderSwappedForALinkMeanwhile) {
    PatchJournal journal;
    ASSERT_TRUE(journal.begin());
    journal.new_folder("new");
    journal.new_file("new\\b.txt");
    const int backup = journal.moved_aside("keep\\k.txt");
    ASSERT_TRUE(journal.save());
    write("game/new/b.txt", "new b");
    write("victim/b.txt", "theirs");
    write("victim/k.txt", "theirs too");
    fs::rename("game/keep", "game/keep.real");
    fs::remove_all("game/new");
    if (!test_files::make_symbolic_link("../victim", "game/keep", true) ||
        !test_files::make_symbolic_link("../victim", "game/new", true))
        GTEST_SKIP() << "the test program cannot make links here";
    EXPECT_FALSE(journal.move_aside(backup));
    const Status undone = journal.undo();
    EXPECT_FALSE(undone);
    EXPECT_NE(undone.message().find("new\\b.txt (a link is in the way)"), std::string::npos)
        << undone.message();
    EXPECT_EQ(read("victim/b.txt"), "theirs");
    EXPECT_EQ(read("victim/k.txt"), "theirs too");
}

// A stranger's files in the work folders, in names no listing shows (none of their characters in
// the code page; bytes that are no UTF-8, on Linux), go with them.
TEST_F(PatchJournalTest, RecoveryRemovesWorkFoldersWhateverNamesTheyHold) {
    const std::vector<std::string> before = game_files();
    killed_run(false);
    write(fs::path(u8"game/__menu_common.kwv/\u65e5\u672c.txt"), "cjk");
    write(fs::path(u8"game/__qvrt_uk_patch1.old/\u65e5/\u03a9.txt"), "cjk");
    if (!test_files::runs_under_wine()) write("game/__menu_common.kwv/bad\xFF.txt", "no UTF-8");
    EXPECT_EQ(recover_interrupted_run(), Recovery::restored);
    EXPECT_EQ(game_files(), before);
}

// What truly cannot be removed is named with the reason, and the journal stays for the next start.
TEST_F(PatchJournalTest, ARecoveryThatCannotRemoveAReadOnlyFileSaysWhichAndWhy) {
    if (!test_files::read_only_is_enforced())
        GTEST_SKIP() << "the read-only attribute is not enforced here";
    const std::vector<std::string> before = game_files();
    killed_run(false);
    write("game/__menu_common.kwv/x/locked.txt", "locked");
    test_files::set_read_only("game/__menu_common.kwv/x/locked.txt", true);
    ParsedJournal problem;
    EXPECT_EQ(recover_interrupted_run(problem), Recovery::failed);
    const std::string said = problem.reason;
    EXPECT_EQ(said.rfind("could not remove " + g_patch_folders.game, 0), 0u) << said;
    const std::string tail = "__menu_common.kwv\\x\\locked.txt (access denied)";
    EXPECT_EQ(said.substr(said.size() - std::min(said.size(), tail.size())), tail) << said;
    EXPECT_TRUE(fs::exists("game/__qvrt_uk_patch1.jnl"));
    test_files::set_read_only("game/__menu_common.kwv/x/locked.txt", false);
    EXPECT_EQ(recover_interrupted_run(), Recovery::restored);
    EXPECT_EQ(game_files(), before);
}

TEST_F(PatchJournalTest, AJournalWithoutARecordIsRemovedAsNothingToRestore) {
    const std::vector<std::string> before = game_files();
    for (const char* text : {"", "W __qvrt_uk_pa"}) {
        write("game/__qvrt_uk_patch1.jnl", text);
        EXPECT_EQ(recover_interrupted_run(), Recovery::empty) << text;
        EXPECT_EQ(game_files(), before) << text;
    }
}

// A journal that leads anywhere a run never goes is not acted on at all: not a file changes, in
// the game folder or beside it, and the journal stays for a person to look at.
TEST_F(PatchJournalTest, AJournalNoRunWroteIsNotActedOn) {
    write("victim/keep.txt", "keep");
    write("victim/0", "planted");
    write("game/__qvrt_uk_patch1.old/0", "planted");
    write("game/~kwv1.tmp", "kept");
    const bool links = test_files::make_symbolic_link("../victim", "game/maps", true);
    const std::vector<std::string> game_before = game_files();
    struct Case {
        const char* journal;
        int bad_line;
        bool needs_links;
    } cases[] = {
        {"W __menu_common.kwv\nW ..\\victim\n", 2, false},
        {"A ..\\victim\\keep.txt\n", 1, false},
        {"M 0 ..\\victim\\keep.txt\n", 1, false},
        {"W ..\n", 1, false},
        {"P *\n", 1, false},
        {"A a.txt\nA maps\\keep.txt\n", 2, true},  // maps leads outside
        // The undo puts maps3 back as a file first: whatever the backup is, nothing goes through
        // it.
        {"A maps3\\keep.txt\nM 1 maps3\n", 1, false},
        {"M 2 Maps3\\keep.txt\nM 1 maps3\n", 1, false},
        {"D maps\\sub\n", 1, true},
    };
    for (const Case& c : cases) {
        if (c.needs_links && !links) continue;
        write("game/__qvrt_uk_patch1.jnl", c.journal);
        ParsedJournal problem;
        EXPECT_EQ(recover_interrupted_run(problem), Recovery::untrusted) << c.journal;
        EXPECT_EQ(problem.bad_line, c.bad_line) << c.journal;
        EXPECT_EQ(read("victim/keep.txt"), "keep") << c.journal;
        EXPECT_EQ(read("victim/0"), "planted") << c.journal;
        EXPECT_EQ(read("game/__qvrt_uk_patch1.jnl"), c.journal);
        fs::remove("game/__qvrt_uk_patch1.jnl");
        EXPECT_EQ(game_files(), game_before) << c.journal;
    }
    // A backup that is a link to a folder would be put in place by the undo, and a record before
    // it would then reach through it (refused for that record, whatever the backup is); a journal
    // that is a link is none a run made.
    if (links &&
        test_files::make_symbolic_link("../../victim", "game/__qvrt_uk_patch1.old/1", true)) {
        for (const auto& [journal, line] : {std::pair{"M 2 maps2\\keep.txt\nM 1 maps2\n", 1},
                                            std::pair{"A maps2\\keep.txt\nM 1 maps2\n", 1},
                                            std::pair{"A a.txt\nM 1 maps2\n", 2}}) {
            write("game/__qvrt_uk_patch1.jnl", journal);
            ParsedJournal problem;
            EXPECT_EQ(recover_interrupted_run(problem), Recovery::untrusted) << journal;
            EXPECT_EQ(problem.bad_line, line) << journal;
            EXPECT_EQ(read("victim/keep.txt"), "keep") << journal;
            EXPECT_FALSE(fs::exists(fs::symlink_status("game/maps2"))) << journal;
        }
        fs::remove("game/__qvrt_uk_patch1.old/1");
        fs::remove("game/__qvrt_uk_patch1.jnl");
    }
    fs::create_directory("game/__qvrt_uk_patch1.jnl");
    ParsedJournal folder_problem;
    EXPECT_EQ(recover_interrupted_run(folder_problem), Recovery::untrusted);
    EXPECT_EQ(folder_problem.reason, "it is a folder");
    fs::remove("game/__qvrt_uk_patch1.jnl");
    // A journal that is a link, or a second name of a file, is none a run made: it is not read, so
    // nothing it leads to is acted on or shown.
    write("victim/journal.txt", "W __menu_common.kwv\n");
    write("victim/secret.txt", "root:secret\n");
    const auto victim_before = test_files::folder_contents("victim");
    const struct {
        const char* what;
        std::function<bool()> plant;
    } link_cases[] = {
        {"a link that leads nowhere",
         [] { return test_files::make_symbolic_link("../victim/missing.txt", JOURNAL, false); }},
        {"a link to a journal",
         [] { return test_files::make_symbolic_link("../victim/journal.txt", JOURNAL, false); }},
        {"a link to another file",
         [] { return test_files::make_symbolic_link("../victim/secret.txt", JOURNAL, false); }},
        {"a second name of a journal",
         [] {
             std::error_code error;
             fs::create_hard_link("victim/journal.txt", JOURNAL, error);
             return !error;
         }},
    };
    for (const auto& c : link_cases) {
        if (!c.plant()) continue;
        ParsedJournal problem;
        EXPECT_EQ(recover_interrupted_run(problem), Recovery::untrusted) << c.what;
        EXPECT_EQ(problem.reason, "it is a link") << c.what;
        EXPECT_EQ(problem.bad_line, 0) << c.what;
        EXPECT_EQ(problem.bad_text, "") << c.what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(JOURNAL))) << c.what;
        EXPECT_EQ(test_files::folder_contents("victim"), victim_before) << c.what;
        fs::remove(JOURNAL);
        EXPECT_EQ(game_files(), game_before) << c.what;
    }
    // A backup folder that is a link would bring what it leads to into the game.
    fs::remove_all("game/__qvrt_uk_patch1.old");
    if (test_files::make_symbolic_link("../victim", "game/__qvrt_uk_patch1.old", true)) {
        write("game/__qvrt_uk_patch1.jnl", "M 0 a.txt\n");
        EXPECT_EQ(recover_interrupted_run(), Recovery::untrusted);
        EXPECT_EQ(read("game/a.txt"), "old a");
        EXPECT_EQ(read("victim/0"), "planted");
    }
}

// An archive a run updates in place: its header points at tables 20 bytes into the file.
const std::string OLD_ARCHIVE =
    std::string("KRBX\x14\0\0\0", 8) + std::string(20, 'd') + std::string(60, 't');
// The update writes new blocks and tables past the old end, then the header pointing at them.
const std::string NEW_ARCHIVE =
    std::string("KRBX\x70\0\0\0", 8) + OLD_ARCHIVE.substr(8) + std::string(100, 'n');

class ArchiveUndoTest : public PatchJournalTest {
  protected:
    void SetUp() override {
        PatchJournalTest::SetUp();
        fresh_game();
    }
    // The game as SetUp made it, with the old archive, and nothing beside it.
    void fresh_game() {
        fs::remove_all("game");
        fs::remove_all("outside");
        write("game/a.txt", "old a");
        write("game/keep/k.txt", "kept");
        write("game/game_common.kwv", OLD_ARCHIVE);
        fs::create_directory("outside");
        before_ = game_files();
    }

    // A run killed after it updated the archive in place, as the archive update writes it: its
    // record saved first, then the new bytes past the end, the header last.
    void killed_update() {
        PatchJournal journal;
        ASSERT_TRUE(journal.begin());
        os::TrustedFolder game;
        ASSERT_TRUE(game.open(g_patch_folders.game));
        os::InPlaceFile archive;
        ASSERT_TRUE(game.open_for_update(g_patch_folders.game + "\\game_common.kwv", archive));
        ArchiveBefore before;
        ASSERT_TRUE(read_archive_before(archive, before));
        journal.updated_in_place(GAME_ARCHIVE, before);
        ASSERT_TRUE(journal.save());
        const int32_t tail = static_cast<int32_t>(NEW_ARCHIVE.size() - OLD_ARCHIVE.size());
        ASSERT_EQ(os::write_file_at(archive.handle(), OLD_ARCHIVE.size(),
                                    NEW_ARCHIVE.data() + OLD_ARCHIVE.size(), tail),
                  tail);
        ASSERT_EQ(os::write_file_at(archive.handle(), 0, NEW_ARCHIVE.data(), 8), 8);
        ASSERT_TRUE(archive.close());
        ASSERT_EQ(read("game/game_common.kwv"), NEW_ARCHIVE);
    }

    std::vector<std::string> before_;
};

TEST_F(ArchiveUndoTest, RecoveryPutsBackTheHeaderAndTheLength) {
    killed_update();
    EXPECT_EQ(recover_interrupted_run(), Recovery::restored);
    EXPECT_EQ(game_files(), before_);
}

// Whatever is in the archive's place by then, nothing is written: not through a link, not to a
// file with a second name elsewhere, not to another file, not to one cut shorter meanwhile. The
// journal stays for the next start.
TEST_F(ArchiveUndoTest, RecoveryWritesNothingButTheFileTheRunUpdated) {
    const struct {
        const char* what;
        std::function<bool()> plant;  // false: cannot be made here
        const char* why;
    } cases[] = {
        {"a link to the archive",
         [] {
             fs::rename("game/game_common.kwv", "outside/archive.kwv");
             return test_files::make_symbolic_link("../outside/archive.kwv", "game/game_common.kwv",
                                                   false);
         },
         "a link is in the way"},
        {"a second name of the archive",
         [] {
             std::error_code error;
             fs::create_hard_link("game/game_common.kwv", "outside/archive.kwv", error);
             return !error;
         },
         "a link is in the way"},
        {"another file in its place",
         [] {
             fs::copy_file("game/game_common.kwv", "outside/copy.kwv");
             fs::rename("outside/copy.kwv", "game/game_common.kwv");
             return true;
         },
         "another file is in its place"},
        {"the archive cut shorter than it was",
         [] {
             fs::resize_file("game/game_common.kwv", OLD_ARCHIVE.size() - 1);
             return true;
         },
         "it is shorter than before the patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_game();
        killed_update();
        if (!c.plant()) continue;
        const auto planted = test_files::folder_contents(".");
        ParsedJournal problem;
        EXPECT_EQ(recover_interrupted_run(problem), Recovery::failed);
        EXPECT_EQ(problem.reason, "could not restore " + g_patch_folders.game +
                                      "\\game_common.kwv (" + c.why + ")");
        EXPECT_EQ(test_files::folder_contents("."), planted);
    }
}

// A recovery stopped at any of its writes (the header, its flush, the truncation, its flush, the
// journal's removal) leaves an archive a reader reads, the old header or the new one over at least
// what it points at; the next recovery finishes it, exactly as the old archive.
TEST_F(ArchiveUndoTest, ARecoveryStoppedAtAnyWriteIsFinishedByTheNext) {
    for (uint32_t stop = 1;; ++stop) {
        SCOPED_TRACE(stop);
        ASSERT_LT(stop, 100u);
        fresh_game();
        killed_update();
        os::set_fault_seam(os::FaultMode::fail_from, stop);
        const Recovery first = recover_interrupted_run();
        const bool reached = os::fault_seam_calls() >= stop;
        os::set_fault_seam(os::FaultMode::off);
        const std::string between = read("game/game_common.kwv");
        EXPECT_TRUE(between == NEW_ARCHIVE || between == OLD_ARCHIVE ||
                    between == OLD_ARCHIVE + NEW_ARCHIVE.substr(OLD_ARCHIVE.size()));
        if (!reached) {
            EXPECT_EQ(first, Recovery::restored);
            EXPECT_EQ(game_files(), before_);
            break;
        }
        EXPECT_NE(recover_interrupted_run(), Recovery::failed);
        EXPECT_EQ(game_files(), before_);
    }
}

TEST_F(PatchJournalTest, RecoveryFinishesTheCleanUpOfACompleteRun) {
    killed_run(true);
    EXPECT_EQ(recover_interrupted_run(), Recovery::finished);
    EXPECT_EQ(game_files(),
              (std::vector<std::string>{"game/a.txt=new a", "game/keep/", "game/keep/k.txt=kept",
                                        "game/new/", "game/new/b.txt=new b",
                                        "game/~kwv0.tmp=half an archive"}));
}

}  // namespace
