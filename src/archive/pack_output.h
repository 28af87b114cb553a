// The archive file a pack writes. It is built in a temporary file beside the archive and takes the
// archive's place only in commit(), so a pack that fails leaves the old archive (or its absence)
// exactly as it was, and no temporary file behind. The temporary file has a short name of its own
// ("~kwv<n>.tmp" in the archive's folder), so every archive name the file system takes works.
//
// Or it appends to an existing archive in place, through a handle its caller opened for reading
// and writing: every write lands past the file's old end, and a write below that end (the header's
// data_length) waits for commit(), which flushes everything appended first. That write is then the
// one that makes the appended tables the archive's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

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
    // Starts appending to the file open for writing in `handle` (the caller's; never closed
    // here), whose length is `end`. Writes go to the file through the platform layer, a buffer at
    // a time, each one seen by its fault seam.
    void append_in_place(os::FileHandle handle, uint32_t end);
    // Appends `length` bytes. False on a short write, and when the archive would reach 2 GiB
    // (positions are signed 32-bit); too_large() tells which.
    bool write(const void* data, uint32_t length);
    // Overwrites 4 bytes at `position` (little-endian) and returns to the end. In place, below
    // where appending began: kept for commit().
    bool write_u32_at(uint32_t position, uint32_t value);
    // Flushes and closes the temporary file and puts it in the archive's place. In place: writes
    // and flushes what is appended, then writes and flushes what waits below the old end.
    bool commit();
    // Closes and deletes the temporary file; harmless when nothing is open. In place: drops what
    // waits unwritten (bytes already written past the old end stay, for the caller to cut).
    void abandon();

    uint32_t position() const { return position_; }
    bool too_large() const { return too_large_; }
    // The temporary file's name without its folder ("" when none is open): a folder walk that
    // passes through the archive's own folder leaves it out.
    const char* temporary_name() const;

  private:
    // In place: the buffer's bytes to the file, at the position they belong at.
    bool write_buffer();

    std::FILE* file_ = nullptr;
    os::FileHandle in_place_ = os::INVALID_FILE_HANDLE;
    uint32_t in_place_end_ = 0;          // where appending began
    std::vector<unsigned char> buffer_;  // in place: bytes not yet written, up to position_
    std::vector<std::pair<uint32_t, uint32_t>> waiting_;  // in place: (position, value) for commit
    std::string archive_path_;
    std::string temporary_path_;
    uint32_t position_ = 0;
    bool too_large_ = false;
};
