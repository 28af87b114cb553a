#include "archive/pack_input.h"

#include "platform/platform.h"

namespace {
constexpr unsigned char GZIP_MAGIC[2] = {0x1F, 0x8B};
}

bool PackInput::open(const char* path, bool plain_input) {
    close();
    at_end_ = false;
    file_ = os::open_buffered(path, "rb");
    if (file_ == nullptr) return false;
    if (plain_input) {
        mode_ = Mode::plain;
        return true;
    }
    unsigned char magic[2] = {0, 0};
    size_t peeked = std::fread(magic, 1, sizeof magic, file_);
    if (peeked == sizeof magic && magic[0] == GZIP_MAGIC[0] && magic[1] == GZIP_MAGIC[1]) {
        std::fclose(file_);
        file_ = nullptr;
        mode_ = Mode::gzip;
        gzip_ = os::open_gzip(path, "rb");
        return gzip_ != nullptr;
    }
    mode_ = Mode::pass_through;
    at_end_ = peeked == 0;
    return std::ferror(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0;
}

int PackInput::read(unsigned char* buffer, int length) {
    if (mode_ == Mode::gzip) {
        int count = gzread(gzip_, buffer, static_cast<unsigned>(length));
        at_end_ = gzeof(gzip_) != 0;
        // zlib reports data cut short only through gzerror; nothing delivered short of the end is
        // damage too, not a reason to read forever.
        int error = Z_OK;
        gzerror(gzip_, &error);
        if (count < 0 || error != Z_OK || (count == 0 && !at_end_)) return -1;
        return count;
    }
    size_t count = std::fread(buffer, 1, static_cast<size_t>(length), file_);
    if (std::ferror(file_)) return -1;
    at_end_ = mode_ == Mode::plain ? count < static_cast<size_t>(length) : count == 0;
    return static_cast<int>(count);
}

void PackInput::close() {
    if (file_ != nullptr) std::fclose(file_);
    if (gzip_ != nullptr) gzclose(gzip_);
    file_ = nullptr;
    gzip_ = nullptr;
}
