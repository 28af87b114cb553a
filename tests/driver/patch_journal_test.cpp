// The journal on its own: what a torn or foreign file parses to, and that recovery from a journal
// left by a killed run puts back every kind of change (or keeps every change of a complete run).
#include "driver/patch_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/patch_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

std::string describe(const std::vector<JournalRecord>& records) {
    std::string text;
    for (const JournalRecord& record : records)
        text += std::string(1, record.kind) + "(" + std::to_string(record.backup) + "," +
                record.path + ")";
    return text;
}

TEST(PatchJournalParse, KeepsWholeLinesOfKnownKindsOnly) {
    struct Case {
        const char* text;
        const char* records;
    } cases[] = {
        {"W __w\nD maps\nA maps\\a b.txt\nM 3 Version.txt\nP ~kwv*.tmp\nC\n",
         "W(-1,__w)D(-1,maps)A(-1,maps\\a b.txt)M(3,Version.txt)P(-1,~kwv*.tmp)C(-1,)"},
        {"A a.txt\nM 1 b.txt", "A(-1,a.txt)"},  // the step of a torn line never began
        {"A a.txt\r\nC", "A(-1,a.txt)"},        // a commit without its line feed is no commit
        {"M x b.txt\nM 2\nM  b\nX what\nA \n\nA\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(PatchJournal::parse(c.text)), c.records) << c.text;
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
        journal.work_folder("__work");
        journal.new_folder("new");
        journal.new_file("new\\b.txt");
        const int backup = journal.moved_aside("a.txt");
        journal.temporary_files("~kwv*.tmp");
        ASSERT_TRUE(journal.save());
        ASSERT_TRUE(journal.move_aside(backup));
        write("game/__work/x/y.txt", "work");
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

TEST_F(PatchJournalTest, RecoveryFinishesTheCleanUpOfACompleteRun) {
    killed_run(true);
    EXPECT_EQ(recover_interrupted_run(), Recovery::finished);
    EXPECT_EQ(game_files(),
              (std::vector<std::string>{"game/a.txt=new a", "game/keep/", "game/keep/k.txt=kept",
                                        "game/new/", "game/new/b.txt=new b",
                                        "game/~kwv0.tmp=half an archive"}));
}

}  // namespace
