// The progress line: nothing before the moment has passed or when not on a terminal, then one
// line redrawn in place, never a line feed, erased when done.
#include "kwv_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string contents(std::FILE* file) {
    // The flush must come before reading from a stream just written. Reading to the end then
    // leaves the position there, so later progress output is appended.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(ProgressTest, OneLineRedrawnInPlaceOnceTheMomentHasPassed) {
    double now = 0;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        // The clock is a function returning "now", so the test sets the time instead of waiting.
        Progress progress(3000000, true, out, [&] { return now; });
        now = 0.1;
        progress.advance(1000000);
        EXPECT_EQ(contents(out), "") << "not before the moment";
        now = 0.6;
        progress.advance(500000);
        EXPECT_EQ(contents(out), "\r1.5 MB of 3.0 MB (50%)");
        now = 0.65;
        progress.advance(500000);
        // Just 0.05 seconds after the last drawing; the bytes are counted and appear in the next
        // one.
        EXPECT_EQ(contents(out), "\r1.5 MB of 3.0 MB (50%)") << "not redrawn at once";
        now = 0.8;
        progress.advance(1000000);
        EXPECT_EQ(contents(out), "\r1.5 MB of 3.0 MB (50%)\r3.0 MB of 3.0 MB (100%)");
    }
    // Progress has been destroyed here, which erases the line. The last line drawn is 23
    // characters long and is covered with blanks.
    const std::string all = contents(out);
    EXPECT_EQ(all.substr(all.rfind("(100%)") + 6), "\r                       \r")
        << "erased at the end";
    EXPECT_EQ(all.find('\n'), std::string::npos);
    std::fclose(out);
}

TEST(ProgressTest, NothingWhenNotShown) {
    double now = 0;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        Progress progress(100, false, out, [&] { return now; });
        now = 5;
        progress.advance(100);
        // Clearing a line that was never drawn must write nothing either.
        progress.clear();
    }
    EXPECT_EQ(contents(out), "");
    std::fclose(out);
}

}  // namespace
