// The codec against xdelta3, run as a program: our deltas decoded by `xdelta3 -d` (with and without
// an output name), and xdelta3's deltas (`-e -S none`, with and without its window checksums)
// decoded here; a delta with xdelta3's default secondary compressor is refused by name. Skipped
// where xdelta3 cannot be run (not on PATH, or a Windows test program under wine).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "delta_test_support.h"
#include "test_files.h"

namespace {

using namespace delta_test;

// Files and commands use relative names, so the tests rely on the scratch folder being the current
// one.
class Xdelta3 : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        // The base set-up must come first, since this override replaces it. GTEST_SKIP returns
        // from SetUp, and the test's body is then not run.
        ScratchTest::SetUp();
        if (test_files::runs_under_wine())
            GTEST_SKIP() << "xdelta3 is a Linux program: the Windows test program does not run it";
        if (std::system("xdelta3 -V >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdelta3 is not on PATH: the rows against it are skipped";
    }
    // True only when the command exits with 0. Its error output replaces that of the command
    // before, so a failure message must read xdelta3.err before the next run.
    static bool run(const std::string& command) {
        return std::system((command + " 2>xdelta3.err").c_str()) == 0;
    }
};

struct Sample {
    const char* name;
    std::string source, target;
};

// SecondaryCompressionIsRefused picks its sample by index, so the order of the list matters.
std::vector<Sample> samples() {
    const std::string random = random_bytes(3 << 20, 21);
    std::string edited = random;
    // The replacement is exactly 20 bytes long, so these edits leave every later byte in place;
    // the insertion after the loop is what shifts the rest. The target becomes 3195728 bytes,
    // which needs four windows of 1 << 20.
    for (size_t at = 1000; at + 100 < edited.size(); at += 77777)
        edited.replace(at, 20, "twenty bytes changed");
    edited.insert(123456, random_bytes(50000, 22));
    const std::string text = test_files::sample_bytes(200000, 23);
    std::string repeated;
    // 300 times 700 bytes make 210000. With the empty source it is paired with, copies can come
    // only from the target itself.
    for (int i = 0; i < 300; ++i) repeated += text.substr(0, 700);
    return {
        {"random data with edits", random, edited},
        {"text moved about", text, text.substr(100000) + text.substr(0, 100000)},
        {"empty source", "", repeated},
        {"empty target", text, ""},
    };
}

// Also without an output name: xdelta3 then takes one from the header's application data, up to
// its first "/", and our record of the target holds none, so it writes to standard output.
TEST_F(Xdelta3, DecodesOurDeltas) {
    for (const Sample& sample : samples())
        for (const bool checksum : {false, true}) {
            test_files::write("old", sample.source);
            test_files::write("new.delta",
                              encode(sample.source, sample.target, {1 << 20, checksum}));
            std::remove("out");
            ASSERT_TRUE(run("xdelta3 -d -f -s old new.delta out"))
                << sample.name << ": " << test_files::read("xdelta3.err");
            EXPECT_TRUE(test_files::read("out") == sample.target) << sample.name;
            std::remove("out");
            ASSERT_TRUE(run("xdelta3 -d -f -s old new.delta >stdout"))
                << sample.name << ": " << test_files::read("xdelta3.err");
            EXPECT_TRUE(test_files::read("stdout") == sample.target) << sample.name;
            std::vector<std::string> names;
            for (const auto& entry : test_files::folder_contents(".")) names.push_back(entry.first);
            EXPECT_EQ(names,
                      (std::vector<std::string>{"new.delta", "old", "stdout", "xdelta3.err"}))
                << sample.name << ": xdelta3 wrote a file of its own";
        }
}

TEST_F(Xdelta3, ItsDeltasDecodeHere) {
    for (const Sample& sample : samples())
        for (const char* options : {"-S none", "-S none -n"}) {
            test_files::write("old", sample.source);
            test_files::write("new", sample.target);
            ASSERT_TRUE(run(std::string("xdelta3 -e -f ") + options + " -s old new new.delta"))
                << sample.name << ": " << test_files::read("xdelta3.err");
            const Decoded decoded = decode(sample.source, test_files::read("new.delta"));
            ASSERT_TRUE(decoded.status.ok())
                << sample.name << " (" << options << "): " << decoded.status.message();
            EXPECT_TRUE(decoded.target == sample.target) << sample.name << " (" << options << ")";
            EXPECT_FALSE(decoded.summary.recorded) << sample.name << ": xdelta3 records no target";
            // Without -n xdelta3 writes a checksum in every window.
            if (std::string(options) == "-S none" && !sample.target.empty()) {
                EXPECT_EQ(decoded.summary.checksums, decoded.summary.windows) << sample.name;
            }
        }
}

TEST_F(Xdelta3, SecondaryCompressionIsRefused) {
    const Sample sample = samples()[1];
    test_files::write("old", sample.source);
    test_files::write("new", sample.target);
    // The empty string leaves xdelta3 at its default, and the second row names a compressor
    // outright. Both must be refused with the same words and no target bytes.
    for (const char* options : {"", "-S djw"}) {
        ASSERT_TRUE(run(std::string("xdelta3 -e -f ") + options + " -s old new new.delta"));
        const Decoded decoded = decode(sample.source, test_files::read("new.delta"));
        EXPECT_NE(decoded.status.message().find("secondary compressor"), std::string::npos)
            << "xdelta3 " << options << ": " << decoded.status.message();
        EXPECT_EQ(decoded.target, "");
    }
}

}  // namespace
