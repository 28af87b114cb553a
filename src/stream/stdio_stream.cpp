/*
 * Implements the stream interface on C stdio, with file_ null while closed, and leaves folder work
 * to the native file system. Results are not uniform: Close and Seek pass on stdio's 0 for
 * success, whereas Flush turns it into 1. ReadLine and Printf replace the general versions of the
 * base class with fgets and vfprintf, so they work on stdio's own buffer.
 */
#include "stream/stdio_stream.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "stream/native_stream.h"

namespace {
// fopen mode texts of the four modes; no translation letter, so the runtime's default applies.
constexpr const char* MODE_TEXTS[] = {"r", "r+", "w", "w"};

constinit StdioFileSystem g_stdio_file_system;
}  // namespace

FileSystem* stdio_file_system() {
    return &g_stdio_file_system;
}

StdioFileStream::~StdioFileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

int StdioFileStream::IsOpen() {
    return file_ != nullptr ? 1 : 0;
}

int StdioFileStream::Open(const char* name, uint32_t mode) {
    Close();
    const uint32_t selected = mode & STREAM_MODE_MASK;
    // Refuses masked modes beyond the table, which is indexed by the mode value and so must keep
    // that order.
    if (selected >= std::size(MODE_TEXTS)) return 0;
    auto attempt = [&] {
        file_ = os::open_buffered(name, MODE_TEXTS[selected]);
        return file_ != nullptr;
    };
    auto make_folder = [&](const char* folder) { GetFileSystem()->MakeDirectory(folder); };
    return open_with_folder_retry(name, mode, attempt, make_folder) ? 1 : 0;
}

int StdioFileStream::Close() {
    if (!IsOpen()) return 0;
    int result = std::fclose(file_);
    // fclose ends the FILE even when it reports an error, so the pointer must not be used again.
    file_ = nullptr;
    return result;
}

int StdioFileStream::ReadWithBase(void* buffer, int length, int) {
    return Read(buffer, length);
}

int StdioFileStream::Read(void* buffer, int length) {
    // Also keeps a negative length from turning into a huge size_t below.
    if (!IsOpen() || length <= 0) return 0;
    // With an item size of 1 the result is a byte count. A short count can mean the end of the
    // data or an error; the two are not told apart.
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), file_));
}

int StdioFileStream::Write(const void* buffer, int length) {
    if (!IsOpen() || length <= 0) return 0;
    return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(length), file_));
}

int StdioFileStream::Flush() {
    if (!IsOpen()) return -1;
    return std::fflush(file_) == 0 ? 1 : 0;
}

int StdioFileStream::Seek(int offset, int origin) {
    if (!IsOpen()) return -1;
    // On a file opened for reading and writing, C requires a reposition between a read and a
    // following write, and this call serves as one.
    return std::fseek(file_, offset, origin);
}

int StdioFileStream::Tell() {
    return IsOpen() ? static_cast<int>(std::ftell(file_)) : -1;
}

int StdioFileStream::Size() {
    return IsOpen() ? os::buffered_file_length(file_) : -1;
}

int StdioFileStream::ReadLine(char* buffer, int length) {
    // A closed stream reads like the end of the data.
    if (!IsOpen() || length < 1) return -1;
    if (length == 1) {  // room for the terminator only: an empty line, nothing consumed
        buffer[0] = '\0';
        return 0;
    }
    // A line that does not fit comes back in pieces: fgets stops after length - 1 characters and
    // the next call goes on from there. A last line without a line break is still returned; -1
    // comes only when nothing could be read or on an error.
    if (std::fgets(buffer, length, file_) == nullptr) return -1;
    size_t end = std::strlen(buffer);
    if (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r')) {
        // Removes one line end of one or two characters. For "abc\r\n" end is 5: the '\n' is cut,
        // then its partner '\r' at index 3, leaving "abc". In "abc\n\n" the second call sees a
        // lone '\n' and yields an empty line.
        const char partner = buffer[end - 1] == '\n' ? '\r' : '\n';
        buffer[--end] = '\0';
        if (end > 0 && buffer[end - 1] == partner) buffer[end - 1] = '\0';
    }
    return 0;
}

int StdioFileStream::Printf(const char* format, ...) {
    if (!IsOpen()) return 0;
    va_list arguments;
    va_start(arguments, format);
    // stdio formats straight into the file, so no length limit or second pass is needed. The
    // result is the number of characters, or negative on an error.
    int result = std::vfprintf(file_, format, arguments);
    va_end(arguments);
    return result;
}

FileSystem* StdioFileStream::GetFileSystem() {
    return stdio_file_system();
}

Stream* StdioFileSystem::CreateStream() {
    return new (std::nothrow) StdioFileStream();
}
DirectoryFinder* StdioFileSystem::CreateFinder() {
    // The finder is a native one, and null when memory runs out.
    return native_file_system()->CreateFinder();
}
int StdioFileSystem::MakeDirectory(const char* path) {
    return native_file_system()->MakeDirectory(path);
}
