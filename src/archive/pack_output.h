// The archive file a pack writes. It is built in a temporary file beside the archive and takes the
// archive's place only in commit(), so a pack that fails leaves the old archive (or its absence)
// exactly as it was, and no temporary file behind. The temporary file has a short name of its own
// ("~kwv<n>.tmp" in the archive's folder), so every archive name the file system takes works.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

// Offsets are signed 32-bit numbers for every reader: a file written here ends below 2 GiB.
inline constexpr uint32_t ARCHIVE_OUTPUT_SIZE_LIMIT = 0x7FFFFFFF;

// Creates a fresh, empty temporary file ("~kwv<n>.tmp") in the folder of `beside_path` and returns
// its path; empty when none can be created. The caller deletes it.
std::string claim_temporary_file(const char* beside_path);

// A file deleted when this goes out of scope: one claimed with claim_temporary_file, or a name a
// tool is to write. Nothing happens for an empty path or a file that was never made.
struct TemporaryFile {
    explicit TemporaryFile(std::string file_path = {}) : path(std::move(file_path)) {}
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    std::string path;
};

class ArchiveOutput {
  public:
    ArchiveOutput() = default;
    ~ArchiveOutput() { abandon(); }
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // Starts a new temporary file for `archive_path`; false when it cannot be created, or when an
    // existing archive could not be replaced (a folder, a read-only file, a file in use), so that
    // such a target is refused before any work is done.
    bool create(const char* archive_path);
    // Appends `length` bytes. False on a short write, and when the archive would reach 2 GiB
    // (positions are signed 32-bit); too_large() tells which.
    bool write(const void* data, uint32_t length);
    // Overwrites 4 bytes at `position` (little-endian) and returns to the end.
    bool write_u32_at(uint32_t position, uint32_t value);
    // Flushes and closes the temporary file and puts it in the archive's place.
    bool commit();
    // Closes and deletes the temporary file; harmless when nothing is open.
    void abandon();

    uint32_t position() const { return position_; }
    bool too_large() const { return too_large_; }
    // The temporary file's name without its folder ("" when none is open): a folder walk that
    // passes through the archive's own folder leaves it out.
    const char* temporary_name() const;

  private:
    std::FILE* file_ = nullptr;
    std::string archive_path_;
    std::string temporary_path_;
    uint32_t position_ = 0;
    bool too_large_ = false;
};
