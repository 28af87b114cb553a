// The kwv commands in-process: listing in archive order, finding a patch program's payload, test,
// extract with patterns, cat and diff, and the usage errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "archive_bytes.h"
#include "kwv.h"
#include "patchfile/patch_manifest.h"
#include "run/patch_run.h"
#include "test_files.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

// Text that survives a text-mode read of captured output (no "\r", no Ctrl-Z) and compresses.
std::string text_bytes(size_t length, uint32_t seed) {
    // The replacement is byte for byte, so the result keeps the asked length and the sizes and
    // block counts the tests expect hold. Line feeds and tabs become "." too, and the same length
    // and seed give the same text again, which lets a test compare output with a second call.
    std::string bytes = test_files::sample_bytes(length, seed);
    for (char& c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '.';
    return bytes;
}

// Each test starts from the same three files in its scratch folder: game.kwv with the archive at
// byte 0, a patch program with it at PAYLOAD_OFFSET, and odd.bin with it at byte 777, a place that
// has to be named with --offset.
class KwvTest : public test_files::ScratchTest {
  protected:
    // The base class has to go first: it makes the scratch folder current, and the paths below are
    // relative to it.
    void SetUp() override {
        ScratchTest::SetUp();
        pack_reset_options();
        // Archive order: the builder walks a folder in upper-cased name order.
        write("game/Readme.TXT", "read me");
        // The builder's blocks hold 16384 bytes, so 40000 bytes make two full blocks and one of
        // 40000 - 2 * 16384 = 7232.
        write("game/maps/Start.map", text_bytes(40000, 1));  // three blocks
        // An entry without content has no block; it covers the empty cases of list, extract and
        // cat.
        write("game/maps/empty.dat", "");
        write("game/Sub/Deep/x.txt", "deep");
        // The folder given as input is not part of the entry names: game/maps/empty.dat is stored
        // as maps\empty.dat.
        ASSERT_TRUE(pack_archive({.archive_path = "game.kwv", .inputs = {"game/"}, .quiet = true})
                        .status.ok());
        const std::string archive = read("game.kwv");
        // A program image as mkpatch pads it: the manifest's footer zero (a payload alone).
        write("qvrt_uk_patch1.exe", std::string(PAYLOAD_OFFSET - MANIFEST_FOOTER_SIZE, 'P') +
                                        std::string(MANIFEST_FOOTER_SIZE, '\0') + archive);
        // Byte 777 is neither of the two places searched by default, so without --offset this file
        // counts as holding no archive.
        write("odd.bin", std::string(777, 'O') + archive);
    }
    // The packing options are reset on both sides of a test, so that one test's choices do not
    // reach the next. The base class goes last because it leaves the scratch folder.
    void TearDown() override {
        pack_reset_options();
        ScratchTest::TearDown();
    }
    // Puts the program name in front as argv[0], so tests write just what a user types after
    // "kwv". The vector is taken by value, so the insertion leaves a case table's arguments as
    // they were for later messages.
    static ToolRun kwv(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kwv");
        return run_tool(kwv_run, arguments);
    }
};

TEST_F(KwvTest, ListShowsTheEntryTableInArchiveOrder) {
    ToolRun run = kwv({"list", "game.kwv"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    // Takes the lines that end in a line feed; a last line without one is dropped and shows up as
    // a wrong count below. The seven are the summary, the column heads, four entries and the
    // total.
    for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 7u) << run.out;
    // The entries' stored bytes fill the data area without gaps, and the empty entry adds nothing
    // to it. Both numbers depend on how well the sample text compresses, so a change to the sample
    // data or to the compression moves the 24812.
    EXPECT_EQ(lines[0],
              "game.kwv: 0 of the data area's 24812 bytes used by no entry; 0 bytes after the "
              "tables");
    // With the summary gone, index 0 is the column heads, 1 to 4 are the entries and 5 is the
    // total.
    lines.erase(lines.begin());
    EXPECT_EQ(lines[0], "      size     stored  ratio  kind     block  name");
    EXPECT_NE(lines[1].find("blocks   16384  maps\\empty.dat"), std::string::npos) << lines[1];
    // The ratio column shows "-" because an entry of size 0 has nothing to divide by. The 28
    // characters are the size, stored and ratio columns, 10 + 11 + 7.
    EXPECT_EQ(lines[1].substr(0, 28), "         0          0      -");
    // Start.map follows empty.dat because the order compares upper-cased names: MAPS\EMPTY.DAT
    // comes before MAPS\START.MAP.
    EXPECT_NE(lines[2].find("maps\\Start.map"), std::string::npos);
    EXPECT_EQ(lines[2].substr(0, 10), "     40000");
    EXPECT_NE(lines[3].find("  Readme.TXT"), std::string::npos) << "the name as written";
    EXPECT_NE(lines[4].find("  Sub\\Deep\\x.txt"), std::string::npos);
    EXPECT_NE(lines[5].find("total of 4 entries"), std::string::npos);
    // The total adds the content sizes: 0 + 40000 + 7 for "read me" + 4 for "deep" = 40011.
    EXPECT_EQ(lines[5].substr(0, 10), "     40011");

    // The same table from the payload of a patch program and at a given offset, under one line
    // that says where the archive begins.
    for (const auto& [arguments, first_line] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"list", "qvrt_uk_patch1.exe"},
              "qvrt_uk_patch1.exe: the archive begins at byte 1114112"},
             {{"list", "--offset", "777", "odd.bin"}, "odd.bin: the archive begins at byte 777"}}) {
        ToolRun other = kwv(arguments);
        ASSERT_EQ(other.status, 0) << other.err;
        // One character more than the expected line is compared, so the line feed right after it
        // is checked too.
        EXPECT_EQ(other.out.substr(0, first_line.size() + 1), first_line + "\n");
        const std::string table = "      size";
        // Both outputs are cut at the column heads, because the lines above them name the file and
        // differ. From there on the text must be identical wherever the archive begins.
        EXPECT_EQ(other.out.substr(other.out.find(table)), run.out.substr(run.out.find(table)));
    }
}

