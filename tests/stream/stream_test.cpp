// The shared parts of every stream: closed-state values, the make-folder retry, the default
// ReadLine and Printf, utf8_to_ansi.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stream/gzip_stream.h"
#include "stream/native_stream.h"
#include "stream/stdio_stream.h"
#include "test_files.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

class StreamTest : public test_files::ScratchTest {};

struct BackEnd {
    const char* name;
    FileSystem* (*file_system)();
    int closed_close;  // Close with nothing open
};

const BackEnd BACK_ENDS[] = {{"native", native_file_system, 0},
                             {"stdio", stdio_file_system, 0},
                             {"gzip", gzip_file_system, 0},
                             {"gzip buffer", gzip_buffer_file_system, Z_STREAM_ERROR}};

TEST_F(StreamTest, EveryBackEndGivesTheClosedStateValues) {
    for (const BackEnd& back_end : BACK_ENDS) {
        SCOPED_TRACE(back_end.name);
        FileSystem* file_system = back_end.file_system();
        std::unique_ptr<Stream> stream(file_system->CreateStream());
        ASSERT_NE(stream, nullptr);
        char buffer[16] = "untouched";
        EXPECT_EQ(stream->IsOpen(), 0);
        EXPECT_EQ(stream->Read(buffer, 8), 0);
        EXPECT_EQ(stream->ReadWithBase(buffer, 8, 100), 0);
        EXPECT_EQ(stream->Write("abc", 3), 0);
        EXPECT_EQ(stream->Flush(), -1);
        EXPECT_EQ(stream->Seek(0, SEEK_ORIGIN_START), -1);
        EXPECT_EQ(stream->Tell(), -1);
        EXPECT_EQ(stream->Size(), -1);
        EXPECT_EQ(stream->ReadLine(buffer, sizeof buffer), -1);
        EXPECT_EQ(stream->Close(), back_end.closed_close);
        EXPECT_EQ(stream->GetFileSystem(), file_system);
        // A mode beyond the four is refused.
        EXPECT_EQ(stream->Open("any.bin", 4), 0);
        EXPECT_EQ(stream->Open("any.bin", 4 | STREAM_MODE_MAKE_FOLDER), 0);
        EXPECT_FALSE(fs::exists("any.bin"));
    }
}

TEST_F(StreamTest, MakeFolderRetryCreatesOneLevelOnly) {
    for (const BackEnd& back_end : BACK_ENDS) {
        SCOPED_TRACE(back_end.name);
        const std::string top = std::string("top-") + back_end.name;
        std::unique_ptr<Stream> stream(back_end.file_system()->CreateStream());
        // Grandparent missing: no folder is made.
        EXPECT_EQ(stream->Open((top + "\\lower\\file.bin").c_str(),
                               STREAM_MODE_CREATE | STREAM_MODE_MAKE_FOLDER),
                  0);
        EXPECT_FALSE(fs::exists(top));
        // Without the flag, no retry.
        fs::create_directory(top);
        EXPECT_EQ(stream->Open((top + "\\lower\\file.bin").c_str(), STREAM_MODE_CREATE), 0);
        EXPECT_FALSE(fs::exists(top + "/lower"));
        // Parent missing, grandparent present: the parent is made and the file created.
        EXPECT_EQ(stream->Open((top + "\\lower\\file.bin").c_str(),
                               STREAM_MODE_CREATE | STREAM_MODE_MAKE_FOLDER),
                  1);
        stream->Close();
        EXPECT_TRUE(fs::is_regular_file(top + "/lower/file.bin"));
    }
}

// The default ReadLine, exercised on native files.
struct LineCase {
    const char* name;
    std::string bytes;
    int length;                      // buffer size
    std::vector<std::string> lines;  // then -1
};

class DefaultReadLineTest : public StreamTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(DefaultReadLineTest, ReadsLinesAndConsumesTheirEnds) {
    const LineCase& c = GetParam();
    write("lines.txt", c.bytes);
    NativeFileStream stream;
    ASSERT_EQ(stream.Open("lines.txt", STREAM_MODE_READ), 1);
    std::vector<char> buffer(static_cast<size_t>(std::max(c.length, 1)));
    for (const std::string& line : c.lines) {
        ASSERT_EQ(stream.ReadLine(buffer.data(), c.length), static_cast<int>(line.size()));
        EXPECT_EQ(std::string(buffer.data()), line);
    }
    EXPECT_EQ(stream.ReadLine(buffer.data(), c.length), -1);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, DefaultReadLineTest,
    ::testing::Values(LineCase{"CrLf", "abc\r\ndef", 100, {"abc", "def"}},
                      LineCase{"LfCr", "abc\n\rdef\n", 100, {"abc", "def"}},
                      LineCase{"CrCr", "a\r\rb", 100, {"a", "", "b"}},
                      LineCase{"LfLf", "a\n\nb", 100, {"a", "", "b"}},
                      LineCase{"LongerThanTheBuffer", "0123456789", 5, {"0123", "4567", "89"}},
                      LineCase{"LengthOneReadsNothing", "abc", 1, {}},
                      LineCase{"EmptyFile", "", 100, {}},
                      // The pair split by the end of one read: its partner is looked up.
                      LineCase{"PairSplitByTheBuffer", "abc\r\ndef", 5, {"abc", "def"}},
                      LineCase{"SingleEndAtTheBuffersEnd", "abc\rdef", 5, {"abc", "def"}}),
    [](const auto& test) { return test.param.name; });

