// The buffered runtime-file back-end and the two gzip back-ends.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <filesystem>
#include <string>

#include "stream/gzip_stream.h"
#include "stream/stdio_stream.h"
#include "test_files.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::sample_bytes;
using test_files::write;

namespace {

// Exercises the buffered stdio stream and the two gzip streams by writing, seeking, closing and
// reopening files under relative names in the scratch fixture. What reached the disk is checked
// from outside the stream: plain files through read, compressed ones through gunzip. A test closes
// its stream before it inspects the file, because written bytes can sit in a buffer until then.
// Return values differ between the back-ends, so the exact numbers are part of what is tested.
class BufferedStreamTest : public test_files::ScratchTest {};

// Inflates a gzip file written by a stream.
std::string gunzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    std::string out;
    char chunk[4096];
    int count;
    // gzread gives 0 at the end and -1 on an error, so both stop the loop. A damaged file
    // therefore yields a shorter string, which the caller's comparison catches.
    while (file != nullptr && (count = gzread(file, chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<size_t>(count));
    if (file != nullptr) gzclose(file);
    return out;
}

TEST_F(BufferedStreamTest, StdioModesSeekAndSize) {
    StdioFileStream stream;
    ASSERT_EQ(stream.Open("new.bin", STREAM_MODE_WRITE), 1) << "mode 3 creates";
    EXPECT_EQ(stream.Write("0123456789", 10), 10);
    EXPECT_EQ(stream.Size(), 0) << "still in the buffer";
    EXPECT_EQ(stream.Flush(), 1);
    EXPECT_EQ(stream.Size(), 10);
    EXPECT_EQ(stream.Seek(4, SEEK_ORIGIN_START), 0) << "success, not the position";
    EXPECT_EQ(stream.Tell(), 4);
    // The three characters "x-7" replace "456" at positions 4 to 6, and the old "789" behind them
    // stays.
    EXPECT_EQ(stream.Printf("%s-%d", "x", 7), 3);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(read("new.bin"), "0123x-7789");

    ASSERT_EQ(stream.Open("new.bin", STREAM_MODE_WRITE), 1);
    stream.Close();
    EXPECT_EQ(read("new.bin"), "") << "mode 3 truncates";
    EXPECT_EQ(stream.Open("missing.bin", STREAM_MODE_READ), 0);
    // The failed Open left the stream closed. Printf returns 0 here, whereas the native stream
    // still returns the text length when closed.
    EXPECT_EQ(stream.Printf("%s", "closed"), 0);
}

TEST_F(BufferedStreamTest, StdioReadLineTrimsTheLineEnd) {
    write("lines.txt", "abc\ndef\n\n0123456789\nlast");
    StdioFileStream stream;
    ASSERT_EQ(stream.Open("lines.txt", STREAM_MODE_READ), 1);
    char buffer[100];
    const char* expected[] = {"abc", "def", ""};
    for (const char* line : expected) {
        // Success is 0 here, not the line's length, so an empty line is told from the end of the
        // file only by the -1 that the end gives.
        ASSERT_EQ(stream.ReadLine(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, line);
    }
    // A size of 5 leaves room for four characters and the terminator, so the ten digits arrive as
    // 4, 4 and 2. The last piece also consumes the line end, or an empty line would follow it.
    const char* pieces[] = {"0123", "4567", "89"};
    for (const char* piece : pieces) {
        ASSERT_EQ(stream.ReadLine(buffer, 5), 0);
        EXPECT_STREQ(buffer, piece);
    }
    // One byte holds just the terminator: the call succeeds with an empty string and consumes
    // nothing, as "last" is still there for the next call.
    ASSERT_EQ(stream.ReadLine(buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    ASSERT_EQ(stream.ReadLine(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "last");
    EXPECT_EQ(stream.ReadLine(buffer, sizeof buffer), -1);
}

TEST_F(BufferedStreamTest, GzipFileStreamReadsAndWrites) {
    const std::string content = sample_bytes(5000);
    GzipFileStream stream;
    ASSERT_EQ(stream.Open("out.gz", STREAM_MODE_CREATE), 1);
    EXPECT_EQ(stream.Write(content.data(), 5000), 5000);
    // Zero bytes are asked for, so the null buffer plays no part and the -1 comes from the mode
    // alone.
    EXPECT_EQ(stream.Read(nullptr, 0), -1) << "a file open for writing cannot be read";
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(gunzip("out.gz"), content);

    ASSERT_EQ(stream.Open("out.gz", STREAM_MODE_READ), 1);
    char buffer[100];
    EXPECT_EQ(stream.Read(buffer, 100), 100);
    EXPECT_EQ(std::string(buffer, 100), content.substr(0, 100));
    EXPECT_EQ(stream.Tell(), 100);
    // The uncompressed length is not available while reading: Size gives 0 although the content
    // has 5000 bytes, and zlib's gzseek does not support seeking from the end.
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Seek(0, SEEK_ORIGIN_END), -1);
    // Seek returns the new position here, unlike the stdio stream, which returns 0 for success.
    EXPECT_EQ(stream.Seek(1000, SEEK_ORIGIN_START), 1000);
    EXPECT_LT(stream.Write("x", 1), 0);
    EXPECT_EQ(stream.Flush(), 0);
    EXPECT_EQ(stream.Open("out.gz", STREAM_MODE_WRITE), 0) << "no mode text for mode 3";
    EXPECT_EQ(stream.Open((std::string(256, 'n') + ".gz").c_str(), STREAM_MODE_CREATE), 0);
}

TEST_F(BufferedStreamTest, GzipBufferStreamGrowthAndGaps) {
    GzipBufferStream stream;
    EXPECT_EQ(stream.Close(), Z_STREAM_ERROR) << "never opened";
    ASSERT_EQ(stream.Open("five.gz", STREAM_MODE_CREATE), 1);
    EXPECT_EQ(stream.Write("12345", 5), 5);
    // 8197 is the 5 bytes written plus 8192 spare.
    EXPECT_EQ(stream.capacity(), 8197);
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Tell(), 5);
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_EQ(stream.ReadLine(buffer, 8), -1);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(gunzip("five.gz"), "12345");

    GzipBufferStream big;
    ASSERT_EQ(big.Open("big.gz", STREAM_MODE_CREATE), 1);
    const std::string content = sample_bytes(20000);
    EXPECT_EQ(big.Write(content.data(), 20000), 20000);
    // 30000 is the 20000 bytes written plus half as much again, so larger contents get more spare
    // room than the 8192 seen above.
    EXPECT_EQ(big.capacity(), 30000);

    // The buffer cannot grow past 2 GiB: the write and the seek are refused, the data kept.
    EXPECT_EQ(big.Write(content.data(), INT_MAX - 100), 0);
    // The refused write names INT_MAX - 100 bytes while content holds 20000, so the refusal has to
    // come before any copying, or the source would be read far past its end.
    EXPECT_EQ(big.Seek(INT_MAX, SEEK_ORIGIN_START), -1);
    EXPECT_EQ(big.Tell(), 20000);
    big.Close();
    EXPECT_EQ(gunzip("big.gz"), content);

    GzipBufferStream gap;
    ASSERT_EQ(gap.Open("gap.gz", STREAM_MODE_CREATE), 1);
    // Seeking past the end extends the data at once, filling the gap with NUL bytes. Moving back
    // to 0 does not shrink it, so Close still writes all ten.
    EXPECT_EQ(gap.Seek(10, SEEK_ORIGIN_START), 10);
    EXPECT_EQ(gap.Size(), 10);
    EXPECT_EQ(gap.Seek(-5, SEEK_ORIGIN_START), 0) << "a negative target moves to 0";
    gap.Close();
    EXPECT_EQ(gunzip("gap.gz"), std::string(10, '\0'));
}

TEST_F(BufferedStreamTest, GzipBufferStreamWritesEverythingOnClose) {
    GzipBufferStream stream;
    const std::string content = sample_bytes(100);
    ASSERT_EQ(stream.Open("all.gz", STREAM_MODE_CREATE), 1);
    stream.Write(content.data(), 100);
    // The five letters replace bytes 10 to 14 and leave the position at 15. Close must write up to
    // the size of 100, not up to the position.
    EXPECT_EQ(stream.Seek(10, SEEK_ORIGIN_START), 10);
    stream.Write("ABCDE", 5);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(gunzip("all.gz"), content.substr(0, 10) + "ABCDE" + content.substr(15))
        << "bytes after the position are kept";
}

TEST_F(BufferedStreamTest, GzipFileSystems) {
    for (FileSystem* file_system : {gzip_file_system(), gzip_buffer_file_system()}) {
        EXPECT_EQ(file_system->CreateFinder(), nullptr);
        std::unique_ptr<Stream> stream(file_system->CreateStream());
        EXPECT_NE(stream, nullptr);
        EXPECT_EQ(file_system->MakeDirectory(std::string(300, 'd').c_str()), 0);
    }
    // MakeDirectory reports success as any nonzero value and failure as 0.
    EXPECT_NE(gzip_file_system()->MakeDirectory("made"), 0);
    EXPECT_TRUE(fs::is_directory("made"));
}

}  // namespace