TEST_F(KwvTest, ListJsonWritesNamesAsUtf8) {
    // Names are text in the code page (Windows-1252); JSON is UTF-8.
    const std::pair<std::string, std::string> names[] = {
        {"maps\\a \"quoted\".txt", "\"maps\\\\a \\\"quoted\\\".txt\""},
        {"caf\xE9.txt", "\"caf\xC3\xA9.txt\""},
        {"\x80uro", "\"\xE2\x82\xACuro\""},
        {"bell\x07", "\"bell\\u0007\""},
    };
    // The archive is put together record by record, so no file on disk has to carry these names;
    // Windows allows neither quotes nor control characters in a file name.
    ArchiveBytes archive;
    for (const auto& [name, json] : names) archive.add_stored(name, "x");
    write("names.kwv", archive.build());
    // In Windows-1252 the byte E9 is U+00E9, two bytes in UTF-8, and 80 is the euro sign U+20AC,
    // three bytes. Copying the bytes through unchanged would give invalid JSON.
    ToolRun run = kwv({"list", "--json", "names.kwv"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, json] : names)
        EXPECT_NE(run.out.find("{\"name\": " + json + ","), std::string::npos) << json;
}

// Without --offset, byte 0 and then the payload offset are named in the error. A given offset
// stands alone: game.kwv has its archive at byte 0, yet --offset 5 fails and does not fall back to
// it.
TEST_F(KwvTest, ArchivesAreFoundAtTheirStartThePayloadOffsetOrTheOffsetGiven) {
    write("plain.txt", "not an archive");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {{"test", "qvrt_uk_patch1.exe"}, 0, ""},
        {{"test", "--offset", "777", "odd.bin"}, 0, ""},
        {{"test", "odd.bin"}, 1, "ERROR: odd.bin holds no archive at byte 0 or at byte 1114112\n"},
        {{"test", "--offset", "5", "game.kwv"}, 1, "ERROR: game.kwv holds no archive at byte 5\n"},
        {{"test", "--offset", "1114112", "qvrt_uk_patch1.exe"}, 0, ""},
        {{"cat", "missing.kwv", "x"}, 1, "ERROR: could not open missing.kwv\n"},
        {{"list", "plain.txt"},
         1,
         "ERROR: plain.txt holds no archive at byte 0 or at byte 1114112\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ToolRun run = kwv(c.arguments);
        EXPECT_EQ(run.status, c.status);
        // The whole of standard error is compared, so a successful run must print nothing there.
        EXPECT_EQ(run.err, c.error);
    }
}

