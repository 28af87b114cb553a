#include "archive/pack_input.h"

#include <cstring>
#include <memory>
#include <new>

#include "format/archive_format.h"
#include "platform/platform.h"

namespace {
constexpr unsigned char GZIP_MAGIC[2] = {0x1F, 0x8B};
constexpr uInt GZIP_CHECK_CHUNK = 65536;

// Whether the gzip file at `path` is whole: complete gzip members one after the other (anything
// after the last one that is not a gzip member is ignored, as zlib's reader does) that inflate to
// `inflated` bytes in all.
bool gzip_file_is_complete(const char* path, uint64_t inflated) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::open_buffered(path, "rb"),
                                                         std::fclose);
    std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[GZIP_CHECK_CHUNK]);
    std::unique_ptr<unsigned char[]> output(new (std::nothrow) unsigned char[GZIP_CHECK_CHUNK]);
    z_stream stream{};
    if (file == nullptr || input == nullptr || output == nullptr ||
        inflateInit2(&stream, 15 + 16) != Z_OK)
        return false;
    // Tops up the input, keeping what is left of it (a magic may straddle two reads).
    const auto refill = [&] {
        if (stream.avail_in != 0) std::memmove(input.get(), stream.next_in, stream.avail_in);
        stream.next_in = input.get();
        stream.avail_in += static_cast<uInt>(std::fread(
            input.get() + stream.avail_in, 1, GZIP_CHECK_CHUNK - stream.avail_in, file.get()));
    };
    uint64_t total = 0;
    bool complete = false;
    for (;;) {
        if (stream.avail_in == 0) refill();
        if (stream.avail_in == 0) break;  // the file ends inside a member
        stream.next_out = output.get();
        stream.avail_out = GZIP_CHECK_CHUNK;
        const int result = inflate(&stream, Z_NO_FLUSH);
        total += GZIP_CHECK_CHUNK - stream.avail_out;
        if (result != Z_OK && result != Z_STREAM_END) break;
        if (result != Z_STREAM_END) continue;
        // A member is complete; another follows only where the gzip magic does.
        if (stream.avail_in < 2) refill();
        if (stream.avail_in < 2 || stream.next_in[0] != GZIP_MAGIC[0] ||
            stream.next_in[1] != GZIP_MAGIC[1]) {
            complete = true;
            break;
        }
        inflateReset(&stream);
    }
    inflateEnd(&stream);
    return complete && total == inflated;
}

}  // namespace

PackInput::Open PackInput::open(const char* path, bool plain_input) {
    close();
    at_end_ = false;
    too_large_ = false;
    size_ = 0;
    delivered_ = 0;
    file_ = os::open_buffered(path, "rb");
    if (file_ == nullptr) return Open::cannot_open;
    mode_ = Mode::plain;
    if (!plain_input) {
        unsigned char magic[2] = {0, 0};
        const size_t peeked = std::fread(magic, 1, sizeof magic, file_);
        if (peeked == sizeof magic && magic[0] == GZIP_MAGIC[0] && magic[1] == GZIP_MAGIC[1]) {
            std::fclose(file_);
            file_ = nullptr;
            mode_ = Mode::gzip;
            path_ = path;
            gzip_ = os::open_gzip(path, "rb");
            return gzip_ != nullptr ? Open::opened : Open::cannot_open;
        }
        mode_ = Mode::pass_through;
        at_end_ = peeked == 0;
        if (std::ferror(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
            return Open::cannot_open;
    }
    if (!os::buffered_file_size(file_, size_)) return Open::cannot_open;
    if (size_ > ARCHIVE_MAX_ENTRY_SIZE) {
        too_large_ = true;
        return Open::too_large;
    }
    return Open::opened;
}

// Counts what a read delivers; false, with nothing delivered, once the content passes the limit.
bool PackInput::count_delivered(int count) {
    delivered_ += static_cast<uint64_t>(count);
    too_large_ = delivered_ > ARCHIVE_MAX_ENTRY_SIZE;
    return !too_large_;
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
        if (!count_delivered(count)) return -1;
        // zlib's reader also reports the end when the file ends inside a member, if its input runs
        // out just as it fills a piece of output: the file itself must then show a whole stream.
        if (at_end_ && !gzip_file_is_complete(path_.c_str(), delivered_)) return -1;
        return count;
    }
    size_t count = std::fread(buffer, 1, static_cast<size_t>(length), file_);
    if (std::ferror(file_)) return -1;
    // A file that grew since it was opened is held to the limit too.
    if (!count_delivered(static_cast<int>(count))) return -1;
    at_end_ = mode_ == Mode::plain ? count < static_cast<size_t>(length) : count == 0;
    return static_cast<int>(count);
}

void PackInput::close() {
    if (file_ != nullptr) std::fclose(file_);
    if (gzip_ != nullptr) gzclose(gzip_);
    file_ = nullptr;
    gzip_ = nullptr;
}
