// Files and folders for tests: a fresh scratch folder per test, made current while it runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace test_files {

// Creates the file (and its folders) with exactly these bytes.
void write(const std::filesystem::path& path, const std::string& bytes);
// The whole file; fails the test when it cannot be read.
std::string read(const std::filesystem::path& path);
// `length` bytes of text-like data that compresses a little, different for each seed.
std::string sample_bytes(size_t length, uint32_t seed = 1);
// `data` as one gzip member.
std::string gzip(const std::string& data);
// False only where the OS under the test ignores the read-only attribute: wine running as root
// does (real Windows does not, nor the POSIX layer); checks of it are skipped there. Name the tests
// that use it "...ReadOnly...": a root run under wine repeats those as an ordinary user.
bool read_only_is_enforced();
// Makes a file read-only (the Windows attribute; no write bits on Linux) or writable again.
void set_read_only(const std::filesystem::path& path, bool read_only);

// Runs each test in its own empty folder below the test program's folder and returns to it after.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    std::filesystem::path home_;
    std::filesystem::path scratch_;
};

}  // namespace test_files