TEST_F(KwvTest, TestNamesEveryDamagedEntryAndWritesNothing) {
    ArchiveBytes archive;
    archive.add_blocks("good.bin", text_bytes(300, 2), 100);
    archive.add_blocks("bad.bin", text_bytes(300, 3), 100);
    archive.add_stored("stored.txt", "stored");
    archive.add_blocks("worse.bin", text_bytes(250, 4), 100);
    std::string bytes = archive.build();
    write("sound.kwv", bytes);
    // A run of n blocks takes n + 1 offsets, the last being its end, and stored entries take none.
    // So good.bin has indexes 0 to 3, bad.bin 4 to 7 and worse.bin 8 to 11; index 5 is block 1 of
    // bad.bin and 10 is block 2 of worse.bin. The few bytes added step past the two-byte zlib
    // header into the compressed data.
    bytes[archive.offsets[5] + 4] ^= 0x55;   // bad.bin, block 1
    bytes[archive.offsets[10] + 3] ^= 0x55;  // worse.bin, block 2 (its last, shorter one)
    write("damaged.kwv", bytes);

    // The undamaged archive goes through first, so the errors that follow come from the two
    // changed bytes.
    ToolRun run = kwv({"test", "sound.kwv"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sound.kwv: 4 entries, all sound\n");

    run = kwv({"test", "damaged.kwv"});
    EXPECT_EQ(run.status, 1);
    // The byte in a message is a position in the entry's content, not in the file: block number
    // times block size, here 1 * 100 and 2 * 100. The second error shows that testing goes on
    // after a damaged entry.
    EXPECT_EQ(run.err,
              "ERROR: entry bad.bin is damaged at byte 100 (block 1)\n"
              "ERROR: entry worse.bin is damaged at byte 200 (block 2)\n");
    EXPECT_EQ(run.out, "damaged.kwv: 2 of 4 entries damaged\n");
    // Lists the current folder alone, without going into game, and has to name the fixture's files
    // besides this test's two archives.
    const std::set<std::string> files = [] {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator("."))
            names.insert(item.path().filename().string());
        return names;
    }();
    EXPECT_EQ(files, (std::set<std::string>{"game", "game.kwv", "qvrt_uk_patch1.exe", "odd.bin",
                                            "sound.kwv", "damaged.kwv"}));
}

TEST_F(KwvTest, ExtractWritesTheEntriesThePatternsMatch) {
    struct Case {
        std::vector<std::string> patterns;
        std::set<std::string> written;  // below the output folder
        int status;
    };
    // A failed pattern does not undo the others: "*.dat" still writes its file while "nothing*"
    // turns the status to 1. "?" stands for exactly one character, and no entry has a name that
    // short.
    const Case cases[] = {
        {{}, {"Readme.TXT", "maps/Start.map", "maps/empty.dat", "Sub/Deep/x.txt"}, 0},
        {{"*.txt"}, {"Readme.TXT", "Sub/Deep/x.txt"}, 0},       // "*" spans folders; case aside
        {{"MAPS/*"}, {"maps/Start.map", "maps/empty.dat"}, 0},  // "/" for "\"
        {{"maps\\start.m?p", "README.txt"}, {"maps/Start.map", "Readme.TXT"}, 0},
        {{"*.dat", "nothing*"}, {"maps/empty.dat"}, 1},  // a pattern matching nothing fails
        {{"?"}, {}, 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.patterns));
        // Each case gets its own folder, out1, out2 and so on, so files written by an earlier case
        // cannot be counted again.
        const std::string folder = "out" + std::to_string(++round);
        std::vector<std::string> arguments = {"extract", "qvrt_uk_patch1.exe"};
        arguments.insert(arguments.end(), c.patterns.begin(), c.patterns.end());
        // The option comes after the patterns, so this also checks that options are accepted
        // behind the other arguments.
        arguments.insert(arguments.end(), {"-o", folder});
        ToolRun run = kwv(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::set<std::string> written;
        // When no entry matches, the folder may not have been made, and iterating over a missing
        // folder would throw.
        if (fs::exists(folder))
            for (const auto& item : fs::recursive_directory_iterator(folder))
                if (item.is_regular_file())
                    written.insert(item.path().lexically_relative(folder).generic_string());
        EXPECT_EQ(written, c.written);
        if (c.status != 0) {
            EXPECT_NE(run.err.find("ERROR: no entry of qvrt_uk_patch1.exe matches"),
                      std::string::npos);
        }
    }
    // out1 belongs to the first case, the one without patterns. Content is compared there, for an
    // entry of several blocks and for the empty one.
    EXPECT_EQ(read("out1/maps/Start.map"), text_bytes(40000, 1));
    EXPECT_EQ(read("out1/maps/empty.dat"), "");
}

TEST_F(KwvTest, ExtractKeepsTheExtractorsRulesAndMessages) {
    ArchiveBytes archive;
    // Extracted below "here", this name would end up as escape.txt in the scratch folder, which is
    // where the test looks for it afterwards.
    archive.add_stored("..\\escape.txt", "out");
    archive.add_stored("fine.txt", "in");
    // A disk-file entry has its content in a file outside the archive, and this test makes none,
    // so opening it has to fail.
    archive.add_disk_file("gone.txt");
    write("unsafe.kwv", archive.build());
    ToolRun run = kwv({"extract", "unsafe.kwv", "-o", "here"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ERROR: entry name ..\\escape.txt would leave the output folder; not written\n"
              "ERROR: could not open entry gone.txt; not written\n");
    // The sound entry lies between the two refused ones and is written all the same; the failures
    // just set the status.
    EXPECT_EQ(read("here/fine.txt"), "in");
    EXPECT_FALSE(fs::exists("escape.txt"));

    fs::create_directory("blocked");
    fs::create_directory("blocked/fine.txt");  // a folder where the file should go
    run = kwv({"extract", "unsafe.kwv", "fine.txt", "-o", "blocked"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Cannot write blocked\\fine.txt"), std::string::npos) << run.err;
}

TEST_F(KwvTest, CatWritesOneEntryByteForByte) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"maps/start.MAP", text_bytes(40000, 1)},  // three blocks
        {"maps\\empty.dat", ""},
        {"readme.txt", "read me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = kwv({"cat", "qvrt_uk_patch1.exe", c.name});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.content);
        EXPECT_EQ(run.err, "");
    }
    // "maps" begins two entry names but is none itself: cat needs the whole name and takes no
    // folder.
    ToolRun run = kwv({"cat", "game.kwv", "maps"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: game.kwv has no entry maps\n");

    ArchiveBytes archive;
    archive.add_blocks("bad.bin", text_bytes(300, 3), 100);
    std::string bytes = archive.build();
    // The archive holds one entry, so offset index 2 is its block 2. Blocks 0 and 1 stay sound,
    // which is why 200 bytes come out before the error.
    bytes[archive.offsets[2] + 4] ^= 0x55;
    write("damaged.kwv", bytes);
    run = kwv({"cat", "damaged.kwv", "bad.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, text_bytes(300, 3).substr(0, 200)) << "what could be read came out";
    EXPECT_EQ(run.err, "ERROR: entry bad.bin is damaged at byte 200 (block 2)\n");
}

TEST_F(KwvTest, DiffComparesEntriesByContent) {
    write("old/same.txt", "same");
    write("old/Changed.txt", "version 1");
    write("old/removed.txt", "gone soon");
    write("old/repacked.bin", text_bytes(5000, 5));
    write("new/SAME.txt", "same");  // another case: the same entry
    write("new/changed.txt", "version 2");
    write("new/added.txt", "new");
    write("new/repacked.bin", text_bytes(5000, 5));
    // Packed from a folder whose file names differ in case from the other one's, so diff has to
    // pair entries without regard to case.
    ASSERT_TRUE(
        pack_archive({.archive_path = "old.kwv", .inputs = {"old/"}, .quiet = true}).status.ok());
    // Other switches make other bytes of the same content: stored, not compressed.
    ASSERT_TRUE(
        pack_archive({.archive_path = "new.kwv", .inputs = {"new/"}, .quiet = true, .level = 0})
            .status.ok());
    // The second archive sits at the payload offset of a program, so diff must locate each side on
    // its own.
    write("new.exe", std::string(PAYLOAD_OFFSET, 'P') + read("new.kwv"));

    ToolRun run = kwv({"diff", "old.kwv", "new.exe"});
    EXPECT_EQ(run.status, 0) << run.err;
    // A changed entry is printed with the spelling of the second archive, changed.txt and not
    // Changed.txt. The two unchanged ones are same.txt and repacked.bin, whose stored bytes differ
    // while the content is equal.
    EXPECT_EQ(run.out,
              "added    added.txt\n"
              "changed  changed.txt\n"
              "removed  removed.txt\n"
              "1 added, 1 removed, 1 changed, 2 unchanged\n");
    run = kwv({"diff", "old.kwv", "old.kwv"});
    EXPECT_EQ(run.out, "0 added, 0 removed, 0 changed, 4 unchanged\n");

    std::string damaged = read("old.kwv");
    // The data area starts at byte 8, so byte 12 is the fifth byte of the first block, behind its
    // zlib header.
    damaged[12] ^= 0x55;  // the first entry's first block
    write("damaged.kwv", damaged);
    run = kwv({"diff", "damaged.kwv", "old.kwv"});
    EXPECT_EQ(run.status, 1);
    // An entry that cannot be read makes the comparison fail without any output, so a partial list
    // cannot be taken for a result. The error names the archive, since two are involved.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("ERROR: damaged.kwv: entry "), std::string::npos) << run.err;
}

TEST_F(KwvTest, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* error;  // the first line on standard error
    };
    // Status 2 marks a wrong command line, where status 1 in the other tests marks a command that
    // ran and failed. The offset limit is the largest signed 32-bit number, so 2147483648 is the
    // first one refused, and "-1" behind --offset is read as its value and not as an option.
    const Case cases[] = {
        {{}, 2, "kwv: looks into resource archives (.kwv) and patch programs"},
        {{"unpack", "game.kwv"}, 2, "ERROR: no command unpack"},
        {{"list"}, 2, "ERROR: too few arguments"},
        {{"list", "a.kwv", "b.kwv"}, 2, "ERROR: too many arguments"},
        {{"cat", "game.kwv"}, 2, "ERROR: too few arguments"},
        {{"diff", "game.kwv", "game.kwv", "game.kwv"}, 2, "ERROR: too many arguments"},
        {{"test", "--json", "game.kwv"}, 2, "ERROR: unknown option --json"},
        {{"list", "-x", "game.kwv"}, 2, "ERROR: unknown option -x"},
        {{"list", "--offset", "-1", "game.kwv"},
         2,
         "ERROR: bad offset -1 (a byte position from 0 to 2147483647)"},
        {{"list", "--offset", "2147483648", "game.kwv"},
         2,
         "ERROR: bad offset 2147483648 (a byte position from 0 to 2147483647)"},
        {{"list", "game.kwv", "--offset"}, 2, "ERROR: --offset needs a number"},
        {{"extract", "game.kwv", "-o"}, 2, "ERROR: -o needs a folder"},
        {{"help", "nothing"}, 2, "ERROR: no command nothing"},
        {{"help"}, 0, ""},
        {{"help", "extract"}, 0, ""},
        {{"diff", "--help"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ToolRun run = kwv(c.arguments);
        EXPECT_EQ(run.status, c.status);
        // With nothing on standard error, find gives npos and substr the empty string, which
        // matches the "" of the help cases.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.error);
        // Help that was asked for goes to standard output, help shown because of an error goes to
        // standard error.
        const std::string& usage = c.status == 0 ? run.out : run.err;
        EXPECT_NE(usage.find("Usage: kwv "), std::string::npos);
    }
}

}  // namespace
