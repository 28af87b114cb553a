// The archive builder, in-process: archives byte for byte, block runs, switches, messages, and the
// failures that must leave an existing archive untouched.
#include "archive/pack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_image.h"
#include "test_files.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::sample_bytes;
using test_files::write;

namespace {

// Runs the builder in-process through pack(). Switches and the compressor are process-wide state
// that outlives a call, so both are put back before and after each test; within one test they
// carry over from call to call unless it resets them.
class PackTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        pack_reset_options();
        // Null brings back the builder's own compressor, whose blocks the switch cases compare
        // with compress2.
        pack_set_compressor(nullptr);
    }
    // Runs even when an assertion ended the test early, so a replaced compressor cannot reach the
    // next test.
    void TearDown() override {
        pack_reset_options();
        pack_set_compressor(nullptr);
        ScratchTest::TearDown();
    }

    // Puts the program name in front, as pack_run expects it in the first place. It resets
    // nothing, so a switch given in one call can still be in force in the next.
    static ToolRun pack(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kwvpack");
        return run_tool(pack_run, arguments);
    }
};

// The length is passed because the bytes contain NULs, at which a plain literal would be cut off.
// This form closes each table of an archive without entries; the one below is a trailing empty
// block made at level 9.
const std::string EMPTY_ZLIB_STREAM_DEFAULT("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
const std::string EMPTY_ZLIB_STREAM_BEST("\x78\xda\x03\x00\x00\x00\x00\x01", 8);

// Least significant byte first: 16384, which is 0x4000, becomes 00 40 00 00. The braces make a
// string of these four characters.
std::string u32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// Compared with the whole of standard output, so a changed word or space in the printed help has
// to be changed here as well.
const std::string USAGE =
    "Syntax: kwvpack [switches] file.kwv name1 [name2 ...]\n"
    "-q         Quiet (no output)\n"
    "-m<n>      Compression level=<n>, 0-no compression, 1-fast, 9-best(default)\n"
    "-n         Disable pre-decompressing of gzip comressed files\n"
    "-b<nnn>    Compression block size=<nnn>, default=16384\n"
    "-s         Do not compress subdirectories\n"
    "-f         Flatten directory structure\n"
    "Name can stand for a file or a directory.\n"
    "Directory names should end with a backslash.\n";

TEST_F(PackTest, ArchiveWithoutEntriesIsSixtyEightBytes) {
    fs::create_directory("empty");
    ToolRun run = pack({"empty.kwv", "empty/"});
    EXPECT_EQ(run.status, 0);
    // A folder without files is only a warning: the status stays 0 and the archive is still
    // written.
    EXPECT_EQ(run.err, "Warning: no files in empty/\n");
    EXPECT_EQ(run.out,
              "Compressing to empty.kwv\n\nAdding empty/; blocksize=16384\n\n"
              "Total files:                             0\n");
    // 20 bytes come before the first stream, then three 8-byte streams with two groups of three
    // 4-byte numbers between them: 20 + 24 + 24 = 68.
    std::string expected = "KRBX" + u32(0) + u32(8) + u32(0) + u32(20) + EMPTY_ZLIB_STREAM_DEFAULT +
                           u32(8) + u32(1) + u32(0) + EMPTY_ZLIB_STREAM_DEFAULT + u32(8) + u32(0) +
                           u32(4) + EMPTY_ZLIB_STREAM_DEFAULT;
    EXPECT_EQ(read("empty.kwv"), expected);
}

// One input size and reading mode, with the offsets expected for it. A null line means that the
// progress text is not checked.
struct BlockRunCase {
    size_t size;
    bool plain_input;
    size_t offsets;  // length of the entry's run in the block-offset table
    const char* line;
};

class PackBlockRunTest : public PackTest, public ::testing::WithParamInterface<BlockRunCase> {};

// A run has one offset for each block and one for the end of the last. A trailing empty block adds
// another, and whether there is one depends on the size and on how the input is read.
TEST_P(PackBlockRunTest, RunLengthFollowsTheEndOfInputRule) {
    const BlockRunCase& c = GetParam();
    const std::string content = sample_bytes(c.size);
    write("in.bin", content);
    std::vector<std::string> arguments = {"a.kwv", "in.bin"};
    // Inserted in front, because after the archive path it would be read as a file name.
    if (c.plain_input) arguments.insert(arguments.begin(), "-n");
    ToolRun run = pack(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    ArchiveImage image = load_archive("a.kwv");
    ASSERT_EQ(image.entries.size(), 1u);
    const ArchiveImage::Entry& entry = image.entries[0];
    EXPECT_EQ(entry.record.kind, ENTRY_KIND_BLOCKS);
    EXPECT_EQ(entry.record.block_size, 16384u);
    EXPECT_EQ(entry.record.size, c.size);
    EXPECT_EQ(entry.run.size(), c.offsets);
    EXPECT_EQ(entry.content, content);
    // Rounds up: 40000 gives 56383 / 16384 = 3 and 32768 gives 2. An empty file gives 0.
    const uint32_t data_blocks = static_cast<uint32_t>((c.size + 16383) / 16384);
    // Two more than the data blocks means a trailing empty block, and the offset at index
    // data_blocks is its start. For 40000 bytes without -n that is run[3] of five.
    if (entry.run.size() == data_blocks + 2) {
        EXPECT_EQ(image.bytes.substr(entry.run[data_blocks], 8), EMPTY_ZLIB_STREAM_BEST);
    }
    // Set for the two empty inputs, where the printed size shows the difference: 8 bytes for one
    // empty block, 0 for none.
    if (c.line != nullptr) {
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    }
}

// With -n the empty block appears where the size is a whole multiple of the block size, as for
// 32768 and 0. Without it the block also follows 40000 and 1, but an empty file gets no block and
// only its end offset.
INSTANTIATE_TEST_SUITE_P(
    EndOfInputRules, PackBlockRunTest,
    ::testing::Values(BlockRunCase{40000, true, 4, nullptr},   // 16384 + 16384 + 7232
                      BlockRunCase{40000, false, 5, nullptr},  // ... and a trailing empty block
                      BlockRunCase{32768, true, 4, nullptr}, BlockRunCase{32768, false, 4, nullptr},
                      BlockRunCase{0, true, 2, "in.bin->in.bin 0->8\n"},
                      BlockRunCase{0, false, 1, "in.bin->in.bin 0->0\n"},
                      BlockRunCase{1, false, 3, nullptr}));

// Covers the gzip-aware reader on real gzip files, where size and content are those of the
// decompressed data while the name keeps its .gz.
TEST_F(PackTest, GzipInputIsStoredDecompressedUnderItsOwnName) {
    const std::string content = sample_bytes(40000, 7);
    write("sprites.gz", test_files::gzip(content));
    // 32768 decompressed bytes fill exactly two blocks, the edge at which the end of the data
    // meets the end of a block.
    write("exact.gz", test_files::gzip(sample_bytes(32768, 8)));
    write("void.gz", test_files::gzip(""));
    ASSERT_EQ(pack({"a.kwv", "sprites.gz", "exact.gz", "void.gz"}).status, 0);
    ArchiveImage image = load_archive("a.kwv");
    ASSERT_EQ(image.names(), (std::vector<std::string>{"sprites.gz", "exact.gz", "void.gz"}));
    EXPECT_EQ(image.entries[0].content, content);
    // Three data blocks and the end, without an empty block. A plain file of the same 40000 bytes
    // has five offsets in this mode.
    EXPECT_EQ(image.entries[0].run.size(), 4u) << "the end is reported with the last bytes";
    EXPECT_EQ(image.entries[1].content, sample_bytes(32768, 8));
    EXPECT_EQ(image.entries[2].record.size, 0u);

    // With -n the same file is packed as it lies on disk.
    ASSERT_EQ(pack({"-n", "b.kwv", "sprites.gz"}).status, 0);
    EXPECT_EQ(load_archive("b.kwv").entries.at(0).content, read("sprites.gz"));
}

// The switches for one pack and what its entry must record. The level is compared only for entries
// made of blocks.
struct SwitchCase {
    std::vector<std::string> switches;
    uint32_t kind;
    uint32_t block_size;
    int level;  // the level the blocks were made at
};

// What zlib's compress2 makes of `data` at `level`: the builder's blocks must be exactly this.
std::string compress2_bytes(const std::string& data, int level) {
    // compressBound gives the worst-case size for the buffer. compress2 then sets length to the
    // bytes it really wrote, and the string is cut to that.
    uLongf length = compressBound(data.size());
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
    out.resize(length);
    return out;
}

class PackSwitchTest : public PackTest, public ::testing::WithParamInterface<SwitchCase> {};

// The 5000 bytes fit one default block, while -b1000 cuts them into five. Content is checked in
// every case, the compressed bytes for the first block.
TEST_P(PackSwitchTest, SwitchesAreReadLikeTheRuntimeReadsNumbers) {
    const SwitchCase& c = GetParam();
    write("in.bin", sample_bytes(5000));
    std::vector<std::string> arguments = c.switches;
    arguments.push_back("a.kwv");
    arguments.push_back("in.bin");
    ToolRun run = pack(arguments);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ArchiveImage image = load_archive("a.kwv");
    ASSERT_EQ(image.entries.size(), 1u);
    const ArchiveImage::Entry& entry = image.entries[0];
    EXPECT_EQ(entry.record.kind, c.kind);
    EXPECT_EQ(entry.record.block_size, c.block_size);
    EXPECT_EQ(entry.content, sample_bytes(5000));
    // A stored entry has no offsets, so run[0] and run[1] may be read only for this kind.
    if (c.kind == ENTRY_KIND_BLOCKS) {
        // When the block size exceeds the file, as 16384 does, substr yields all 5000 bytes.
        const std::string first_block = sample_bytes(5000).substr(0, c.block_size);
        // Offsets count from the start of the archive, so two neighbours bound one compressed
        // block.
        EXPECT_EQ(image.bytes.substr(entry.run[0], entry.run[1] - entry.run[0]),
                  compress2_bytes(first_block, c.level));
    }
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit: "-m 6x" is 6. No digits mean 0, 15 is held to 9, and negative numbers act as 0. A block
// size of 300000 passes with -m0, since a stored entry is not cut into blocks.
INSTANTIATE_TEST_SUITE_P(
    Switches, PackSwitchTest,
    ::testing::Values(SwitchCase{{}, ENTRY_KIND_BLOCKS, 16384, 9},
                      SwitchCase{{"-m15"}, ENTRY_KIND_BLOCKS, 16384, 9},
                      SwitchCase{{"-m1"}, ENTRY_KIND_BLOCKS, 16384, 1},
                      SwitchCase{{"-m 6x"}, ENTRY_KIND_BLOCKS, 16384, 6},
                      SwitchCase{{"-m-3"}, ENTRY_KIND_STORED, 16384, 0},
                      SwitchCase{{"-m"}, ENTRY_KIND_STORED, 16384, 0},
                      SwitchCase{{"-m0"}, ENTRY_KIND_STORED, 16384, 0},
                      SwitchCase{{"-b-1"}, ENTRY_KIND_STORED, 0, 0},
                      SwitchCase{{"-b"}, ENTRY_KIND_STORED, 0, 0},
                      SwitchCase{{"-b1000"}, ENTRY_KIND_BLOCKS, 1000, 9},
                      SwitchCase{{"-m3", "-b+262144"}, ENTRY_KIND_BLOCKS, 262144, 3},
                      SwitchCase{{"-m0", "-b300000"}, ENTRY_KIND_STORED, 300000, 0}));

// An unknown switch, a bare dash, a capital letter, a missing name and a missing archive path all
// end in the usage text. It is printed even after -q has been read.
TEST_F(PackTest, UsageTextAndStatusWithoutCreatingAFile) {
    const std::vector<std::vector<std::string>> cases = {{"-x", "a.kwv", "in.bin"},
                                                         {"-", "a.kwv", "in.bin"},
                                                         {"-Q", "a.kwv", "in.bin"},
                                                         {"a.kwv"},
                                                         {"-q"},
                                                         {}};
    // The input exists, so the refusal can only come from the arguments.
    write("in.bin", "x");
    for (const auto& arguments : cases) {
        ToolRun run = pack(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, USAGE);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fs::exists("a.kwv"));
    }
}

// The first argument that is no switch is the archive path, and it ends the switches.
TEST_F(PackTest, ArgumentsAfterTheArchivePathAreNamesEvenWithADash) {
    write("-q", "dash");
    ToolRun run = pack({"a.kwv", "-q"});
    ASSERT_EQ(run.status, 0);
    // The progress line also proves that -q was not obeyed, since quiet mode would have printed
    // nothing.
    EXPECT_NE(run.out.find("-q->-q 4->"), std::string::npos) << run.out;
    EXPECT_EQ(load_archive("a.kwv").names(), std::vector<std::string>{"-q"});
}

TEST_F(PackTest, QuietSilencesStandardOutputButNotErrors) {
    fs::create_directory("empty");
    // "-quiet" counts as -q: the letters after the switch are ignored.
    ToolRun run = pack({"-quiet", "a.kwv", "missing.txt", "empty/"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // An unreadable input does not stop the pack at once. The names after it are still tried, and
    // the refusal to write comes last.
    EXPECT_EQ(run.err,
              "ERROR: could not open missing.txt\nWarning: no files in empty/\n"
              "ERROR: a.kwv not written: not every input could be read\n");
}

// Names in the archive are relative to the folder given and use backslashes, on any host. The
// entries follow the walk and not the order in which the files were created here.
TEST_F(PackTest, FolderWalkNamesRecursionAndFlattening) {
    write("data/a.txt", "a");
    write("data/sub/b.txt", "bb");
    write("data/sub/deeper/c.txt", "ccc");
    write("data/other/a.txt", "second a");

    ToolRun run = pack({"all.kwv", "data/"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        load_archive("all.kwv").names(),
        (std::vector<std::string>{"a.txt", "other\\a.txt", "sub\\b.txt", "sub\\deeper\\c.txt"}));
    // The folder prefix is printed as it was typed, and the walk adds its own parts with
    // backslashes. In "1->17" the second number is a 9-byte stream plus the 8-byte trailing empty
    // block.
    EXPECT_EQ(run.out,
              "Compressing to all.kwv\n\n"
              "Adding data/; blocksize=16384\n"
              "data/a.txt->a.txt 1->17\n"
              "Adding data/other\\; blocksize=16384\n"
              "data/other\\a.txt->other\\a.txt 8->24\n"
              "Adding data/sub\\; blocksize=16384\n"
              "data/sub\\b.txt->sub\\b.txt 2->18\n"
              "Adding data/sub\\deeper\\; blocksize=16384\n"
              "data/sub\\deeper\\c.txt->sub\\deeper\\c.txt 3->19\n"
              "\nTotal files:                             4\n");

    // A folder name may also end in a backslash. The -s holds for this call alone, so the next
    // pack walks the subfolders again.
    run = pack({"-s", "top.kwv", "data\\"});
    EXPECT_EQ(load_archive("top.kwv").names(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(run.out.find("Adding data\\sub"), std::string::npos);

    ASSERT_EQ(pack({"-f", "flat.kwv", "data/"}).status, 0);
    ArchiveImage flat = load_archive("flat.kwv");
    // Flattening keeps both files named a.txt. They stay in walk order, so the second one is the
    // file from other.
    EXPECT_EQ(flat.names(), (std::vector<std::string>{"a.txt", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(flat.entries[1].content, "second a");
}

TEST_F(PackTest, NamedFilesAndFolders) {
    // "c:" is a drive on Windows and a plain folder name here; either way it is a path prefix.
    const std::string drive_folder =
        "c:/kwvpack-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    write(drive_folder + "/x.txt", "drive");
    write("x.txt", "here");
    write("folder/inner.txt", "inner");

    ToolRun run = pack({"a.kwv", drive_folder + "/x.txt", "x.txt"});
    // Removed before the first assertion can end the test, because on Windows this folder lies on
    // the drive and not under the scratch folder.
    fs::remove_all(drive_folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ArchiveImage image = load_archive("a.kwv");
    // A file given by name is stored under its last path part alone, and two equal names both
    // stay. folder/inner.txt was not asked for and must not appear.
    EXPECT_EQ(image.names(), (std::vector<std::string>{"x.txt", "x.txt"}));
    EXPECT_EQ(image.entries[0].content, "drive");
    EXPECT_EQ(image.entries[1].content, "here");
}

TEST_F(PackTest, ArchiveInsideThePackedFolderUnderTheLongestName) {
    // The temporary file lives beside the archive under a short name of its own, and the walk
    // through that folder leaves it out.
    write("data/a.txt", "a");
    // The file name has 250 characters and the whole path 255, the longest the builder takes. A
    // temporary name made by lengthening this one would soon pass the limit.
    const std::string name = "data/" + std::string(246, 'n') + ".kwv";
    // Tries the name by creating the file. The stream closes at the end of the condition, so the
    // file can be removed again before the pack.
    if (!std::ofstream(name).is_open()) GTEST_SKIP() << "the file system takes no such name here";
    fs::remove(name);
    ToolRun run = pack({"-q", name, "data/"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(load_archive(name).names(), std::vector<std::string>{"a.txt"});
    // Just a.txt and the archive: the temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator("data"), fs::directory_iterator{}), 2);
}

// Level 0 and block size 0 both lead to stored entries, but the record keeps the block size in
// force: the default 16384 under -m0 and 0 under -b0.
TEST_F(PackTest, StoredKindsCarryTheBlockSizeTheyWereMadeWith) {
    // Longer than four default blocks, so an entry that was cut up after all would show in the
    // offset table.
    write("d/one.bin", sample_bytes(70000, 3));
    write("d/two.bin", "");
    for (const auto& [switch_text, block_size] :
         std::vector<std::pair<std::string, uint32_t>>{{"-m0", 16384}, {"-b0", 0}}) {
        // Without the reset -m0 would still be in force in the second round, and -b0 would not be
        // tested on its own.
        pack_reset_options();
        ASSERT_EQ(pack({switch_text, "s.kwv", "d/"}).status, 0);
        ArchiveImage image = load_archive("s.kwv");
        ASSERT_EQ(image.entries.size(), 2u);
        for (const auto& entry : image.entries) {
            EXPECT_EQ(entry.record.kind, ENTRY_KIND_STORED);
            EXPECT_EQ(entry.record.block_size, block_size);
        }
        EXPECT_EQ(image.entries[0].content, sample_bytes(70000, 3));
        EXPECT_TRUE(image.block_offsets.empty());
    }
}

// -q, -m and -n last until they are changed or reset, whereas -s and -f apply to the call that
// names them.
TEST_F(PackTest, SwitchesPersistAcrossCallsButWalkSettingsDoNot) {
    write("d/a.txt", "a");
    write("d/sub/b.txt", "");
    ASSERT_EQ(pack({"-q", "-m0", "-n", "-s", "-f", "first.kwv", "d/"}).status, 0);
    EXPECT_EQ(load_archive("first.kwv").names(), std::vector<std::string>{"a.txt"});

    ToolRun second = pack({"second.kwv", "d/"});
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "") << "-q stays in force";
    ArchiveImage image = load_archive("second.kwv");
    // The second entry shows that -s is gone, and the folder in its name shows that -f is gone
    // too.
    EXPECT_EQ(image.names(), (std::vector<std::string>{"a.txt", "sub\\b.txt"}));
    EXPECT_EQ(image.entries[0].record.kind, ENTRY_KIND_STORED) << "-m0 stays in force";

    // Level 9 has to be asked for, because with -m0 still in force the entries would be stored and
    // have no offsets to count.
    ASSERT_EQ(pack({"-m9", "third.kwv", "d/"}).status, 0);
    EXPECT_EQ(load_archive("third.kwv").entries.at(1).run.size(), 2u)
        << "-n stays in force: the empty file gets one empty block";
}

// The inputs of the thread-count cases for one block size: every end-of-input case of both input
// modes, and enough blocks that several jobs are under way at once.
void write_thread_inputs(size_t block_size) {
    write("in/empty.bin", "");
    write("in/one.bin", "1");
    write("in/signature.bin", "\x1F");  // half a gzip signature: a plain file
    write("in/exact.bin", sample_bytes(3 * block_size, 11));
    // With one-byte blocks the usual length would make only 79 blocks, so 3000 are used. Other
    // sizes get two full blocks and a short one of 77 bytes.
    write("in/sub/long.bin", sample_bytes(block_size == 1 ? 3000 : 2 * block_size + 77, 12));
    write("in/sub/packed.gz", test_files::gzip(sample_bytes(2 * block_size, 13)));
    write("in/sub/short.gz", test_files::gzip(sample_bytes(1000, 14)));
    write("in/sub/void.gz", test_files::gzip(""));
}

struct ThreadCase {
    int level;
    int block_size;
};

class PackThreadTest : public PackTest, public ::testing::WithParamInterface<ThreadCase> {};

// The single-threaded pack is the reference, and packs with 2, 3 and 8 threads must repeat its
// output and its archive byte for byte.
TEST_P(PackThreadTest, ArchiveAndMessagesDoNotDependOnTheThreadCount) {
    const ThreadCase& c = GetParam();
    write_thread_inputs(static_cast<size_t>(c.block_size));
    const std::string level = "-m" + std::to_string(c.level);
    const std::string block_size = "-b" + std::to_string(c.block_size);
    // -q leaves gzip-aware reading on but prints nothing, so the progress lines are really
    // compared in the -n round.
    for (const char* mode : {"-q", "-n"}) {
        SCOPED_TRACE(mode);
        // Otherwise the -q of the first round would silence the second.
        pack_reset_options();
        const ToolRun single = pack({mode, level, block_size, "-j1", "a.kwv", "in/"});
        ASSERT_EQ(single.status, 0) << single.err;
        // Read now, because the later packs write to the same path. The path stays the same so
        // that the messages can match.
        const std::string reference = read("a.kwv");
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            pack_reset_options();
            const std::string jobs = "-j" + std::to_string(threads);
            const ToolRun run = pack({mode, level, block_size, jobs, "a.kwv", "in/"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, single.out);
            EXPECT_EQ(run.err, single.err);
            // Compared inside EXPECT_TRUE, so a difference does not print two whole archives.
            EXPECT_TRUE(read("a.kwv") == reference) << "the archives differ";
        }
    }
    // The archive itself is the format's: every entry reads back.
    const ArchiveImage image = load_archive("a.kwv");
    // One entry for each file of write_thread_inputs, read from the last pack, made with -n and
    // eight threads.
    ASSERT_EQ(image.entries.size(), 8u);
    EXPECT_EQ(image.find("sub\\long.bin")->content, read("in/sub/long.bin"));
}

// Block sizes 1 and 262144 are the smallest that makes blocks and the largest accepted. The
// default size is added at level 9.
INSTANTIATE_TEST_SUITE_P(LevelsAndBlockSizes, PackThreadTest,
                         ::testing::Values(ThreadCase{1, 1}, ThreadCase{9, 1},
                                           ThreadCase{1, 262144}, ThreadCase{9, 262144},
                                           ThreadCase{9, 16384}));

// The second pack of each round names no thread count and runs with the one left by the first.
// 100000 bytes make seven blocks, enough to share among threads.
TEST_F(PackTest, ThreadCountPersistsAndDefaultsToTheProcessors) {
    write("in.bin", sample_bytes(100000));
    // -j alone and -j0 mean the default; a count stays in force for the next call.
    for (const char* threads : {"-j", "-j0", "-j5", "-j-2"}) {
        ToolRun run = pack({"-q", threads, "a.kwv", "in.bin"});
        ASSERT_EQ(run.status, 0) << threads << run.err;
        ASSERT_EQ(pack({"b.kwv", "in.bin"}).status, 0);
        EXPECT_TRUE(read("a.kwv") == read("b.kwv")) << threads;
    }
}

// Each of these fails the pack: exit status 1, a message naming what failed, the old archive
// byte for byte as it was and no temporary file left beside it.
class PackFailureTest : public PackTest {
  protected:
    // Adds the archive that expect_failure later compares, so every test here starts with
    // something to lose.
    void SetUp() override {
        PackTest::SetUp();
        write("old.kwv", "the previous archive");
    }
    // Runs the pack, checks what holds for every failure and returns the run, so the caller can
    // look at the rest of the output.
    ToolRun expect_failure(const std::vector<std::string>& arguments, const std::string& message) {
        ToolRun run = pack(arguments);
        EXPECT_EQ(run.status, 1);
        // The message may stand among other lines, so this looks for it anywhere in standard
        // error.
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(read("old.kwv"), "the previous archive");
        // Temporary files carry "~kwv" in their names. The search covers subfolders, since the
        // file lies beside its archive wherever that is.
        for (const auto& item : fs::recursive_directory_iterator("."))
            EXPECT_EQ(item.path().string().find("~kwv"), std::string::npos) << item.path();
        return run;
    }
};

TEST_F(PackFailureTest, InputsThatCannotBeReadAreAllReportedAndNothingIsReplaced) {
    write("fine.txt", "fine");
    write("folder/inner.txt", "a folder named without its separator is no file");
    write("tree/fine.txt", "fine");
    // A file inside a walked folder that cannot be opened: a named pipe, where the host makes one
    // (a Windows program under wine cannot).
    const bool pipe = std::getenv("WINEPREFIX") == nullptr && std::system("mkfifo tree/pipe") == 0;
    // The message is one piece of text, so the three lines must follow each other in argument
    // order. A folder that does not exist gives only the warning, while a folder named without its
    // separator counts as a file that cannot be opened.
    ToolRun run =
        expect_failure({"old.kwv", "fine.txt", "missing.txt", "folder", "nowhere/", "tree/"},
                       "ERROR: could not open missing.txt\n"
                       "ERROR: could not open folder\n"
                       "Warning: no files in nowhere/\n");
    // Expected only when the pipe was really made.
    if (pipe) {
        EXPECT_NE(run.err.find("ERROR: could not open tree/pipe\n"), std::string::npos);
    }
    EXPECT_NE(run.err.find("ERROR: old.kwv not written: not every input could be read\n"),
              std::string::npos);
}

TEST_F(PackFailureTest, ReadOnlyOrFolderTargetIsRefusedBeforeAnyWork) {
    write("in.txt", "x");
    fs::create_directory("folder.kwv");
    ToolRun run = pack({"folder.kwv", "in.txt"});
    EXPECT_EQ(run.status, 1);
    // The check of the target comes before "Compressing to" is printed.
    EXPECT_EQ(run.out, "") << "refused before the first progress line";
    EXPECT_EQ(run.err, "ERROR: could not create output file folder.kwv\n");
    EXPECT_TRUE(fs::is_directory("folder.kwv"));
    // Skipped where the mark has no effect, as for a root user, who may write to read-only files.
    if (test_files::read_only_is_enforced()) {
        test_files::set_read_only("old.kwv", true);
        run =
            expect_failure({"old.kwv", "in.txt"}, "ERROR: could not create output file old.kwv\n");
        EXPECT_EQ(run.out, "");
        // Made writable again because Windows does not delete read-only files, and the scratch
        // folder has to be cleared.
        test_files::set_read_only("old.kwv", false);
    }
}

TEST_F(PackFailureTest, BadPathAndOutputThatCannotBeCreated) {
    write("file.txt", "not a folder");
    // The ending slash makes this a folder name, but a file stands there. That is an error that
    // stops the pack, unlike a folder that is missing.
    expect_failure({"old.kwv", "file.txt/"}, "Error: bad path file.txt/\n");
    expect_failure({"nowhere/new.kwv", "file.txt"},
                   "ERROR: could not create output file nowhere/new.kwv\n");
}

TEST_F(PackFailureTest, DamagedGzipInput) {
    write("fine.txt", "fine");
    struct Case {
        std::string content;
        size_t kept;  // bytes of its gzip form
    };
    const Case cases[] = {
        {sample_bytes(50000), 13000},  // zlib reports the data cut short
        // zlib's reader takes this cut for the end of the file: its input runs out exactly as a
        // 16 KiB piece of output fills, inside a long repeat.
        {std::string(40000, 'x'), 42},
    };
    for (const Case& c : cases) {
        std::string damaged = test_files::gzip(c.content);
        // Makes sure the cut shortens the file. With a larger count resize would append NUL bytes
        // instead.
        ASSERT_LT(c.kept, damaged.size());
        damaged.resize(c.kept);
        write("damaged.gz", damaged);
        // fine.txt goes first, so the failure strikes a pack that already holds an entry.
        expect_failure({"old.kwv", "fine.txt", "damaged.gz"}, "ERROR: could not read damaged.gz\n");
    }
}

TEST_F(PackFailureTest, InputsOf4GiBOrMoreAreRefusedBeforeAnyWork) {
    // An entry's size is an unsigned 32-bit field. The sizes are those of sparse files: refused
    // by their size, they are never read.
    const test_files::LargeFileFolder large;
    write("small.txt", "small");
    // 1 << 32 is 4294967296, one more than an entry can hold; cut to 32 bits it would be 0. 5 <<
    // 30 would turn into an ordinary-looking 1073741824.
    for (const uint64_t size : {uint64_t{1} << 32, uint64_t{5} << 30}) {
        const std::string folder = large.path().string() + "/";  // as the walk joins names
        const std::string big = folder + "big.bin";
        test_files::write_sparse(big, size);
        const std::string message = "ERROR: " + big + " is too large: " + std::to_string(size) +
                                    " bytes, and an archive entry holds at most 4294967295\n";
        // Read as it is, passed through by the gzip-aware reader, stored, and met in a walk.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"-n", "old.kwv", "small.txt", big},
              {"old.kwv", "small.txt", big},
              {"-m0", "old.kwv", big},
              {"-n", "old.kwv", folder}}) {
            SCOPED_TRACE(testing::PrintToString(arguments));
            // Clears the -n or -m0 of the round before, so each round reads the file in the way it
            // is meant to.
            pack_reset_options();
            const ToolRun run = expect_failure(arguments, message);
            // No progress line for the large file: the refusal comes before it is packed.
            EXPECT_EQ(run.out.find("big.bin->"), std::string::npos) << run.out;
        }
    }
    // The builder is whole again for the next pack in the process, as the patch run's second.
    pack_reset_options();
    EXPECT_EQ(pack({"-q", "new.kwv", "small.txt"}).status, 0);
    EXPECT_EQ(load_archive("new.kwv").names(), std::vector<std::string>{"small.txt"});
}

TEST_F(PackFailureTest, CompressionFailure) {
    write("in.bin", "data");
    // Fails every call without touching the output buffer. TearDown puts the real compressor back.
    pack_set_compressor([](unsigned char*, unsigned long*, const unsigned char*, unsigned long,
                           int) { return Z_MEM_ERROR; });
    expect_failure({"old.kwv", "in.bin"}, "ERROR: could not compress in.bin\n");
}

TEST_F(PackFailureTest, FailuresAmongManyBlocksAreReportedInTheirPlace) {
    // A failure in the middle of the walk stops it where a single thread stops: the lines before
    // it and the message are the same for any thread count, and nothing after it is reported.
    write("in/a.bin", sample_bytes(200000, 1));
    // The marker starts at byte 1000, so it lies whole in the first 4096-byte block. The many
    // blocks after it may already be under way when that one fails.
    write("in/b.bin", sample_bytes(1000, 2) + "FAIL" + sample_bytes(300000, 3));
    write("in/c.bin", sample_bytes(50000, 4));
    std::string damaged = test_files::gzip(sample_bytes(400000, 5));
    // Half of the stream is missing, so the reader fails only after it has delivered some data.
    damaged.resize(damaged.size() / 2);
    write("gz/a.bin", sample_bytes(100000, 6));
    write("gz/b.gz", damaged);
    write("gz/c.bin", sample_bytes(100, 7));
    // Fails every block that holds the marker.
    const PackCompressFunction failing = [](unsigned char* dest, unsigned long* length,
                                            const unsigned char* source, unsigned long count,
                                            int level) {
        // The count is passed because the data is binary and may contain NUL bytes.
        if (std::string(reinterpret_cast<const char*>(source), count).find("FAIL") !=
            std::string::npos)
            return Z_MEM_ERROR;
        return compress2(dest, length, source, count, level);
    };
    // Set once for both folders; pack_reset_options in the loop clears switches and leaves it in
    // place.
    pack_set_compressor(failing);
    const std::pair<const char*, const char*> cases[] = {
        {"in/", "ERROR: could not compress in/b.bin\n"},
        {"gz/", "ERROR: could not read gz/b.gz\n"}};
    for (const auto& [folder, message] : cases) {
        SCOPED_TRACE(folder);
        pack_reset_options();
        // -b4096 is given only here. The runs with more threads below follow without a reset and
        // inherit it.
        const ToolRun single = expect_failure({"-b4096", "-j1", "old.kwv", folder}, message);
        // Equality and not a search: nothing else may be reported, neither a later file nor a
        // refusal line.
        EXPECT_EQ(single.err, message);
        EXPECT_EQ(single.out.find("c.bin"), std::string::npos) << "the walk stopped there";
        for (const char* threads : {"-j2", "-j8"}) {
            const ToolRun run = expect_failure({threads, "old.kwv", folder}, message);
            EXPECT_EQ(run.out, single.out) << threads;
            EXPECT_EQ(run.err, single.err) << threads;
        }
    }
}

// One byte above the limit of 262144. The size is refused even though the file has only four
// bytes.
TEST_F(PackFailureTest, BlockSizeAboveTheReadBuffer) {
    write("in.bin", "data");
    expect_failure({"-b262145", "old.kwv", "in.bin"}, "ERROR: block size 262145 too large");
}

TEST_F(PackFailureTest, BuiltPathOfTwoHundredFiftySixCharacters) {
    // data/ + 250 characters: the file path is 255 characters and fits; one more does not.
    write("data/" + std::string(250, 'f'), "fits");
    ToolRun run = pack({"fits.kwv", "data/"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Removed so that the second walk meets nothing but the longer name, whose path has 5 + 251 =
    // 256 characters.
    fs::remove("data/" + std::string(250, 'f'));
    write("data/" + std::string(251, 'g'), "too long");
    expect_failure({"old.kwv", "data/"}, "ERROR: file path too long (255 characters at most)");
}

TEST_F(PackFailureTest, TooManyEntries) {
    write("d/only.txt", "x");
    std::vector<std::string> arguments = {"old.kwv"};
    // The same file each time: repeated names are not merged, so 4096 entries fit and the last one
    // is refused.
    for (int i = 0; i < 4097; ++i) arguments.push_back("d/only.txt");
    expect_failure(arguments, "ERROR: too many entries (4096 at most) adding d/only.txt\n");
}

TEST_F(PackFailureTest, TooManyNames) {
    // Walking top/ names its one file "<200 characters>\<49 characters>": 251 bytes with the NUL,
    // so 2200 walks pass the 524288 bytes of the names blob.
    write("top/" + std::string(200, 'n') + "/" + std::string(49, 'x'), "x");
    std::vector<std::string> arguments = {"-q", "old.kwv"};
    // 2200 times 251 is 552200 bytes, and the limit is passed at the 2089th walk. That is well
    // below 4096 entries, so the limit on names is the one reached. The path itself has 254
    // characters and fits.
    for (int i = 0; i < 2200; ++i) arguments.push_back("top/");
    expect_failure(arguments, "ERROR: too many names (524288 bytes at most)");
}

TEST_F(PackFailureTest, TooManyBlockOffsets) {
    // One-byte blocks from a cheap stand-in compressor: 1 MiB of input needs more offsets than fit.
    write("big.bin", std::string(1048576, 'b'));
    // Each block becomes a single byte, which spares the time of a million real compressions. The
    // 1048576 blocks need an end offset as well, one more than the table holds.
    pack_set_compressor(
        [](unsigned char* dest, unsigned long* length, const unsigned char*, unsigned long, int) {
            dest[0] = 0;
            *length = 1;
            return Z_OK;
        });
    expect_failure({"-q", "-b1", "old.kwv", "big.bin"},
                   "ERROR: too many blocks (1048576 block offsets at most) adding big.bin\n");
}

}  // namespace
