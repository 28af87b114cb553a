/*
 * Puts buffered C files behind the codec's input and output interfaces. Each object is made only
 * once its file is open, and then owns the handle until its destructor, or finish(), closes it.
 * In-order reads go through the runtime's buffer; reads by position are served from a cache of 64
 * KiB blocks, or pass it by when they are long. The output keeps count of the bytes written and
 * whether the file stands at its end, so that read backs and rewrites can come between appends.
 * After finish() the output refuses further work.
 */
#include "delta/delta_files.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "platform/platform.h"

namespace {

// Large enough to turn a window's writes and the delta's reads into few system calls.
constexpr size_t FILE_BUFFER_SIZE = 1 << 18;

Status could_not(const char* what, const std::string& path) {
    return Status::failure(std::string("could not ") + what + " " + path);
}

// On success the caller owns the handle and `size` is set. When the size cannot be told, the file
// is closed here, since no object exists yet that would close it.
Expected<std::FILE*> open_for_reading(const std::string& path, uint64_t& size) {
    std::FILE* file = os::open_buffered(path.c_str(), "rb");
    if (file == nullptr) return could_not("open", path);
    if (!os::buffered_file_size(file, size)) {
        std::fclose(file);
        return could_not("tell the size of", path);
    }
    return file;
}

Status seek(std::FILE* file, uint64_t position, const std::string& path) {
    // Tested before the cast below: where long has 32 bits, a larger position would turn into a
    // wrong offset. The limit itself still passes.
    if (position > FILE_POSITION_LIMIT)
        return failure_f("could not read %s at byte %" PRIu64
                         ": files read by position end below 2 GiB",
                         path.c_str(), position);
    if (std::fseek(file, static_cast<long>(position), SEEK_SET) != 0)
        return could_not("seek in", path);
    return {};
}

}  // namespace

Expected<std::unique_ptr<FileInput>> FileInput::open(const std::string& path) {
    uint64_t size = 0;
    Expected<std::FILE*> file = open_for_reading(path, size);
    if (!file) return file.status();
    std::setvbuf(*file, nullptr, _IOFBF, FILE_BUFFER_SIZE);
    return std::unique_ptr<FileInput>(new FileInput(*file, path, size));
}

FileInput::~FileInput() {
    std::fclose(file_);
}

Expected<size_t> FileInput::read(void* buffer, size_t length) {
    const size_t count = std::fread(buffer, 1, length, file_);
    // A short count means either the end or an error, and only ferror tells them apart; at the end
    // the count is returned as it is, down to 0.
    if (count < length && std::ferror(file_)) return could_not("read", path_);
    return count;
}

Expected<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
    uint64_t size = 0;
    Expected<std::FILE*> file = open_for_reading(path, size);
    if (!file) return file.status();
    if (size > FILE_POSITION_LIMIT) {
        std::fclose(*file);
        return failure_f("%s is 2 GiB or larger: a source must be smaller", path.c_str());
    }
    // The cache does the buffering; the runtime's own buffer would only copy the bytes once more.
    std::setvbuf(*file, nullptr, _IONBF, 0);
    return std::unique_ptr<FileSource>(new FileSource(*file, path, size));
}

FileSource::FileSource(std::FILE* file, std::string path, uint64_t size)
    : file_(file), path_(std::move(path)), size_(size), cache_(CACHE_BLOCK * CACHE_BLOCKS) {}

FileSource::~FileSource() {
    std::fclose(file_);
}

Status FileSource::read_direct(uint64_t position, void* buffer, size_t length) {
    if (Status status = seek(file_, position, path_); !status) return status;
    if (std::fread(buffer, 1, length, file_) != length) return could_not("read", path_);
    return {};
}

