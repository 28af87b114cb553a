/*
 * Prepares the files and folders that tests work on and clears them away afterwards. The free
 * functions write, read and list files and probe what the platform allows, while the classes tie a
 * folder, a mounted disk or the current folder to the life of an object or a test. The disk
 * classes build shell commands and keep the outcome in a flag, so a test has to ask whether the
 * mount worked before relying on it.
 */
#include "test_files.h"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace test_files {

void write(const fs::path& path, const std::string& bytes) {
    // A bare file name has an empty parent path, and there is then no folder to make.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The assertion returns from this helper alone; the calling test runs on, marked as failed.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An ASSERT needs a function returning void, so this one records the failure and returns an
    // empty string.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string sample_bytes(size_t length, uint32_t seed) {
    static const char words[] = "lorem ipsum dolor sit amet kellmarsh front map tile sprite ";
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        // The top four bits decide: values 0 to 2 of 16 give a raw byte, the rest a letter from
        // the word list, whose terminator is left out. The state does not depend on the length, so
        // a shorter sample is the start of a longer one with the same seed.
        state = state * 1103515245u + 12345u;
        bytes[i] = (state >> 28) < 3 ? static_cast<char>(state >> 16)
                                     : words[(i + (state >> 24)) % (sizeof words - 1)];
    }
    return bytes;
}

std::string gzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound covers the worst case, so a single deflate call with Z_FINISH can end the stream.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void write_sparse(const fs::path& path, uint64_t size) {
    // Emptied first, so that growing it yields zeros and no old content.
    write(path, "");
    fs::resize_file(path, size);
}

LargeFileFolder::LargeFileFolder() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::current_path();
    std::random_device random;
    do {
        path_ = base / ("kwv-large-" + std::to_string(random()));
    } while (!fs::create_directory(path_));
}

LargeFileFolder::~LargeFileFolder() {
    std::error_code ignored;
    // The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

void set_read_only(const fs::path& path, bool read_only) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    read_only ? fs::perm_options::remove : fs::perm_options::add);
}

bool runs_under_wine() {
    return std::getenv("WINEPREFIX") != nullptr;
}

bool make_symbolic_link(const fs::path& target, const fs::path& link, bool to_folder) {
    std::error_code error;
    if (to_folder) {
        fs::create_directory_symlink(target, link, error);
    } else {
        fs::create_symlink(target, link, error);
    }
    return !error;
}

bool make_named_pipe(const fs::path& path) {
    if (runs_under_wine()) return false;
    return std::system(("mkfifo '" + path.string() + "'").c_str()) == 0;
}

std::map<std::string, std::string> folder_contents(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        // Links and other entries that are no file are shown, never followed or read.
        if (entry.is_symlink()) {
            // Links are tested first because is_directory and is_regular_file look at the target.
            contents[name] = "-> " + fs::read_symlink(entry.path()).generic_string();
        } else if (entry.is_directory()) {
            contents[name] = "/";
        } else {
            contents[name] = entry.is_regular_file() ? read(entry.path()) : "(no file)";
        }
    }
    return contents;
}

bool read_only_is_enforced() {
    if (!runs_under_wine()) return true;
    const fs::path probe = fs::temp_directory_path() / "kwv-read-only-probe";
    write(probe, "probe");
    set_read_only(probe, true);
    // Append mode leaves the content alone, and the temporary stream is closed before the file is
    // removed.
    bool enforced = !std::ofstream(probe, std::ios::binary | std::ios::app).is_open();
    set_read_only(probe, false);
    fs::remove(probe);
    return enforced;
}

// The absolute path still names the same folder if the current one changes before the unmount.
SmallDisk::SmallDisk(const fs::path& folder, const std::string& options)
    : folder_(fs::absolute(folder)) {
    fs::create_directories(folder_);
    if (runs_under_wine()) return;
    mounted_ = std::system(("mount -t tmpfs -o " + options + " tmpfs '" + folder_.string() +
                            "' 2>/dev/null")
                               .c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_) std::system(("umount '" + folder_.string() + "'").c_str());
}

bool SmallDisk::change(const std::string& options) {
    return mounted_ &&
           std::system(("mount -o remount," + options + " '" + folder_.string() + "'").c_str()) ==
               0;
}

// For a folder "disk" the image is "disk.img", outside the mount that would hide it.
Ext4ImageDisk::Ext4ImageDisk(const fs::path& folder, uint64_t size, const std::string& options)
    : folder_(fs::absolute(folder)), image_(folder_.string() + ".img") {
    fs::create_directories(folder_);
    if (runs_under_wine()) return;
    // resize_file needs a file that exists.
    std::ofstream(image_, std::ios::binary | std::ios::trunc).close();
    std::error_code error;
    fs::resize_file(image_, size, error);  // sparse: mkfs writes only its tables
    if (error) return;
    mounted_ = std::system(("mkfs.ext4 -q -F " + options + " '" + image_.string() +
                            "' >/dev/null 2>&1 && mount -o loop '" + image_.string() + "' '" +
                            folder_.string() + "' 2>/dev/null")
                               .c_str()) == 0;
}

Ext4ImageDisk::~Ext4ImageDisk() {
    // The loop device goes with the mount: mount sets it to clear itself.
    if (mounted_) std::system(("umount '" + folder_.string() + "'").c_str());
    std::error_code ignored;
    fs::remove(image_, ignored);
}

void ScratchTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would make nested folders.
    for (char& c : name)
        if (c == '/') c = '_';
    home_ = fs::current_path();
    scratch_ = home_ / "scratch" / name;
    std::error_code ignored;
    // Clears what an earlier failed run left, since TearDown keeps the folder of a failed test.
    fs::remove_all(scratch_, ignored);
    fs::create_directories(scratch_);
    fs::current_path(scratch_);
}

void ScratchTest::TearDown() {
    // Leaves the folder before removing it; the next test also takes its home from here.
    fs::current_path(home_);
    if (!HasFailure()) {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
}

}  // namespace test_files
