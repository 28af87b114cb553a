// copy_tree, remove_tree and copy_one_file in-process, for what a whole patch run cannot reach:
// empty folders, merge-folder names at depth, read-only files, missing folders.
#include "run/game_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "run/run_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

class TreeOpsTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        g_patch_folders.game = fs::current_path().string();
        g_patch_folders.start = g_patch_folders.game;
        game_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(game_);
        ScratchTest::TearDown();
    }
    template <typename Operation>
    std::string printed(Operation operation) {
        ::testing::internal::CaptureStdout();
        operation();
        std::fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        fs::current_path(game_);
        return out;
    }
    fs::path game_;
};

TEST_F(TreeOpsTest, CopyTreeKeepsStructureAndLeavesOutMergeFolders) {
    write("src/top.txt", "top");
    write("src/maps/campaign/act1.txt", "act1");
    fs::create_directories("src/empty");
    write("src/maps/_menu_common.kwv/skip.txt", "merge folders are left out at any depth");
    write("src/maps/_game_common.kwv", "as are files of those names");
    write("src/_Menu_Common.kwv/left.txt", "in any case: the merge finds them as Windows does");
    write("top.txt", "old");

    std::string out = printed([] { copy_tree("src\\", "\\"); });
    EXPECT_EQ(read("top.txt"), "top") << "an existing file is replaced";
    EXPECT_EQ(read("maps/campaign/act1.txt"), "act1");
    EXPECT_TRUE(fs::is_directory("empty"));
    EXPECT_FALSE(fs::exists("maps/_menu_common.kwv"));
    EXPECT_FALSE(fs::exists("maps/_game_common.kwv"));
    EXPECT_FALSE(fs::exists("_Menu_Common.kwv"));
    const std::string game = g_patch_folders.game;
    EXPECT_NE(out.find("File act1.txt copied to " + game + "\\maps\\campaign\\act1.txt \n"),
              std::string::npos)
        << out;
}

TEST_F(TreeOpsTest, CopyTreeReplacesFilesAndJoinsFoldersNamedInAnotherCase) {
    // Payload names come out of an archive lower-cased; the game's keep the case they were made
    // with. Windows sees one name in both.
    write("Version.txt", "old");
    write("Maps/Old.map", "old");
    write("src/version.txt", "new");
    write("src/maps/old.MAP", "new");
    write("src/maps/new.map", "added");
    printed([] { copy_tree("src\\", "\\"); });
    fs::remove_all("src");
    EXPECT_EQ(test_files::folder_contents("."),
              (std::map<std::string, std::string>{{"Version.txt", "new"},
                                                  {"Maps", "/"},
                                                  {"Maps/Old.map", "new"},
                                                  {"Maps/new.map", "added"}}));
}

TEST_F(TreeOpsTest, CopyIntoAWorkFolderTakesTheSpellingGiven) {
    // Windows keeps the name of a file it writes over: the old one goes first.
    write("work/layout.txt", "old");
    write("work/ui/button.txt", "old button");
    write("src/Layout.txt", "new");
    printed([] {
        copy_one_file_spelt_as_given("src\\Layout.txt",
                                     {g_patch_folders.game.c_str(), "\\work\\Layout.txt"});
        copy_one_file_spelt_as_given("src\\Layout.txt",
                                     {g_patch_folders.game.c_str(), "\\work\\UI\\Button.txt"});
    });
    EXPECT_EQ(test_files::folder_contents("work"),
              (std::map<std::string, std::string>{
                  {"Layout.txt", "new"}, {"ui", "/"}, {"ui/Button.txt", "new"}}));
}

TEST_F(TreeOpsTest, CopyTreeOfAMissingSourceDoesNothing) {
    EXPECT_EQ(printed([] { copy_tree("missing\\", "\\elsewhere\\"); }), "");
    EXPECT_FALSE(fs::exists("elsewhere"));
}

TEST_F(TreeOpsTest, CopyOneFileReportsFailures) {
    write("a.txt", "a");
    EXPECT_EQ(printed([] { copy_one_file("missing.txt", "b.txt"); }),
              "Error while coping file: missing.txt \n");
    EXPECT_EQ(printed([] { copy_one_file("a.txt", "b.txt"); }), "File a.txt copied to b.txt \n");
}

TEST_F(TreeOpsTest, PathsPastTheLimitAreNeverCut) {
    // A game folder of 251 characters: its files' destinations pass 259 and their copies fail.
    const std::string long_name(251 - game_.string().size() - 1, 'g');
    write(long_name + "/src/file.txt", "x");
    g_patch_folders.game = (game_ / long_name).string();
    ASSERT_EQ(g_patch_folders.game.size(), 251u);
    EXPECT_EQ(printed([] { copy_tree("src\\", "\\"); }), "Error while coping file: file.txt \n");
    EXPECT_FALSE(fs::exists(long_name + "/file.txt"));
    EXPECT_FALSE(fs::exists(long_name + "/file.tx"));
}

TEST_F(TreeOpsTest, FolderWhoseWayBackCannotBeSavedIsNotEntered) {
    // A source folder whose own path passes 259 characters, reached through a chain of short
    // names: its subfolder "a" is listed before its file "x.txt". Without a saved way back the
    // walk would go on inside "a" and copy a\x.txt in the place of x.txt.
    const size_t game_length = game_.string().size();
    if (game_length > 200) GTEST_SKIP() << "the scratch folder is too deep for this case";
    std::string parent;  // 237 - game_length characters: the source's parent path is 259 long
    while (parent.size() + 10 < 237 - game_length) parent += "ddddddddd/";
    parent += std::string(237 - game_length - parent.size(), 'e');
    const std::string deep = parent + "/ffffffff";
    write("__qvrt_uk_patch1.exe/" + deep + "/x.txt", "parent");
    write("__qvrt_uk_patch1.exe/" + deep + "/a/x.txt", "child");
    printed([] { copy_tree("__qvrt_uk_patch1.exe\\", "\\"); });
    if (fs::exists(deep + "/x.txt")) {
        EXPECT_EQ(read(deep + "/x.txt"), "parent");
    }
    EXPECT_FALSE(fs::exists(deep + "/a/x.txt"));
}