Status FileSource::read_at(uint64_t position, void* buffer, size_t length) {
    // Written as a subtraction because `position + length` could wrap. Zero bytes at exactly size_
    // pass.
    if (position > size_ || length > size_ - position)
        return failure_f("could not read %s: %" PRIu64 " bytes at %" PRIu64 " are past its end",
                         path_.c_str(), static_cast<uint64_t>(length), position);
    // A read of a whole block or more leaves the cached blocks in place for the short reads that
    // follow.
    if (length >= CACHE_BLOCK) return read_direct(position, buffer, length);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const uint64_t block = position / CACHE_BLOCK;
        int slot = 0;
        while (slot < CACHE_BLOCKS && cached_block_[slot] != block + 1) ++slot;
        if (slot == CACHE_BLOCKS) {
            // Slots are refilled in turn, however recently they were used.
            slot = next_victim_;
            next_victim_ = (next_victim_ + 1) % CACHE_BLOCKS;
            const uint64_t start = block * CACHE_BLOCK;
            // The last block may be short: in a file of 70000 bytes, block 1 starts at 65536 and
            // fills 4464.
            const size_t fill = static_cast<size_t>(std::min<uint64_t>(CACHE_BLOCK, size_ - start));
            // Marked empty until the read succeeds: a failed one may have overwritten part of the
            // slot, which must not be found again under its old number.
            cached_block_[slot] = 0;
            if (Status status = read_direct(start, &cache_[slot * CACHE_BLOCK], fill); !status)
                return status;
            cached_block_[slot] = block + 1;
        }
        const size_t offset = static_cast<size_t>(position % CACHE_BLOCK);
        // A read across a boundary takes one turn per block: 100 bytes at 65500 are 36 from block
        // 0, then 64 from block 1.
        const size_t count = std::min(length, CACHE_BLOCK - offset);
        std::memcpy(out, &cache_[slot * CACHE_BLOCK + offset], count);
        out += count;
        position += count;
        length -= count;
    }
    return {};
}

Expected<std::unique_ptr<FileOutput>> FileOutput::create(const std::string& path) {
    std::FILE* file = os::open_buffered(path.c_str(), "w+b");
    if (file == nullptr) return could_not("create", path);
    std::setvbuf(file, nullptr, _IOFBF, FILE_BUFFER_SIZE);
    return std::unique_ptr<FileOutput>(new FileOutput(file, path));
}

FileOutput::~FileOutput() {
    // Reached with an open file when finish() was not called; a failure to close goes unreported
    // here.
    if (file_ != nullptr) std::fclose(file_);
}

Status FileOutput::write(const void* data, size_t length) {
    if (file_ == nullptr) return could_not("write", path_);
    // Back to the end after a read back or a rewrite (the runtime also wants a seek between
    // reading and writing), and only then: a file written in order to 2 GiB or more, which a
    // 32-bit runtime may not seek in, never needs to.
    if (!at_end_ && std::fseek(file_, 0, SEEK_END) != 0) return could_not("write", path_);
    at_end_ = true;
    if (std::fwrite(data, 1, length, file_) != length) return could_not("write", path_);
    written_ += length;
    return {};
}

Status FileOutput::read_back(uint64_t position, void* buffer, size_t length) {
    return at_position(position, length, "read back",
                       [&] { return std::fread(buffer, 1, length, file_) == length; });
}

Status FileOutput::rewrite(uint64_t position, const void* data, size_t length) {
    return at_position(position, length, "write",
                       [&] { return std::fwrite(data, 1, length, file_) == length; });
}

template <typename Transfer>
Status FileOutput::at_position(uint64_t position, size_t length, const char* what,
                               Transfer transfer) {
    // Only bytes already written can be reached, so a rewrite never lengthens the file and
    // written_ stays right.
    if (file_ == nullptr || position > written_ || length > written_ - position)
        return could_not(what, path_);
    // The runtime wants a flush between writing and reading.
    if (std::fflush(file_) != 0) return could_not("write", path_);
    if (Status status = seek(file_, position, path_); !status) return status;
    // Cleared before the transfer, so that even after a failed one the next write() seeks to the
    // end first.
    at_end_ = false;
    if (!transfer()) return could_not(what, path_);
    return {};
}

Status FileOutput::finish() {
    if (file_ == nullptr) return could_not("write", path_);
    bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    // fclose stands first so that it runs even when the flush failed; file_ is then cleared either
    // way, which keeps the destructor from closing it twice.
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    return written ? Status() : could_not("write", path_);
}
