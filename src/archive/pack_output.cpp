/*
 * Sends archive bytes one of two ways, by which of file_ and in_place_ is set: through a stdio
 * stream to a claimed temporary file, or through buffer_ to the caller's handle. create or
 * append_in_place comes first, then the writes, then commit or abandon; both starters call
 * abandon, so an object can be reused. The size limit, the buffer flushes and the seek back after
 * an overwrite all work from position_, the offset where the next byte goes.
 */
#include "archive/pack_output.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/path_text.h"
#include "platform/platform.h"

namespace {
// Large enough to turn the many small block writes into few system calls.
constexpr size_t OUTPUT_BUFFER_SIZE = 1 << 18;
// Temporary names tried in turn; one is taken by exclusive creation, so two packs writing into one
// folder never share a file.
constexpr int TEMPORARY_NAME_TRIES = 1000;

// Lowest byte first whatever the host's byte order: 0x01020304 gives 04 03 02 01.
std::array<unsigned char, 4> little_endian(uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// True when `path` names nothing yet, or something a finished archive may replace.
bool can_replace(const char* path) {
    // Opening with the existing-file disposition creates nothing, so the probe leaves no file
    // behind when the path is free.
    const os::FileHandle probe =
        os::open_file(path, os::ACCESS_WRITE, os::SHARE_READ, os::OPEN_EXISTING_DISPOSITION);
    if (probe != os::INVALID_FILE_HANDLE) return os::close_file(probe);
    const uint32_t error = os::last_error();
    return error == os::ERROR_CODE_FILE_NOT_FOUND || error == os::ERROR_CODE_PATH_NOT_FOUND;
}

}  // namespace

std::string claim_temporary_file(const char* beside_path) {
    // The range stops where the file name begins, so the separator stays: "out/a.kwv" gives
    // "out/", and a bare name gives an empty folder, meaning the current one.
    const std::string folder(beside_path, os::path_file_name(beside_path));
    for (int n = 0; n < TEMPORARY_NAME_TRIES; ++n) {
        std::string path = folder + "~kwv" + std::to_string(n) + ".tmp";
        const os::FileHandle claim = os::open_file(path.c_str(), os::ACCESS_WRITE, os::SHARE_READ,
                                                   os::CREATE_NEW_DISPOSITION);
        if (claim != os::INVALID_FILE_HANDLE) {
            // The empty file stays on disk to hold the name; create reopens it by path.
            os::close_file(claim);
            return path;
        }
        // Only a name in use is worth another try; a folder that takes no files takes none.
        const uint32_t error = os::last_error();
        if (error != os::ERROR_CODE_FILE_EXISTS && error != os::ERROR_CODE_ALREADY_EXISTS &&
            error != os::ERROR_CODE_ACCESS_DENIED)
            break;
    }
    return "";
}

TemporaryFile::~TemporaryFile() {
    if (!path.empty()) os::delete_file(path.c_str());
}

bool ArchiveOutput::create(const char* archive_path) {
    abandon();
    in_place_ = os::INVALID_FILE_HANDLE;
    archive_path_ = archive_path;
    // Checked before a name is claimed, so a refused target leaves nothing to delete.
    if (!can_replace(archive_path)) return false;
    temporary_path_ = claim_temporary_file(archive_path);
    if (temporary_path_.empty()) return false;
    file_ = os::open_buffered(temporary_path_.c_str(), "wb");
    if (file_ == nullptr) {
        abandon();
        return false;
    }
    // Must precede the first write, as stdio allows a buffer change only before other operations
    // on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
    position_ = 0;
    too_large_ = false;
    return true;
}

void ArchiveOutput::append_in_place(os::FileHandle handle, uint32_t end) {
    abandon();
    archive_path_.clear();
    in_place_ = handle;
    in_place_end_ = end;
    position_ = end;
    too_large_ = false;
    buffer_.clear();
    buffer_.reserve(OUTPUT_BUFFER_SIZE);
    waiting_.clear();
}

// The result points into temporary_path_, so it holds only until the next create, append_in_place,
// commit or abandon.
const char* ArchiveOutput::temporary_name() const {
    return os::path_file_name(temporary_path_.c_str());
}

bool ArchiveOutput::write_buffer() {
    // The buffer holds the last bytes before position_: with 300 bytes waiting and position_ at
    // 1300, they go to offset 1000.
    const uint32_t at = position_ - static_cast<uint32_t>(buffer_.size());
    const int32_t length = static_cast<int32_t>(buffer_.size());
    if (length != 0 && os::write_file_at(in_place_, at, buffer_.data(), length) != length)
        return false;
    buffer_.clear();
    return true;
}

bool ArchiveOutput::write(const void* data, uint32_t length) {
    if (file_ == nullptr && in_place_ == os::INVALID_FILE_HANDLE) return false;
    // Subtracting avoids the wrap that position_ + length could suffer. At position 0x7FFFFFF0, 15
    // bytes still fit and 16 are refused whole.
    if (length > ARCHIVE_OUTPUT_SIZE_LIMIT - position_) {
        too_large_ = true;
        return false;
    }
    if (file_ != nullptr) {
        if (std::fwrite(data, 1, length, file_) != length) return false;
        position_ += length;
        return true;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // A full buffer is flushed at once, which makes room for the next round. With 262000 bytes
    // waiting, a write of 500 adds 144, flushes, then buffers the other 356.
    while (length > 0) {
        const uint32_t room = static_cast<uint32_t>(OUTPUT_BUFFER_SIZE - buffer_.size());
        const uint32_t part = length < room ? length : room;
        buffer_.insert(buffer_.end(), bytes, bytes + part);
        position_ += part;
        bytes += part;
        length -= part;
        if (buffer_.size() == OUTPUT_BUFFER_SIZE && !write_buffer()) return false;
    }
    return true;
}

bool ArchiveOutput::write_u32_at(uint32_t position, uint32_t value) {
    if (in_place_ != os::INVALID_FILE_HANDLE) {
        // Appended bytes are only ever written once: what is overwritten lies below them.
        if (uint64_t{position} + 4 > in_place_end_) return false;
        waiting_.emplace_back(position, value);
        return true;
    }
    if (file_ == nullptr) return false;
    const std::array<unsigned char, 4> bytes = little_endian(value);
    // The last seek matters because write appends wherever the stream stands; position_ itself
    // does not change.
    return std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() &&
           std::fseek(file_, static_cast<long>(position_), SEEK_SET) == 0;
}

bool ArchiveOutput::commit() {
    if (in_place_ != os::INVALID_FILE_HANDLE) {
        bool written = write_buffer() && os::flush_file(in_place_);
        for (const auto& [position, value] : waiting_) {
            if (!written) break;
            const std::array<unsigned char, 4> bytes = little_endian(value);
            written = os::write_file_at(in_place_, position, bytes.data(), 4) == 4;
        }
        written = written && (waiting_.empty() || os::flush_file(in_place_));
        in_place_ = os::INVALID_FILE_HANDLE;
        buffer_.clear();
        waiting_.clear();
        return written;
    }
    if (file_ == nullptr) return false;
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    // fclose stands on the left so that it runs even after a failed flush.
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    if (!written || !os::replace_file(temporary_path_.c_str(), archive_path_.c_str())) {
        os::delete_file(temporary_path_.c_str());
        temporary_path_.clear();
        return false;
    }
    // The name is given up here, so a later abandon cannot delete a file another pack has since
    // claimed under it.
    temporary_path_.clear();
    return true;
}

void ArchiveOutput::abandon() {
    in_place_ = os::INVALID_FILE_HANDLE;
    buffer_.clear();
    waiting_.clear();
    // Closed before the delete below, since Windows may refuse to delete an open file.
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_path_.empty()) {
        os::delete_file(temporary_path_.c_str());
        temporary_path_.clear();
    }
}