TEST_F(TreeOpsTest, RemoveTreeDeletesEverything) {
    write("work/a.txt", "a");
    write("work/sub/deeper/b.txt", "b");
    fs::create_directories("work/empty");
    EXPECT_EQ(printed([] { remove_tree("work\\"); }), "");
    EXPECT_FALSE(fs::exists("work"));
    EXPECT_EQ(fs::current_path(), game_);
}

// A link in a work folder to a folder or file outside it: the tree operations never enter the
// link, and nothing outside is deleted or copied in through it.
class TreeOpsLinkTest : public TreeOpsTest {
  protected:
    void SetUp() override {
        TreeOpsTest::SetUp();
        write("outside/secret.txt", "secret");
        write("outside/deeper/more.txt", "more");
        write("work/plain.txt", "plain");
        if (!test_files::make_symbolic_link("../outside", "work/folder_link", true) ||
            !test_files::make_symbolic_link("../outside/secret.txt", "work/file_link", false))
            GTEST_SKIP() << "the test program cannot make symbolic links here";
    }
    const std::map<std::string, std::string> outside_ = {
        {"deeper", "/"}, {"deeper/more.txt", "more"}, {"secret.txt", "secret"}};
};

// The walks that delete take a link, in the tree or as the tree itself, for a leaf: the link goes,
// and what it leads to stays whole. A dangling link goes too, and nothing is made where it leads.
TEST_F(TreeOpsLinkTest, TheDeletingWalksDeleteALinkNeverWhatItLeadsTo) {
    struct Case {
        const char* name;
        void (*erase)(const char* folder);
    } cases[] = {
        {"remove_tree",
         [](const char* folder) { remove_tree((std::string(folder) + "\\").c_str()); }},
        {"erase_tree",
         [](const char* folder) {
             EXPECT_TRUE(erase_tree(g_patch_folders.game + "\\" + folder)) << folder;
         }},
    };
    for (const Case& c : cases) {
        for (const char* folder : {"work", "linked_work"}) {
            write("work/plain.txt", "plain");
            write("work/sub/deeper.txt", "deeper");
            ASSERT_TRUE(fs::is_symlink("work/folder_link") ||
                        test_files::make_symbolic_link("../outside", "work/folder_link", true));
            ASSERT_TRUE(fs::is_symlink("work/sub/file_link") ||
                        test_files::make_symbolic_link("../../outside/secret.txt",
                                                       "work/sub/file_link", false));
            ASSERT_TRUE(fs::is_symlink("work/sub/dangling") ||
                        test_files::make_symbolic_link("../../outside/missing.txt",
                                                       "work/sub/dangling", false));
            ASSERT_TRUE(fs::is_symlink("linked_work") ||
                        test_files::make_symbolic_link("outside", "linked_work", true));
            EXPECT_EQ(printed([&] { c.erase(folder); }), "") << c.name << " " << folder;
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder))) << c.name << " " << folder;
            EXPECT_EQ(test_files::folder_contents("outside"), outside_) << c.name << " " << folder;
        }
    }
}

TEST_F(TreeOpsLinkTest, CopyTreeCopiesNothingThroughALink) {
    const std::string out = printed([] { copy_tree("work\\", "\\copy\\"); });
    EXPECT_EQ(test_files::folder_contents("copy"),
              (std::map<std::string, std::string>{{"plain.txt", "plain"}}));
    EXPECT_NE(out.find("Error while coping file: file_link \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error while coping file: folder_link \n"), std::string::npos) << out;
    EXPECT_EQ(test_files::folder_contents("outside"), outside_);
}

// A file where a work folder belongs (left by anybody) is in the way of the run: it goes too.
TEST_F(TreeOpsTest, EraseTreeDeletesAFileAtItsPath) {
    write("work", "a file");
    write("other.txt", "kept");
    EXPECT_TRUE(erase_tree(g_patch_folders.game + "\\work"));
    EXPECT_FALSE(fs::exists("work"));
    EXPECT_EQ(read("other.txt"), "kept");
}

TEST_F(TreeOpsTest, RemoveTreeOfAMissingFolderDoesNothing) {
    write("other.txt", "kept");
    EXPECT_EQ(printed([] { remove_tree("missing\\"); }), "");
    EXPECT_EQ(read("other.txt"), "kept");
}

TEST_F(TreeOpsTest, RemoveTreeLeavesAReadOnlyFileAndTheFoldersAboveIt) {
    if (!test_files::read_only_is_enforced())
        GTEST_SKIP() << "the read-only attribute is not enforced here";
    write("work/keep/locked.txt", "locked");
    write("work/gone/free.txt", "free");
    write("work/free.txt", "free");
    test_files::set_read_only("work/keep/locked.txt", true);
    EXPECT_EQ(printed([] { remove_tree("work\\"); }), "");
    EXPECT_EQ(read("work/keep/locked.txt"), "locked");
    EXPECT_FALSE(fs::exists("work/gone"));
    EXPECT_FALSE(fs::exists("work/free.txt"));
    test_files::set_read_only("work/keep/locked.txt", false);
}

}  // namespace
