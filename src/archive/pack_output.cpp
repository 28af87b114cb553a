/*
 * Writes an archive through a claimed temporary file that replaces the target only once it is
 * complete. create() probes the target, claims a name and opens the stream; write() appends and
 * advances position_, write_u32_at() patches bytes already written, and commit() or abandon() ends
 * the file. An open stream marks an output under way: without one, the writes and commit() return
 * false. A non-empty temporary_path_ means there is still a file to delete, so it is cleared as
 * soon as the file is moved or removed.
 */
#include "archive/pack_output.h"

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

// True when `path` names nothing yet, or something a finished archive may replace.
bool can_replace(const char* path) {
    // Opening an existing file for writing asks the system whether it may be changed, without
    // touching its content. A missing file or folder passes here; if the folder is missing,
    // claiming the temporary file then fails.
    const os::FileHandle probe =
        os::open_file(path, os::ACCESS_WRITE, os::SHARE_READ, os::OPEN_EXISTING_DISPOSITION);
    if (probe != os::INVALID_FILE_HANDLE) return os::close_file(probe);
    const uint32_t error = os::last_error();
    return error == os::ERROR_CODE_FILE_NOT_FOUND || error == os::ERROR_CODE_PATH_NOT_FOUND;
}

}  // namespace

std::string claim_temporary_file(const char* beside_path) {
    // Everything before the file name, separator included: "packs\a.bin" gives "packs\" and a
    // first try of "packs\~kwv0.tmp", while a bare name gives an empty folder and so a relative
    // path.
    const std::string folder(beside_path, os::path_file_name(beside_path));
    for (int n = 0; n < TEMPORARY_NAME_TRIES; ++n) {
        std::string path = folder + "~kwv" + std::to_string(n) + ".tmp";
        const os::FileHandle claim = os::open_file(path.c_str(), os::ACCESS_WRITE, os::SHARE_READ,
                                                   os::CREATE_NEW_DISPOSITION);
        if (claim != os::INVALID_FILE_HANDLE) {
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
    archive_path_ = archive_path;
    if (!can_replace(archive_path)) return false;
    temporary_path_ = claim_temporary_file(archive_path);
    if (temporary_path_.empty()) return false;
    file_ = os::open_buffered(temporary_path_.c_str(), "wb");
    if (file_ == nullptr) {
        abandon();
        return false;
    }
    // The buffer size has to be set before any other operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
    position_ = 0;
    too_large_ = false;
    return true;
}

const char* ArchiveOutput::temporary_name() const {
    return os::path_file_name(temporary_path_.c_str());
}
bool ArchiveOutput::write(const void* data, uint32_t length) {
    if (file_ == nullptr) return false;
    // Compares with the room left, as position_ + length could wrap around. position_ never passes
    // the limit, so the subtraction cannot: at 0x7FFFFFF0 there is room for 15 bytes, and 16 are
    // refused with nothing written.
    if (length > ARCHIVE_OUTPUT_SIZE_LIMIT - position_) {
        too_large_ = true;
        return false;
    }
    if (std::fwrite(data, 1, length, file_) != length) return false;
    position_ += length;
    return true;
}

bool ArchiveOutput::write_u32_at(uint32_t position, uint32_t value) {
    if (file_ == nullptr) return false;
    unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    // position_ stays as it is, since these bytes replace old ones; the last seek uses it to
    // return to the end, where the next write() must append.
    return std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fwrite(bytes, 1, sizeof bytes, file_) == sizeof bytes &&
           std::fseek(file_, static_cast<long>(position_), SEEK_SET) == 0;
}

bool ArchiveOutput::commit() {
    if (file_ == nullptr) return false;
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    // fclose stands first so that the stream is closed even after a failed flush; its own result
    // counts too, as closing can still report a write error.
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    if (!written || !os::replace_file(temporary_path_.c_str(), archive_path_.c_str())) {
        os::delete_file(temporary_path_.c_str());
        temporary_path_.clear();
        return false;
    }
    temporary_path_.clear();
    return true;
}

void ArchiveOutput::abandon() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_path_.empty()) {
        os::delete_file(temporary_path_.c_str());
        temporary_path_.clear();
    }
}
