// The native back-end: open modes, positions, the sharing rule, the folder search.
#include "stream/native_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

// Tests name files by bare relative paths and some expect a name such as missing.bin to be absent,
// so they depend on the fixture for a folder without leftovers.
class NativeStreamTest : public test_files::ScratchTest {};

TEST_F(NativeStreamTest, OpenModes) {
    NativeFileStream stream;
    char buffer[16];
    // These three modes need an existing file; only create makes one. A failed open must not leave
    // an empty file behind either, which the exists check confirms.
    EXPECT_EQ(stream.Open("missing.bin", STREAM_MODE_READ), 0);
    EXPECT_EQ(stream.Open("missing.bin", STREAM_MODE_READ_WRITE), 0);
    EXPECT_EQ(stream.Open("missing.bin", STREAM_MODE_WRITE), 0);
    EXPECT_FALSE(fs::exists("missing.bin"));

    write("file.bin", "0123456789");
    // Write mode starts at position 0 without truncating, so "abc" replaces "012" and the other
    // seven bytes stay.
    ASSERT_EQ(stream.Open("file.bin", STREAM_MODE_WRITE), 1);
    EXPECT_EQ(stream.Write("abc", 3), 3);
    stream.Close();
    EXPECT_EQ(read("file.bin"), "abc3456789") << "writing keeps the rest";

    // Reading and writing share one position: reading "abc3" moves it to 4, so "XY" lands on bytes
    // 4 and 5, the old "45".
    ASSERT_EQ(stream.Open("file.bin", STREAM_MODE_READ_WRITE), 1);
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(stream.Write("XY", 2), 2);
    stream.Close();
    EXPECT_EQ(read("file.bin"), "abc3XY6789");

    ASSERT_EQ(stream.Open("file.bin", STREAM_MODE_READ), 1);
    EXPECT_EQ(stream.Write("no", 2), 0) << "a reading handle cannot write";
    EXPECT_EQ(stream.Flush(), 0) << "nor flush";
    // The reading handle is still open here and would block a writer, so this succeeds only
    // because the old file is closed before the new one is opened.
    ASSERT_EQ(stream.Open("file.bin", STREAM_MODE_CREATE), 1) << "Open closes the first file";
    EXPECT_EQ(stream.Size(), 0) << "create truncates";
    // Non-zero is success on an open stream, where 0 is the refusal seen on the reading handle.
    EXPECT_NE(stream.Flush(), 0);
    EXPECT_NE(stream.Close(), 0);

    // A failed open still closes the file that was open.
    ASSERT_EQ(stream.Open("file.bin", STREAM_MODE_READ), 1);
    EXPECT_EQ(stream.Open("missing.bin", STREAM_MODE_READ), 0);
    EXPECT_EQ(stream.IsOpen(), 0);
    // A folder is no file.
    fs::create_directory("folder");
    EXPECT_EQ(stream.Open("folder", STREAM_MODE_READ), 0);
}

TEST_F(NativeStreamTest, SeekTellAndSize) {
    write("file.bin", test_files::sample_bytes(100));
    NativeFileStream stream;
    ASSERT_EQ(stream.Open("file.bin", STREAM_MODE_READ), 1);
    EXPECT_EQ(stream.Seek(10, SEEK_ORIGIN_START), 10);
    EXPECT_EQ(stream.Seek(-4, SEEK_ORIGIN_CURRENT), 6);
    EXPECT_EQ(stream.Tell(), 6);
    EXPECT_EQ(stream.Seek(0, SEEK_ORIGIN_END), 100);
    EXPECT_EQ(stream.Seek(-1, SEEK_ORIGIN_START), -1);
    EXPECT_EQ(stream.Seek(0, 7), -1) << "an unknown origin is refused";
    EXPECT_EQ(stream.Tell(), 100) << "a refused seek leaves the position";
    // 100 + 50 gives 150. Moving there does not grow the file: the read finds no bytes and the
    // size remains 100.
    EXPECT_EQ(stream.Seek(50, SEEK_ORIGIN_END), 150) << "past the end is allowed";
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_EQ(stream.Size(), 100);
}

TEST_F(NativeStreamTest, SharingRuleReadersShareWritersDoNot) {
    write("shared.bin", "data");
    NativeFileStream first;
    NativeFileStream second;
    ASSERT_EQ(first.Open("shared.bin", STREAM_MODE_READ), 1);
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_READ), 1) << "two readers";
    second.Close();
    // Create must be refused before it truncates, or the reader would lose its four bytes.
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_CREATE), 0) << "no writer beside a reader";
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_WRITE), 0);
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_READ_WRITE), 0);
    EXPECT_EQ(read("shared.bin"), "data") << "a refused create truncates nothing";
    first.Close();

    ASSERT_EQ(first.Open("shared.bin", STREAM_MODE_WRITE), 1);
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_READ), 0) << "no reader beside a writer";
    first.Close();
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_READ), 1) << "closing releases the file";
}

