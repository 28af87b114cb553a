// The builder called with its options spelled out (pack_archive): the same archive and messages as
// kwvpack's switches give, a failure as a result, and the switches pack_run keeps left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "archive_image.h"
#include "test_files.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

// Holds what a run returned together with what it printed, so a case can compare both with the
// ToolRun that run_tool gives for pack_run.
struct OptionsRun {
    PackResult result;
    std::string out;
    std::string err;
};

// The pack runs inside the initialiser while both streams are captured. Each capture is then ended
// by reading it, because googletest allows one capture per stream at a time and the next call
// starts new ones.
OptionsRun pack_with(const PackOptions& options) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    OptionsRun run{pack_archive(options), "", ""};
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
}

class PackOptionsTest : public test_files::ScratchTest {
  protected:
    // The tree holds four files and one folder without any. start.map needs more than one default
    // block: 50000 is three times 16384 plus 848.
    void SetUp() override {
        ScratchTest::SetUp();
        pack_reset_options();
        write("tree/Readme.txt", "read me");
        write("tree/maps/start.map", test_files::sample_bytes(50000, 1));
        write("tree/maps/level.gz", test_files::gzip("inflated level"));
        write("tree/saves/empty.dat", "");
        fs::create_directories("tree/maps/empty");
    }
    // Clears the switches first, since pack_run keeps them for the whole process and they would
    // reach later tests.
    void TearDown() override {
        pack_reset_options();
        ScratchTest::TearDown();
    }
};

