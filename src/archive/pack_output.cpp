#include "archive/pack_output.h"

#include <cstdint>

#include "platform/platform.h"

namespace {
// Offsets are signed 32-bit numbers for every reader: an archive ends below 2 GiB.
constexpr uint32_t ARCHIVE_SIZE_LIMIT = 0x7FFFFFFF;
// Large enough to turn the many small block writes into few system calls.
constexpr size_t OUTPUT_BUFFER_SIZE = 1 << 18;
constexpr const char* TEMPORARY_SUFFIX = ".kwvtmp";
}  // namespace

bool ArchiveOutput::create(const char* archive_path) {
    abandon();
    archive_path_ = archive_path;
    temporary_path_ = archive_path_ + TEMPORARY_SUFFIX;
    file_ = os::open_buffered(temporary_path_.c_str(), "wb");
    if (file_ == nullptr) return false;
    std::setvbuf(file_, nullptr, _IOFBF, OUTPUT_BUFFER_SIZE);
    position_ = 0;
    too_large_ = false;
    return true;
}

bool ArchiveOutput::write(const void* data, uint32_t length) {
    if (file_ == nullptr) return false;
    if (length > ARCHIVE_SIZE_LIMIT - position_) {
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
    return std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0 &&
           std::fwrite(bytes, 1, sizeof bytes, file_) == sizeof bytes &&
           std::fseek(file_, static_cast<long>(position_), SEEK_SET) == 0;
}

bool ArchiveOutput::commit() {
    if (file_ == nullptr) return false;
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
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
