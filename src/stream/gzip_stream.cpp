/*
 * Provides two streams over zlib, each created by its own file system object. One passes reads and
 * writes straight to an open gzip file; the other opens its file at once but holds the data in a
 * growing buffer until Close or the destructor compresses it, which is what lets it go back and
 * overwrite. Both close what they hold before opening anew, and a null file_ marks them closed. In
 * the buffering stream position_ and size_ stay within capacity_, and bytes enter the buffer
 * through put_at_position.
 */
#include "stream/gzip_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// The gzip back-ends' name buffers hold 255 characters and a terminator.
constexpr size_t GZIP_NAME_SIZE = 256;
// Least extra room a growing buffer takes, so that many small writes reallocate seldom.
constexpr int GROWTH_SLACK = 8192;

// Both objects are initialized at compile time, so the accessors below can be called even while
// other static objects are still being constructed.
constinit GzipFileSystem g_gzip_file_system;
constinit GzipBufferFileSystem g_gzip_buffer_file_system;

bool name_fits(const char* name) {
    return std::strlen(name) < GZIP_NAME_SIZE;
}

int make_directory_from_utf8(const char* path) {
    char converted[GZIP_NAME_SIZE];
    if (!name_fits(path)) return 0;
    if (utf8_to_ansi(converted, sizeof converted, path, -1) == 0) return 0;
    // create_directory takes terminated text, so a result with no terminator inside the array is
    // refused.
    if (std::memchr(converted, '\0', sizeof converted) == nullptr) return 0;
    return os::create_directory(converted) ? 1 : 0;
}

}  // namespace

FileSystem* gzip_file_system() {
    return &g_gzip_file_system;
}
FileSystem* gzip_buffer_file_system() {
    return &g_gzip_buffer_file_system;
}

// --- GzipFileStream

GzipFileStream::~GzipFileStream() {
    if (file_ != nullptr) gzclose(file_);
}

int GzipFileStream::IsOpen() {
    return file_ != nullptr ? 1 : 0;
}

int GzipFileStream::Open(const char* name, uint32_t mode) {
    Close();
    const uint32_t selected = mode & STREAM_MODE_MASK;
    if ((selected != STREAM_MODE_READ && selected != STREAM_MODE_CREATE) || !name_fits(name))
        return 0;
    const char* mode_text = selected == STREAM_MODE_READ ? "rb" : "wb";
    // Stores its result in file_ itself, so a failed attempt leaves the stream closed.
    auto attempt = [&] {
        file_ = os::open_gzip(name, mode_text);
        return file_ != nullptr;
    };
    auto make_folder = [](const char* folder) { os::create_directory(folder); };
    if (!open_with_folder_retry(name, mode, attempt, make_folder)) return 0;
    // Write goes by this flag. It is set only after a successful open; a value left from an
    // earlier file has no effect while the stream is closed, because Write tests IsOpen first.
    writing_ = selected == STREAM_MODE_CREATE;
    return 1;
}

// Returns 0 both for zlib's success and when nothing was open.
int GzipFileStream::Close() {
    if (!IsOpen()) return 0;
    int result = gzclose(file_);
    file_ = nullptr;
    return result;
}

int GzipFileStream::ReadWithBase(void* buffer, int length, int) {
    return Read(buffer, length);
}

int GzipFileStream::Read(void* buffer, int length) {
    if (!IsOpen()) return 0;
    // A negative length would become a huge count in the cast to unsigned.
    if (length < 0) return -1;
    return gzread(file_, buffer, static_cast<unsigned>(length));
}

int GzipFileStream::Write(const void* buffer, int length) {
    if (!IsOpen()) return 0;
    // zlib answers 0 for a file open for reading; the stream reports the refusal as an error.
    if (!writing_ || length < 0) return Z_STREAM_ERROR;
    return gzwrite(file_, buffer, static_cast<unsigned>(length));
}

int GzipFileStream::Flush() {
    if (!IsOpen()) return -1;
    // A sync flush pushes out what was written so far and keeps the compressed stream open for
    // more; frequent calls cost compression. Success is exactly 1, since the -1 of a closed stream
    // is nonzero too.
    return gzflush(file_, Z_SYNC_FLUSH) == Z_OK ? 1 : 0;
}

int GzipFileStream::Seek(int offset, int origin) {
    if (!IsOpen()) return -1;
    if (origin == SEEK_ORIGIN_END) return -1;  // zlib cannot seek from the end
    // While writing, zlib can only move forward and fills the gap with zeros. While reading, a
    // move backwards may decompress again from the start, so it can be slow on a large file.
    return static_cast<int>(gzseek(file_, offset, origin));
}

int GzipFileStream::Tell() {
    return IsOpen() ? static_cast<int>(gztell(file_)) : -1;
}

int GzipFileStream::Size() {
    return IsOpen() ? 0 : -1;
}

FileSystem* GzipFileStream::GetFileSystem() {
    return gzip_file_system();
}

// --- GzipBufferStream

GzipBufferStream::~GzipBufferStream() {
    Close();
}

int GzipBufferStream::IsOpen() {
    return file_ != nullptr ? 1 : 0;
}