// Readers on several threads at once, each at positions of its own, beside a reader in order:
// what the extractor's workers do with the archive.
TEST_F(NativeStreamTest, PositionedReadsFromManyThreads) {
    constexpr size_t PIECE = 65536;
    constexpr size_t PIECES = 8;
    const std::string whole = test_files::sample_bytes(PIECE * PIECES, 11);
    write("in.bin", whole);
    os::PositionedFile input;
    ASSERT_TRUE(input.open("in.bin"));
    NativeFileStream beside;
    EXPECT_EQ(beside.Open("in.bin", STREAM_MODE_READ), 1) << "it shares the file with readers";
    // Open first closes the reader that beside held, so the refusal comes from input alone.
    EXPECT_EQ(beside.Open("in.bin", STREAM_MODE_CREATE), 0) << "and with no writer";
    {
        std::vector<std::thread> readers;
        for (size_t i = 0; i < PIECES; ++i)
            readers.emplace_back([&, i] {
                // Each thread has its own buffer and passes its own offset, so the shared input
                // needs no lock. The index is captured by value because the loop goes on changing
                // it while threads run.
                std::string piece(PIECE, '\0');
                EXPECT_EQ(input.read_at(i * PIECE, piece.data(), PIECE), static_cast<int>(PIECE));
                // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 65536
                // bytes.
                EXPECT_TRUE(piece == whole.substr(i * PIECE, PIECE)) << i;
            });
        // Joining must come before input is closed and before the vector goes: destroying a
        // joinable std::thread terminates the program.
        for (std::thread& reader : readers) reader.join();
    }
    char tail[16];
    EXPECT_EQ(input.read_at(whole.size() - 5, tail, sizeof tail), 5) << "fewer at the end";
    EXPECT_EQ(input.read_at(whole.size() + 100, tail, sizeof tail), 0) << "none past it";
    input.close();
    // A closed file gives the same 0 as a read past the end, so the result alone does not tell
    // them apart.
    EXPECT_EQ(input.read_at(0, tail, sizeof tail), 0) << "nothing open";
    EXPECT_FALSE(input.open("missing.bin"));
}

TEST_F(NativeStreamTest, FinderReportsEveryMatchOnce) {
    write("dir/b.txt", "bb");
    write("dir/A.TXT", "a");
    write("dir/noext", "");
    fs::create_directory("dir/sub");
    NativeDirectoryFinder finder;
    // FindFirst only starts the search; the first match also comes from FindNext. The pattern *.*
    // takes names without a dot too, such as noext and sub.
    ASSERT_TRUE(finder.FindFirst("dir\\*.*"));
    std::map<std::string, std::pair<uint32_t, uint32_t>> seen;
    while (finder.FindNext()) {
        EXPECT_TRUE(seen.emplace(finder.FileName(),
                                 std::make_pair(finder.FileAttributes(), finder.FileSize()))
                        .second)
            << "reported twice: " << finder.FileName();
    }
    finder.Close();
    EXPECT_FALSE(finder.FindNext()) << "nothing after Close";
    // This must stop the test on a wrong count, since the lookups below would insert a zero pair
    // for a missing name.
    ASSERT_EQ(seen.size(), 6u) << ". and .. included";
    // Bit 0x10 marks a folder. Other bits may be set on "." and b.txt, so those checks mask it
    // out.
    EXPECT_EQ(seen["sub"].first, 0x10u);
    EXPECT_EQ(seen["sub"].second, 0u) << "a folder has no size on Windows";
    EXPECT_EQ(seen["."].second, 0u);
    EXPECT_EQ(seen["b.txt"].first & 0x10u, 0u);
    EXPECT_EQ(seen["b.txt"].second, 2u);
    EXPECT_EQ(seen["."].first & 0x10u, 0x10u);

    EXPECT_TRUE(finder.FindFirst("dir/*.txt"));
    int matches = 0;
    while (finder.FindNext()) ++matches;
    EXPECT_EQ(matches, 2) << "letters match without regard to case";
    // Each ? stands for one character, so b.txt and A.TXT match and noext does not. The order of
    // the two is left open.
    EXPECT_TRUE(finder.FindFirst("dir/?.t?t"));
    EXPECT_TRUE(finder.FindNext());
    EXPECT_TRUE(finder.FindNext());
    EXPECT_FALSE(finder.FindNext());
    EXPECT_TRUE(finder.FindFirst("dir/b*"));
    EXPECT_TRUE(finder.FindNext());
    EXPECT_EQ(std::string(finder.FileName()), "b.txt");
    EXPECT_FALSE(finder.FindNext());
    // No match makes FindFirst itself fail, even though the folder exists, and the earlier search
    // does not carry on.
    EXPECT_FALSE(finder.FindFirst("dir/*.none"));
    EXPECT_FALSE(finder.FindNext());
    EXPECT_FALSE(finder.FindFirst("nowhere/*"));
}

TEST_F(NativeStreamTest, ReadOnlyFileIsNeitherCreatedOverNorWritten) {
    // An account such as root on Linux can write despite read-only permissions, and the refusals
    // below would then not happen.
    if (!test_files::read_only_is_enforced())
        GTEST_SKIP() << "the read-only attribute is not enforced here";
    write("locked.bin", "keep");
    test_files::set_read_only("locked.bin", true);
    NativeFileStream stream;
    EXPECT_EQ(stream.Open("locked.bin", STREAM_MODE_CREATE), 0);
    EXPECT_EQ(stream.Open("locked.bin", STREAM_MODE_WRITE), 0);
    EXPECT_EQ(stream.Open("locked.bin", STREAM_MODE_READ), 1);
    stream.Close();
    // Windows refuses to delete a read-only file, so the attribute is cleared before the test
    // ends.
    test_files::set_read_only("locked.bin", false);
    EXPECT_EQ(read("locked.bin"), "keep");
}

TEST_F(NativeStreamTest, MakeDirectoryFailsWhenTheFolderExists) {
    FileSystem* file_system = native_file_system();
    EXPECT_NE(file_system->MakeDirectory("made"), 0);
    // Zero means no folder was made, not that none is there. A missing parent also gives 0, as
    // only one level is created.
    EXPECT_EQ(file_system->MakeDirectory("made"), 0);
    EXPECT_EQ(file_system->MakeDirectory("missing\\made"), 0);
    // The caller owns the finder that CreateFinder returns, hence the unique_ptr.
    std::unique_ptr<DirectoryFinder> finder(file_system->CreateFinder());
    EXPECT_NE(finder, nullptr);
}

}  // namespace
