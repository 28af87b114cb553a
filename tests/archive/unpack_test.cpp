// The archive extractor, in-process: round trips through the builder, output folders, messages,
// and the entries it must refuse or report.
#include "archive/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "archive_bytes.h"
#include "archive_image.h"
#include "test_files.h"
#include "tool_run.h"
#include "vfs/vfs.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::sample_bytes;
using test_files::write;

namespace {

// Runs the packer and the extractor inside the test process and compares what they print, return
// and leave on disk. Paths in the tests are relative, so each test works in its own scratch
// folder. Most tests either pack real files first or write an archive byte by byte with
// ArchiveBytes, which can hold names and damage that the packer would not produce.
class UnpackTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        // The packer's options live in the process and outlast a call, so a test starts from the
        // defaults whatever ran before it.
        pack_reset_options();
    }
    void TearDown() override {
        pack_reset_options();
        ScratchTest::TearDown();
    }
    // Puts the program name in front, since the tool reads its arguments from argv[1] on.
    // `base_offset` is the byte of the file at which the archive begins, 0 for a plain archive.
    static ToolRun unpack(std::vector<std::string> arguments, int base_offset = 0) {
        arguments.insert(arguments.begin(), "kwvunpack");
        // The lambda captures nothing and can still read `offset` because it is static. Its value
        // outlasts the call, so the next line must set it anew each time; otherwise a call with
        // the default would inherit an earlier offset.
        static int offset;
        offset = base_offset;
        return run_tool([](int argc, char** argv) { return unpack_run(argc, offset, argv); },
                        arguments);
    }
    // Resets no options between calls, so a test that packs twice runs the second call in the
    // state the first one left.
    static ToolRun pack(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kwvpack");
        return run_tool(pack_run, arguments);
    }
};

std::string lower(std::string text) {
    // std::tolower is defined for values of unsigned char and EOF. The names here hold bytes such
    // as 0xB9, which are negative where char is signed, hence the unsigned parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Every regular file below `root`, by lower-cased relative path.
std::map<std::string, std::string> tree_contents(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // With an error code a link that leads nowhere counts as no regular file instead of
        // throwing. A link to an existing file is followed and recorded with that file's content.
        std::error_code error;
        if (!item.is_regular_file(error)) continue;
        // generic_string gives forward slashes on Windows too, so trees read on either platform
        // have the same keys. Names that differ only in case share one key, and the last one read
        // wins.
        contents[lower(item.path().lexically_relative(root).generic_string())] = read(item.path());
    }
    return contents;
}

