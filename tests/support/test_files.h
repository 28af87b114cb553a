// Files and folders for tests: a fresh scratch folder per test, made current while it runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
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
// Makes a file of `size` zero bytes (and its folders) that takes no room: a sparse file.
void write_sparse(const std::filesystem::path& path, uint64_t size);
// A fresh folder for files of gigabytes, removed with everything in it when the object goes: on
// tmpfs (/dev/shm) where there is one, so that reading them touches no disk, else in the current
// folder.
class LargeFileFolder {
  public:
    LargeFileFolder();
    ~LargeFileFolder();
    LargeFileFolder(const LargeFileFolder&) = delete;
    LargeFileFolder& operator=(const LargeFileFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};
// False only where the OS under the test ignores the read-only attribute: wine running as root
// does (real Windows does not, nor the POSIX layer); checks of it are skipped there. Name the tests
// that use it "...ReadOnly...": a root run under wine repeats those as an ordinary user.
bool read_only_is_enforced();
// Makes a file read-only (the Windows attribute; no write bits on Linux) or writable again.
void set_read_only(const std::filesystem::path& path, bool read_only);

// True when the test program runs as a Windows program under wine.
bool runs_under_wine();
// Makes `link` a symbolic link to `target` (a folder link when `to_folder`); false where the OS
// does not give one to the test program (wine does not).
bool make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link,
                        bool to_folder);
// Makes a named pipe (with the shell's mkfifo); false where there is none (under wine).
bool make_named_pipe(const std::filesystem::path& path);
// Everything below `root`, by path relative to it ("/" between names): a file's bytes, "/" for a
// folder, "-> target" for a symbolic link (never followed). Comparing two of these shows every
// entry made, lost, renamed or changed.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& root);

// A tmpfs mounted on a folder for the life of the object, for a disk that really runs short of
// bytes or of file entries. Mounting takes root on Linux; the Windows program under wine has none.
class SmallDisk {
  public:
    // Mounts with `options` ("size=..,nr_inodes=..") on `folder`, made when missing.
    SmallDisk(const std::filesystem::path& folder, const std::string& options);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Mounts it again with other options, what it holds kept; false when refused.
    bool change(const std::string& options);

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

// An ext4 file system of `size` bytes made by mkfs.ext4 with `options` ("-O bigalloc -C 65536")
// in an image file beside `folder`, loop-mounted on it for the life of the object: a disk whose
// allocation differs from what statvfs reports. Root only, on Linux.
class Ext4ImageDisk {
  public:
    Ext4ImageDisk(const std::filesystem::path& folder, uint64_t size, const std::string& options);
    ~Ext4ImageDisk();
    Ext4ImageDisk(const Ext4ImageDisk&) = delete;
    Ext4ImageDisk& operator=(const Ext4ImageDisk&) = delete;

    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path image_;
    bool mounted_ = false;
};

// Runs each test in its own empty folder below the test program's folder and returns to it after.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The folder the test program started in.
    const std::filesystem::path& home() const { return home_; }

  private:
    std::filesystem::path home_;
    std::filesystem::path scratch_;
};

}  // namespace test_files