TEST_F(StreamTest, ReadLineLeavesThePositionBehindTheLineEnd) {
    write("lines.txt", "abc\r\ndef");
    NativeFileStream stream;
    ASSERT_EQ(stream.Open("lines.txt", STREAM_MODE_READ), 1);
    char buffer[100];
    EXPECT_EQ(stream.ReadLine(buffer, sizeof buffer), 3);
    EXPECT_EQ(stream.Tell(), 5);
}

TEST_F(StreamTest, PrintfIsNeverCut) {
    NativeFileStream stream;
    ASSERT_EQ(stream.Open("printf.txt", STREAM_MODE_CREATE), 1);
    const std::string long_text(2000, 'x');
    EXPECT_EQ(stream.Printf("%d:%s:%s", 42, long_text.c_str(), "end"), 2007);
    EXPECT_EQ(stream.Printf("%s", ""), 0);
    stream.Close();
    EXPECT_EQ(read("printf.txt"), "42:" + long_text + ":end");
    // Closed: nothing written, the length still returned.
    EXPECT_EQ(stream.Printf("%s", "abc"), 3);
}

struct ConversionCase {
    const char* name;
    std::string source;
    std::vector<std::string> expected;  // any of these, NUL included (code pages differ)
};

class Utf8ToAnsiTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8ToAnsiTest, ConvertsToTheCodePage) {
    const ConversionCase& c = GetParam();
    char destination[256];
    std::memset(destination, 'Z', sizeof destination);
    int written = utf8_to_ansi(destination, sizeof destination, c.source.c_str(), -1);
    std::string result(destination, static_cast<size_t>(std::max(written, 0)));
    EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), result), c.expected.end())
        << "got " << ::testing::PrintToString(result);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ToAnsiTest,
    ::testing::Values(
        ConversionCase{"Ascii", "maps\\campaign", {std::string("maps\\campaign", 14)}},
        // Windows-1252 on every platform: U+00E9 is 0xE9, the euro sign 0x80, and a character
        // outside the code page the default character.
        ConversionCase{"TwoByteSequence", "caf\xC3\xA9", {std::string("caf\xE9", 5)}},
        ConversionCase{"ThreeByteSequence", "\xE2\x82\xAC", {std::string("\x80", 2)}},
        ConversionCase{"OutsideTheCodePage", "\xE6\x97\xA5", {std::string("?", 2)}},
        // A lone surrogate maps to no code page: the default character.
        ConversionCase{"Unmappable", "a\xED\xA0\x80z", {std::string("a?z", 4)}},
        // A stray continuation byte ends NUL-terminated text.
        ConversionCase{"StrayContinuation", "ab\x80zz", {std::string("ab", 3)}},
        // A sequence cut short by the terminator ends the text without reading past it.
        ConversionCase{"CutShort", "ab\xE2\x82", {std::string("ab", 3)}}),
    [](const auto& test) { return test.param.name; });

TEST(Utf8ToAnsi, LengthsAndSizes) {
    char destination[8];
    EXPECT_EQ(utf8_to_ansi(destination, sizeof destination, "abc", 0), 0);
    EXPECT_EQ(utf8_to_ansi(nullptr, 0, "abc", -1), 4) << "bytes needed, terminator included";
    EXPECT_EQ(utf8_to_ansi(destination, sizeof destination, "abcdef", 3), 3);
    EXPECT_EQ(std::string(destination, 3), "abc");
    // A source longer than the destination is cut at its size, without terminator.
    EXPECT_EQ(utf8_to_ansi(destination, 4, "abcdefgh", -1), 4);
    EXPECT_EQ(std::string(destination, 4), "abcd");
    // A sequence cut by the stated length is not read past.
    EXPECT_EQ(utf8_to_ansi(destination, sizeof destination, "a\xC3", 2), 1);
    EXPECT_EQ(utf8_to_ansi(destination, -1, "abc", -1), 0) << "a negative size is a failure";
}

}  // namespace