TEST_F(UnpackTest, RealAssetTreeRoundTripsInBothInputModes) {
    // Debian's flare-game data; under wine the Linux root is drive Z:.
    const std::string root = std::getenv("WINEPREFIX") ? "Z:/usr/share/games/flare/mods/default"
                                                       : "/usr/share/games/flare/mods/default";
    if (!fs::is_directory(root)) GTEST_SKIP() << "flare-game is not installed";
    const auto expected = tree_contents(root);
    // Without a lower bound, an empty or nearly empty asset folder would let the comparison below
    // succeed without testing anything.
    ASSERT_GT(expected.size(), 20u);
    // Its files, without the links that point nowhere on a machine without the optional fonts.
    for (const auto& [name, content] : expected) write("assets/" + name, content);
    // The assets were written under the lower-cased keys of `expected`, so both rounds pack the
    // same input and must unpack to the same map.
    for (const char* mode : {"-m9", "-n"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(pack({"-q", mode, "assets.kwv", "assets/"}).status, 0);
        // Both rounds unpack into the same folder. A file missing from the second archive would
        // otherwise be hidden by the one left from the first.
        fs::remove_all("__assets.kwv");
        ToolRun run = unpack({"-q", "assets.kwv"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both maps, with the content of
        // the whole asset tree, on a failure.
        EXPECT_TRUE(tree_contents("__assets.kwv") == expected) << "contents differ";
    }
}

TEST_F(UnpackTest, OutputFolders) {
    ArchiveBytes archive;
    // The name mixes both separators. Each becomes a folder level on disk, while the printed line
    // keeps the name as stored.
    archive.add_stored("maps/single\\a.dat", "a");
    write("data/sub/menu.kwv", archive.build());
    // Without an output argument the folder is "__" plus the archive's last path part, in the
    // current folder: data\sub/menu.kwv gives __menu.kwv, whichever separator comes last.
    // Separators at the end of a given folder are dropped, and an argument after it has no effect.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"data\\sub/menu.kwv"}, "__menu.kwv"},
        {{"data/sub\\menu.kwv"}, "__menu.kwv"},
        {{"data/sub/menu.kwv", "out\\"}, "out"},
        {{"data/sub/menu.kwv", "out2\\/"}, "out2"},
        {{"data/sub/menu.kwv", "out3", "ignored"}, "out3"},
    };
    for (const auto& [arguments, folder] : cases) {
        ToolRun run = unpack(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "maps/single\\a.dat 1\n");
        EXPECT_EQ(read(folder + "/maps/single/a.dat"), "a") << folder;
        // The first two cases share __menu.kwv, so the second must find it gone to show that it
        // made the folder itself.
        fs::remove_all(folder);
    }
}

TEST_F(UnpackTest, UsageAndMountFailures) {
    const std::string usage =
        "Syntax: kwvunpack [switches] file.kwv [outdir]\n-q         Quiet (no shell output)\n";
    // No archive name, an unknown switch, a capital Q and a lone dash all end in the usage text,
    // which goes to standard output.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"-q"}, {"-x", "a.kwv"}, {"-Q", "a.kwv"}, {"-", "a.kwv"}}) {
        ToolRun run = unpack(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, usage);
    }
    write("plain.txt", "not an archive");
    // "-qx" gets past the switch check, unlike "-x", so the failure comes from mounting. It is
    // reported although the run is quiet, and no output folder is left.
    ToolRun run = unpack({"-qx", "plain.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Could not open resource file: plain.txt\n");
    EXPECT_FALSE(fs::exists("__plain.txt"));
}

TEST_F(UnpackTest, EmptyArchiveAndEmptyEntry) {
    // The trailing slash in "nothing/" below names the folder's content. There is none, yet
    // packing succeeds and gives an archive without entries.
    fs::create_directory("nothing");
    ASSERT_EQ(pack({"-q", "empty.kwv", "nothing/"}).status, 0);
    ToolRun run = unpack({"empty.kwv"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The output folder is made even when there is nothing to put in it.
    EXPECT_TRUE(fs::is_directory("__empty.kwv"));

    write("zero.txt", "");
    ASSERT_EQ(pack({"-q", "zero.kwv", "zero.txt"}).status, 0);
    run = unpack({"zero.kwv"});
    EXPECT_EQ(run.out, "zero.txt 0\n");
    EXPECT_EQ(read("__zero.kwv/zero.txt"), "");
}

// A patch payload carries empty folders as entries of their own (-e); the extractor makes them.
TEST_F(UnpackTest, EmptyFoldersRoundTripAsFolderEntries) {
    write("data/a.txt", "a");
    // data/maps and data/maps/empty hold nothing but folders. Just the deepest one gets an entry,
    // since making it makes those above it.
    fs::create_directories("data/maps/empty/deeper");
    fs::create_directories("data/saves");

    ToolRun run = pack({"-q", "-e", "folders.kwv", "data/"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ArchiveImage image = load_archive("folders.kwv");
    ASSERT_EQ(image.names(),
              (std::vector<std::string>{"a.txt", "maps\\empty\\deeper\\", "saves\\"}));
    // Starts after a.txt at index 0. A folder entry is marked by the backslash ending its name and
    // is otherwise a stored entry of size 0.
    for (size_t i = 1; i < image.entries.size(); ++i) {
        EXPECT_EQ(image.entries[i].record.kind, ENTRY_KIND_STORED);
        EXPECT_EQ(image.entries[i].record.size, 0u);
    }
    run = unpack({"folders.kwv", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("saves\\ 0\n"), std::string::npos) << run.out;
    // folder_contents gives a folder the content "/", so this also checks that the parents maps
    // and maps/empty were made, though no entry names them.
    EXPECT_EQ(test_files::folder_contents("out"),
              (std::map<std::string, std::string>{{"a.txt", "a"},
                                                  {"maps", "/"},
                                                  {"maps/empty", "/"},
                                                  {"maps/empty/deeper", "/"},
                                                  {"saves", "/"}}));

    // Without the switch (it holds for one call) and with flattened names, an empty folder is
    // only a warning.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-q", "plain.kwv", "data/"},
          std::vector<std::string>{"-q", "-e", "-f", "plain.kwv", "data/"}}) {
        run = pack(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // The path is the input as typed, "data/", followed by the name in archive form, hence the
        // mixed separators. The warnings appear in spite of -q and leave the status at 0.
        EXPECT_EQ(run.err,
                  "Warning: no files in data/maps\\empty\\deeper\\\n"
                  "Warning: no files in data/saves\\\n");
        EXPECT_EQ(load_archive("plain.kwv").names(), std::vector<std::string>{"a.txt"});
    }
}

TEST_F(UnpackTest, FolderEntriesThatCannotBeMade) {
    ArchiveBytes holds_content;
    // A name ending in a backslash asks for a folder, but "content" gives it 7 bytes that a folder
    // cannot hold. That entry is refused and makes the status 1, while a.txt after it is still
    // written.
    holds_content.add_stored("full\\", "content");
    holds_content.add_stored("a.txt", "a");
    write("content.kwv", holds_content.build());
    ToolRun run = unpack({"-q", "content.kwv", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: entry full\\ names a folder but holds 7 bytes; not written\n");
    EXPECT_EQ(test_files::folder_contents("out"),
              (std::map<std::string, std::string>{{"a.txt", "a"}}));

    ArchiveBytes folder;
    folder.add_stored("saves\\", "");
    write("folder.kwv", folder.build());
    // A file already stands where the entry needs a folder. The run must report this and leave the
    // file as it was.
    write("taken/saves", "a file");
    run = unpack({"-q", "folder.kwv", "taken"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Cannot write taken\\saves\n");
    EXPECT_EQ(read("taken/saves"), "a file");
}

TEST_F(UnpackTest, NamesLeavingTheOutputFolderAreNotWritten) {
    ArchiveBytes archive;
    // Steps to a parent folder, rooted and drive paths, parts Windows shortens by dropping dots
    // and blanks at their end, and device names in any case, with or without an extension. The
    // empty name is refused as well.
    const char* unsafe[] = {
        "../escape.txt",
        "a/../../escape.txt",
        "\\rooted.txt",
        "/rooted.txt",
        "c:escape.txt",
        "sub\\.. \\escape.txt",
        "...\\escape.txt",
        "NUL",
        "sub/com1.txt",
        "Con .txt",
        // Superscript digits of Windows-1252 number devices too.
        "COM\xB9",
        "sub/lpt\xB2.txt",
        "Com\xB3 ",
        "LPT\xB9 .dat",
        "",
    };
    for (const char* name : unsafe) archive.add_stored(name, "bad");
    archive.add_stored("good.txt", "good");
    // Near misses name no device: a fraction is no digit, and devices end at 9.
    const char* near_misses[] = {"com\xBC.txt", "lpt10.txt", "COM\xB9\xB9"};
    for (const char* name : near_misses) archive.add_stored(name, "near miss");
    // The archive and its output folder lie one level down, so that "../escape.txt" would land at
    // evil/escape.txt, inside the scratch folder, where the checks below would find it.
    write("evil/a.kwv", archive.build());
    write("canary.txt", "canary");
    ToolRun run = unpack({"-q", "evil/a.kwv", "evil/out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read("evil/out/good.txt"), "good");
    for (const char* name : unsafe) {
        // The message gives the name in lower case, so "NUL" is looked for as "nul". Bytes above
        // 0x7F stay as they are.
        EXPECT_NE(run.err.find(std::string("ERROR: entry name ") + lower(name) + " would leave"),
                  std::string::npos)
            << name;
    }
    EXPECT_EQ(read("canary.txt"), "canary");
    EXPECT_FALSE(fs::exists("escape.txt"));
    EXPECT_FALSE(fs::exists("evil/escape.txt"));
    size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator("evil/out"))
        files += item.is_regular_file();
    // good.txt and the three near misses make 4 files. The count also catches a refused entry
    // written inside the folder under some other name.
    EXPECT_EQ(files, 1u + std::size(near_misses));
}

// The output folder is trusted as given; below it nothing is written through a link, in an entry
// file's place or on its way, by either entry writer and with any number of threads: each such
// entry is refused by name, the others written, and nothing outside changes or appears.
TEST_F(UnpackTest, NothingIsWrittenThroughALinkInTheOutputFolder) {
    const struct {
        const char* entry;
        std::function<bool()> plant;  // in "out", before each extraction
        const char* refused;          // the path named, or null: written
    } cases[] = {
        {"file.txt",
         [] {
             return test_files::make_symbolic_link("../outside/secret.txt", "out/file.txt", false);
         },
         "out\\file.txt"},
        {"dangling.txt",
         [] {
             return test_files::make_symbolic_link("../outside/made.txt", "out/dangling.txt",
                                                   false);
         },
         "out\\dangling.txt"},
        {"linked/inner.txt",
         [] { return test_files::make_symbolic_link("../outside/folder", "out/linked", true); },
         "out\\linked\\inner.txt"},
        {"deep/linked/inner.txt",
         [] {
             fs::create_directories("out/deep");
             return test_files::make_symbolic_link("../../outside/folder", "out/deep/linked", true);
         },
         "out\\deep\\linked\\inner.txt"},
        {"folder_link\\",
         [] {
             return test_files::make_symbolic_link("../outside/folder", "out/folder_link", true);
         },
         "out\\folder_link"},
        {"second_name.txt",
         [] {
             std::error_code error;
             fs::create_hard_link("outside/secret.txt", "out/second_name.txt", error);
             return !error;
         },
         "out\\second_name.txt"},
        {"plain.txt", [] { return write("out/plain.txt", "old"), true; }, nullptr},
        // The game's own file spelt otherwise beyond ASCII: the same name to Windows, no link.
        {"\xE9t\xE9.txt", [] { return write(fs::path(u8"out/\u00c9t\u00e9.txt"), "old"), true; },
         nullptr},
    };
    ArchiveBytes archive;
    for (const auto& c : cases) archive.add_stored(c.entry, c.refused ? "" : "planted");
    write("a.kwv", archive.build());
    write("outside/secret.txt", "secret");
    fs::create_directory("outside/folder");
    const auto outside = test_files::folder_contents("outside");

    std::string first_err;
    for (const char* writer : {"-j1", "-j5", "one by one"}) {
        SCOPED_TRACE(writer);
        fs::remove_all("out");
        fs::create_directory("out");
        for (const auto& c : cases)
            if (!c.plant()) GTEST_SKIP() << "the test program cannot make links here";
        ToolRun run;
        if (std::string(writer) != "one by one") {
            run = unpack({"-q", writer, "a.kwv", "out"});
        } else {
            vfs_init();
            ASSERT_TRUE(vfs_mount_archive("a.kwv", 0, "", 0));
            testing::internal::CaptureStderr();
            run.status = 0;
            for (const auto& c : cases)
                if (unpack_entry(c.entry, "out", true, 0) != UnpackEntry::written) run.status = 1;
            run.err = testing::internal::GetCapturedStderr();
            vfs_shutdown();
        }
        EXPECT_EQ(run.status, 1);
        for (const auto& c : cases) {
            if (c.refused == nullptr) continue;
            EXPECT_NE(run.err.find(std::string("ERROR: ") + c.refused +
                                   " is a link, or leads through one; not written\n"),
                      std::string::npos)
                << run.err;
        }
        EXPECT_EQ(test_files::folder_contents("outside"), outside);
        EXPECT_EQ(read("out/plain.txt"), "planted");
        EXPECT_EQ(read(fs::path(u8"out/\u00c9t\u00e9.txt")), "planted");
        EXPECT_TRUE(fs::is_symlink("out/file.txt") && fs::is_symlink("out/linked"));
        if (first_err.empty()) first_err = run.err;
        if (std::string(writer) == "-j5") {
            EXPECT_EQ(run.err, first_err);
        }
    }
}

TEST_F(UnpackTest, SizesOf2GiBAndMoreArePrintedUnsigned) {
    // The format's sizes are unsigned 32-bit; this entry claims 3 GiB and holds nothing.
    ArchiveBytes archive;
    // 3u << 30 is 3221225472; a signed 32-bit print would show it as -1073741824. The unsigned
    // suffix also keeps the shift itself from overflowing int.
    archive.add_empty_blocks("three.bin", 3u << 30, 1u << 20);
    write("big.kwv", archive.build());

    ToolRun run = unpack({"big.kwv", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "three.bin 3221225472\n");
    EXPECT_NE(run.err.find("ERROR: entry three.bin is damaged or cut short"), std::string::npos)
        << run.err;

    // One entry at a time, as kwv extract writes them.
    vfs_init();
    ASSERT_TRUE(vfs_mount_archive("big.kwv", 0, "", 0));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const UnpackEntry result = unpack_entry("three.bin", "one", false, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    vfs_shutdown();
    EXPECT_EQ(result, UnpackEntry::refused);
    EXPECT_EQ(out, "three.bin 3221225472\n");
    EXPECT_NE(err.find("ERROR: entry three.bin is damaged or cut short"), std::string::npos) << err;
}

TEST_F(UnpackTest, ShortEntryIsReportedAndTheRestWritten) {
    ArchiveBytes archive;
    archive.add_blocks("broken.bin", sample_bytes(300), 100);
    archive.add_stored("fine.txt", "fine");
    std::string bytes = archive.build();
    // 300 bytes in blocks of 100 make blocks 0 to 2, and offsets[2] is where the last one begins.
    // The exclusive or with a nonzero value is sure to change the byte.
    bytes[archive.offsets[2] + 4] ^= 0x55;  // block 2 no longer inflates
    write("a.kwv", bytes);
    ToolRun run = unpack({"-q", "a.kwv", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERROR: entry broken.bin is damaged or cut short"), std::string::npos)
        << run.err;
    // One 4096-byte read spans all three blocks: it fails whole, and the file keeps nothing of it.
    EXPECT_EQ(read("out/broken.bin"), "");
    EXPECT_EQ(read("out/fine.txt"), "fine");
}

TEST_F(UnpackTest, DamagedBlockEndsItsFileAtTheLastWholeReadBeforeIt) {
    // Read 4096 bytes at a time, a damaged entry kept every whole read before its first bad block,
    // wherever that lies: in the first block, in the middle, past the first mebibyte, the last.
    const std::string content = sample_bytes(1200000);
    ArchiveBytes archive;
    archive.add_blocks("broken.bin", content, 1000);
    archive.add_blocks("after.bin", sample_bytes(50000, 2), 1000);
    // Built once; each round damages a fresh copy, so one round's damage never adds to another's.
    const std::string sound = archive.build();
    for (const size_t bad : {size_t{0}, size_t{5}, size_t{1049}, size_t{1199}}) {
        SCOPED_TRACE(bad);
        std::string bytes = sound;
        bytes[archive.offsets[bad] + 4] ^= 0x55;
        // offsets[bad + 1] is where the damaged block ends. For block 1199, the last of
        // broken.bin, that is index 1200, so the offsets must run on past this entry.
        bytes[archive.offsets[bad + 1] - 2] ^= 0x55;  // the checksum too: it never inflates
        write("a.kwv", bytes);
        fs::remove_all("out");
        ToolRun run = unpack({"-q", "a.kwv", "out"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("ERROR: entry broken.bin is damaged or cut short"),
                  std::string::npos);
        // The bytes before the bad block, rounded down to whole reads of 4096. Block 5 has 5000
        // sound bytes before it, so 4096 remain; block 1049 has 1049000, so 256 reads or 1048576
        // bytes remain; block 0 leaves an empty file.
        EXPECT_TRUE(read("out/broken.bin") == content.substr(0, bad * 1000 / 4096 * 4096));
        EXPECT_TRUE(read("out/after.bin") == sample_bytes(50000, 2));
    }
}

TEST_F(UnpackTest, EntriesThatCannotBeOpenedAreReportedAndDiskFilesCopiedToTheirEnd) {
    ArchiveBytes archive;
    archive.add_disk_file("missing.txt");
    archive.records.push_back({archive.add_name("odd.bin"), 5, 0, 0, 0});  // a kind nobody knows
    archive.add_disk_file("packed.txt");
    archive.add_stored("fine.txt", "fine");
    write("d.kwv", archive.build());
    // A disk-file entry's path is the mount path followed by its name; this one is gzip data,
    // whose size reads 0.
    write("d.kwvpacked.txt", test_files::gzip(sample_bytes(10000)));
    ToolRun run = unpack({"-q", "d.kwv", "out"});
    EXPECT_EQ(run.status, 1);
    for (const char* name : {"missing.txt", "odd.bin"}) {
        EXPECT_NE(
            run.err.find(std::string("ERROR: could not open entry ") + name + "; not written\n"),
            std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(std::string("out/") + name));
    }
    EXPECT_EQ(read("out/packed.txt"), sample_bytes(10000));
    EXPECT_EQ(read("out/fine.txt"), "fine");

    // A file whose reads deliver less than asked (procfs gives whole lines), longer than the room
    // the copy reads into: every read asks only for what room is left.
    ArchiveBytes short_reads;
    short_reads.add_disk_file("maps.txt");
    write("s.kwv", short_reads.build());
    std::string source;  // one well past the room, whatever the machine
    for (const char* candidate : {"/proc/self/smaps", "/proc/kallsyms"}) {
        std::ifstream in(candidate);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.size() > 4 * 65536) {
            source = candidate;
            break;
        }
    }
    if (source.empty() || !test_files::make_symbolic_link(source, "s.kwvmaps.txt", false))
        GTEST_SKIP() << "no procfs file to read short";
    run = unpack({"-q", "s.kwv", "short"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(read("short/maps.txt").size(), 65536u);
}

TEST_F(UnpackTest, ArchiveWithMoreEntriesThanTheTableIsRefusedWhole) {
    ArchiveBytes archive;
    // One entry more than the 4096 slots. Filling the table and dropping the last entry would pass
    // unnoticed, so the whole archive is refused before the output folder is made.
    for (int i = 0; i < 4097; ++i) archive.add_stored("e" + std::to_string(i), "");
    write("big.kwv", archive.build());
    ToolRun run = unpack({"-q", "big.kwv", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "Could not open resource file: big.kwv\n"
              "ERROR: big.kwv holds more entries than the file table's 4096 slots\n");
    EXPECT_FALSE(fs::exists("out"));
}

// Names are text in the ANSI code page (Windows-1252) in the archive on every platform; on the
// Linux disk (natively, and under wine) they are UTF-8.
struct NameCase {
    // A char8_t literal is UTF-8 whatever character set the compiler uses for plain strings, and
    // fs::path converts it to the platform's own form.
    const char8_t* on_disk;
    const char* in_archive;
};
// The German name is split after \xDF because a hex escape takes in every hex digit that follows,
// and the "e" of "e.txt" is one.
const NameCase NAME_CASES[] = {
    {u8"plain.txt", "plain.txt"},
    {u8"caf\u00e9.txt", "caf\xE9.txt"},
    {u8"gr\u00f6\u00dfe.txt",
     "gr\xF6\xDF"
     "e.txt"},
    {u8"na\u00efve.txt", "na\xEFve.txt"},
    {u8"\u20acuro.txt", "\x80uro.txt"},
};

TEST_F(UnpackTest, NamesAreTextOfTheCodePageInTheArchive) {
    std::vector<std::string> expected;
    for (const NameCase& name : NAME_CASES) {
        // Each file holds its own archive name, so a file written under the wrong name would also
        // show by its content.
        write(fs::path(u8"data/") / fs::path(name.on_disk), name.in_archive);
        expected.push_back(name.in_archive);
    }
    ASSERT_EQ(pack({"-q", "names.kwv", "data/"}).status, 0);
    std::vector<std::string> names = load_archive("names.kwv").names();
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // The second half does not use the packer: the archive is made from raw code page bytes, so a
    // mistake shared by packing and unpacking cannot cancel out.
    ArchiveBytes archive;
    for (const NameCase& name : NAME_CASES) archive.add_stored(name.in_archive, name.in_archive);
    write("made_on_windows.kwv", archive.build());
    ToolRun run = unpack({"-q", "made_on_windows.kwv", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const NameCase& name : NAME_CASES)
        EXPECT_EQ(read(fs::path(u8"out/") / fs::path(name.on_disk)), name.in_archive);
}

TEST_F(UnpackTest, NameOutsideTheCodePageCannotBePacked) {
    write(fs::path(u8"data/\u03a9mega.txt"), "omega");  // a capital omega: not in Windows-1252
    ToolRun run = pack({"-q", "names.kwv", "data/"});
    EXPECT_EQ(run.status, 1);
    // rfind from position 0 tests for a prefix. The rest of the message, with the name that has no
    // form in the code page, is left open.
    EXPECT_EQ(run.err.rfind("ERROR: could not open data/", 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists("names.kwv"));
}

// The archives of the cases below: entries that span many read jobs or that a single block
// outgrows, stored content large and small, empty entries of both kinds, a folder entry, more
// small entries than a job or the open files hold, and two names of one file.
std::string mixed_archive() {
    ArchiveBytes archive;
    archive.add_blocks("maps\\long.bin", sample_bytes(1200000, 3), 16384);
    archive.add_blocks("maps\\huge_blocks.bin", sample_bytes(2500000, 4), 1 << 20);
    archive.add_stored("stored\\large.bin", sample_bytes(700000, 5));
    archive.add_stored("stored\\small.txt", "small");
    archive.add_blocks("empty\\blocks.bin", "", 16384);
    archive.add_stored("empty\\stored.bin", "");
    archive.add_stored("made\\folder\\", "");
    for (int i = 0; i < 600; ++i)
        archive.add_blocks("many\\entry" + std::to_string(i) + ".txt",
                           sample_bytes(static_cast<size_t>(i % 7) * 300, static_cast<uint32_t>(i)),
                           4096);
    archive.add_stored("twice/one.txt", "written through the first name");
    archive.add_stored("twice\\one.txt", "written through the second name");
    return archive.build();
}

// A damaged block in the middle of an entry that spans many jobs, one early in another, and a
// sound entry among them.
std::string damaged_archive() {
    ArchiveBytes archive;
    archive.add_blocks("broken\\middle.bin", sample_bytes(1500000, 6), 10000);
    archive.add_blocks("broken\\early.bin", sample_bytes(90000, 7), 3000);
    archive.add_blocks("sound.bin", sample_bytes(400000, 8), 16384);
    std::string bytes = archive.build();
    bytes[archive.offsets[77] + 5] ^= 0x55;
    bytes[archive.offsets[151 + 3] + 5] ^=
        0x55;  // its offsets follow the 150 blocks and the end of the first
    return bytes;
}

TEST_F(UnpackTest, TheSameFilesAndMessagesWhateverTheNumberOfThreads) {
    const struct {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {{"mixed", mixed_archive(), 0}, {"damaged", damaged_archive(), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("a.kwv", c.bytes);
        fs::remove_all("out");
        const ToolRun alone = unpack({"-j1", "a.kwv", "out"});
        EXPECT_EQ(alone.status, c.status) << alone.err;
        const auto written = test_files::folder_contents("out");
        for (const char* threads : {"-j2", "-j5", "-j"}) {
            SCOPED_TRACE(threads);
            fs::remove_all("out");
            const ToolRun run = unpack({threads, "a.kwv", "out"});
            EXPECT_EQ(run.status, alone.status);
            EXPECT_EQ(run.out, alone.out);
            EXPECT_EQ(run.err, alone.err);
            EXPECT_TRUE(test_files::folder_contents("out") == written);
        }
        fs::rename("out", c.name);
    }
    // What the one thread wrote is what the builder was given, and a damaged entry's file ends at
    // the last whole 4096-byte read before its bad block.
    EXPECT_TRUE(read("damaged/broken/middle.bin") ==
                sample_bytes(1500000, 6).substr(0, 77 * 10000 / 4096 * 4096));
    EXPECT_TRUE(read("damaged/broken/early.bin") ==
                sample_bytes(90000, 7).substr(0, 3 * 3000 / 4096 * 4096));
    EXPECT_TRUE(read("damaged/sound.bin") == sample_bytes(400000, 8));
    EXPECT_TRUE(read("mixed/maps/long.bin") == sample_bytes(1200000, 3));
    EXPECT_TRUE(read("mixed/maps/huge_blocks.bin") == sample_bytes(2500000, 4));
    EXPECT_TRUE(read("mixed/stored/large.bin") == sample_bytes(700000, 5));
    EXPECT_EQ(read("mixed/empty/blocks.bin"), "");
    EXPECT_TRUE(fs::is_directory("mixed/made/folder"));
    EXPECT_TRUE(read("mixed/many/entry599.txt") == sample_bytes(599 % 7 * 300, 599));
}

TEST_F(UnpackTest, PayloadAtAnOffsetInsideAProgram) {
    write("payload/readme.txt", "patched");
    ASSERT_EQ(pack({"-q", "payload.kwv", "payload/"}).status, 0);
    // The archive was packed as a file of its own, so the positions inside it count from its first
    // byte. The extractor has to add the 5000 bytes in front of it.
    write("program.exe", std::string(5000, 'M') + read("payload.kwv"));
    ToolRun run = unpack({"program.exe", "out"}, 5000);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read("out/readme.txt"), "patched");
    // The same file read from offset 0 starts with the filler, which is no archive.
    EXPECT_EQ(unpack({"program.exe", "out"}, 0).status, 1);
}

}  // namespace