TEST_F(PackOptionsTest, OptionsPackAsTheirSwitchesDo) {
    // Fields left out of the options keep their defaults, so the first case compares a default
    // PackOptions with no switches at all.
    struct Case {
        std::vector<std::string> switches;
        PackOptions options;
    } cases[] = {
        {{}, {}},
        {{"-q"}, {.quiet = true}},
        {{"-m0"}, {.level = 0}},
        {{"-m3", "-b4096", "-j3"}, {.level = 3, .block_size = 4096, .threads = 3}},
        {{"-b0", "-j1"}, {.block_size = 0, .threads = 1}},
        {{"-n", "-s"}, {.plain_input = true, .skip_subfolders = true}},
        {{"-f"}, {.flatten = true}},
        {{"-e", "-n"}, {.plain_input = true, .empty_folder_entries = true}},
    };
    // Not const: the paths and the label are filled into each case's options below.
    for (Case& c : cases) {
        std::string trace;
        for (const std::string& s : c.switches) trace += s + " ";
        SCOPED_TRACE(trace);
        // Without this the -q of the second case would still silence pack_run in the third, while
        // the options run would print.
        pack_reset_options();
        std::vector<std::string> arguments{"kwvpack"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        // Switches have to come before the archive path. Readme.txt is packed twice, once by the
        // walk and once by name.
        arguments.insert(arguments.end(), {"by_switches.kwv", "tree/", "tree/Readme.txt"});
        const ToolRun by_switches = run_tool(pack_run, arguments);
        ASSERT_EQ(by_switches.status, 0) << by_switches.err;

        // Clears the case's switches again, so a match cannot come from switches still in force.
        pack_reset_options();
        c.options.archive_path = "by_options.kwv";
        c.options.inputs = {"tree/", "tree/Readme.txt"};
        c.options.archive_label = "by_switches.kwv";  // the messages name the same archive
        const OptionsRun by_options = pack_with(c.options);
        ASSERT_TRUE(by_options.result.status.ok()) << by_options.result.status.message();
        EXPECT_FALSE(by_options.result.reached_2_gib);
        // The two archives lie side by side under different names, and neither the path nor the
        // label may show in their bytes.
        EXPECT_EQ(read("by_options.kwv"), read("by_switches.kwv"));
        EXPECT_EQ(by_options.out, by_switches.out);
        EXPECT_EQ(by_options.err, by_switches.err);
    }
}

TEST_F(PackOptionsTest, OptionsNeitherTakeNorLeaveTheSwitchesOfPackRun) {
    // Switches in force from an earlier pack_run do not reach a pack with options.
    ASSERT_EQ(run_tool(pack_run, {"kwvpack", "-q", "-m0", "-s", "switches.kwv", "tree/"}).status,
              0);
    OptionsRun run = pack_with({.archive_path = "options.kwv", .inputs = {"tree/"}});
    ASSERT_TRUE(run.result.status.ok()) << run.result.status.message();
    EXPECT_NE(run.out, "") << "not quiet";
    const ArchiveImage image = load_archive("options.kwv");
    // The four are Readme.txt, start.map, level.gz and empty.dat; maps/empty adds none. With -s
    // still in force only Readme.txt would be found.
    EXPECT_EQ(image.names().size(), 4u) << "subfolders walked";
    for (const ArchiveImage::Entry& entry : image.entries)
        EXPECT_EQ(entry.record.kind, ENTRY_KIND_BLOCKS) << "compressed at level 9";

    // Nor does a pack with options change them: -q and -m0 are still in force.
    run = pack_with({.archive_path = "options.kwv", .inputs = {"tree/"}, .level = 9});
    ASSERT_TRUE(run.result.status.ok());
    // Given no switches and no reset before it, so silence and a stored entry can only come from
    // the first call.
    const ToolRun after = run_tool(pack_run, {"kwvpack", "after.kwv", "tree/Readme.txt"});
    ASSERT_EQ(after.status, 0);
    EXPECT_EQ(after.out, "");
    EXPECT_EQ(load_archive("after.kwv").entries.at(0).record.kind, ENTRY_KIND_STORED) << "-m0";
}

TEST_F(PackOptionsTest, AFailureComesBackNamingWhatFailed) {
    write("old.kwv", "the previous archive");
    // The message is the last printed line without its prefix and newline. Where a label is set,
    // the messages about the archive name the label and not the path.
    struct Case {
        PackOptions options;
        const char* printed;  // on standard error, last
        const char* message;
    } cases[] = {
        {{.archive_path = "old.kwv", .inputs = {"tree/", "missing.txt"}},
         "ERROR: could not open missing.txt\n"
         "ERROR: old.kwv not written: not every input could be read\n",
         "old.kwv not written: not every input could be read"},
        {{.archive_path = "old.kwv", .inputs = {"tree/Readme.txt/"}, .archive_label = "label.kwv"},
         "Error: bad path tree/Readme.txt/\n",
         "bad path tree/Readme.txt/"},
        {{.archive_path = "nowhere/new.kwv", .inputs = {"tree/"}, .archive_label = "label.kwv"},
         "ERROR: could not create output file label.kwv\n",
         "could not create output file label.kwv"},
        {{.archive_path = "old.kwv", .inputs = {"tree/"}, .block_size = 1 << 20},
         "ERROR: block size 1048576 too large (262144 at most)\n",
         "block size 1048576 too large (262144 at most)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const OptionsRun run = pack_with(c.options);
        EXPECT_FALSE(run.result.status.ok());
        EXPECT_EQ(run.result.status.message(), c.message);
        EXPECT_FALSE(run.result.reached_2_gib);
        const std::string printed = c.printed;
        // Guards the subtraction below: with shorter output the unsigned difference would wrap and
        // substr would throw.
        ASSERT_GE(run.err.size(), printed.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - printed.size()), printed);
        // Checked in every round, also when the target is nowhere/new.kwv. Only the pack after the
        // loop may replace this file.
        EXPECT_EQ(read("old.kwv"), "the previous archive");
        // A missing parent folder is an error; the builder does not create it.
        EXPECT_FALSE(fs::exists("nowhere"));
    }
    // The builder is whole again for the next pack.
    const OptionsRun run = pack_with({.archive_path = "old.kwv", .inputs = {"tree/"}});
    EXPECT_TRUE(run.result.status.ok()) << run.result.status.message();
}

}  // namespace