int GzipBufferStream::Open(const char* name, uint32_t mode) {
    Close();
    // All four modes pass this test, reading included, and the file is opened with "wb" whichever
    // was asked for. An existing file therefore loses its contents here, not at Close.
    if ((mode & STREAM_MODE_MASK) > STREAM_MODE_WRITE || !name_fits(name)) return 0;
    auto attempt = [&] {
        file_ = os::open_gzip(name, "wb");
        return file_ != nullptr;
    };
    auto make_folder = [](const char* folder) { os::create_directory(folder); };
    return open_with_folder_retry(name, mode, attempt, make_folder) ? 1 : 0;
}

int GzipBufferStream::Close() {
    if (buffer_ != nullptr && file_ != nullptr && size_ > 0)
        gzwrite(file_, buffer_.get(), static_cast<unsigned>(size_));
    // Only the amounts are reset: the buffer and capacity_ stay, so the next file written through
    // this object reuses the memory.
    position_ = 0;
    size_ = 0;
    int result = gzclose(file_);  // Z_STREAM_ERROR when no file is open
    file_ = nullptr;
    return result;
}

int GzipBufferStream::ReadWithBase(void*, int, int) {
    return 0;
}
int GzipBufferStream::Read(void*, int) {
    return 0;
}

int GzipBufferStream::Write(const void* buffer, int length) {
    if (!IsOpen() || length < 0) return 0;
    return put_at_position(buffer, length) ? length : 0;
}

int GzipBufferStream::Flush() {
    return IsOpen() ? 0 : -1;
}

int GzipBufferStream::Seek(int offset, int origin) {
    if (!IsOpen()) return -1;
    // Computed in 64 bits so that the sum cannot overflow before the range checks. With size_ 10,
    // an offset of 5 from the end gives 15: five zeros are appended, and size_ and position_ both
    // become 15. An offset of -20 gives -10, which is clamped to 0.
    long long target = origin == SEEK_ORIGIN_CURRENT ? static_cast<long long>(position_) + offset
                       : origin == SEEK_ORIGIN_END   ? static_cast<long long>(size_) + offset
                                                     : offset;
    if (target < 0) target = 0;
    if (target > INT_MAX) return -1;
    if (target > size_) {
        const int saved = position_;
        // The gap is filled from the end of the data, not from the old position, which would
        // overwrite kept bytes. The zeros count as data even if nothing is written after them. On
        // failure size_ is untouched, so restoring the position undoes everything.
        position_ = size_;
        if (!put_at_position(nullptr, static_cast<int>(target - size_))) {
            position_ = saved;
            return -1;
        }
    }
    position_ = static_cast<int>(target);
    return position_;
}

int GzipBufferStream::Tell() {
    return IsOpen() ? position_ : -1;
}
int GzipBufferStream::Size() {
    return IsOpen() ? size_ : -1;
}
FileSystem* GzipBufferStream::GetFileSystem() {
    return gzip_buffer_file_system();
}

// Room for `count` bytes at the position: the new capacity is position + count + max(count / 2,
// 8192). False, with everything kept as it was, when that overflows or memory runs out.
bool GzipBufferStream::grow_for(int count) {
    const long long needed = static_cast<long long>(position_) + count;
    if (needed <= capacity_) return true;
    // The first write of 100 bytes reserves 100 + 8192 = 8292; one of 20000 at position 0 reserves
    // 20000 + 10000 = 30000.
    const long long wanted = needed + std::max(count / 2, GROWTH_SLACK);
    if (wanted > INT_MAX) return false;
    void* grown = std::realloc(buffer_.get(), static_cast<size_t>(wanted));
    if (grown == nullptr) return false;
    // realloc has already freed or moved the old block, so the pointer must be let go without
    // freeing it; a plain reset would free it a second time.
    buffer_.release();
    buffer_.reset(static_cast<unsigned char*>(grown));
    capacity_ = static_cast<int>(wanted);
    return true;
}

// Puts `count` bytes at the position (zeros when `source` is null) and moves past them.
bool GzipBufferStream::put_at_position(const void* source, int count) {
    if (!grow_for(count)) return false;
    // With a count of 0 the buffer may still be null, so no pointer is formed or passed on.
    if (count > 0) {
        unsigned char* at = buffer_.get() + position_;
        if (source != nullptr)
            std::memcpy(at, source, static_cast<size_t>(count));
        else
            std::memset(at, 0, static_cast<size_t>(count));
    }
    position_ += count;
    // Overwriting in the middle leaves the size alone: 3 bytes at position 2 of 10 move the
    // position to 5 and keep size_ at 10.
    size_ = std::max(size_, position_);
    return true;
}

// --- file systems

Stream* GzipFileSystem::CreateStream() {
    // Null when memory runs out, as nothrow new does not throw. Nothing here keeps the pointer.
    return new (std::nothrow) GzipFileStream();
}
// There is no folder search in this back-end, so callers must be ready for null.
DirectoryFinder* GzipFileSystem::CreateFinder() {
    return nullptr;
}
int GzipFileSystem::MakeDirectory(const char* path) {
    return make_directory_from_utf8(path);
}

Stream* GzipBufferFileSystem::CreateStream() {
    return new (std::nothrow) GzipBufferStream();
}
DirectoryFinder* GzipBufferFileSystem::CreateFinder() {
    return nullptr;
}
int GzipBufferFileSystem::MakeDirectory(const char* path) {
    return make_directory_from_utf8(path);
}
