/*
 * Implements the native back-end: streams over one OS file handle, a folder search, and the static
 * factory object that hands out both. The handle value is also the stream's open state, so the
 * operations test it against INVALID_FILE_HANDLE before calling the OS. Opening closes the old
 * file first, which lets one stream object serve several files in turn. The finder holds its first
 * match back until FindNext asks for it.
 */
#include "stream/native_stream.h"

#include <new>

namespace {

struct OpenArguments {
    uint32_t access;
    uint32_t creation;
};

// CreateFileA arguments for the four modes; every mode shares reading only.
constexpr OpenArguments OPEN_ARGUMENTS[] = {
    {os::ACCESS_READ, os::OPEN_EXISTING_DISPOSITION},                     // STREAM_MODE_READ
    {os::ACCESS_READ | os::ACCESS_WRITE, os::OPEN_EXISTING_DISPOSITION},  // STREAM_MODE_READ_WRITE
    {os::ACCESS_WRITE, os::CREATE_ALWAYS_DISPOSITION},                    // STREAM_MODE_CREATE
    {os::ACCESS_WRITE, os::OPEN_EXISTING_DISPOSITION},                    // STREAM_MODE_WRITE
};

// constinit makes the compiler initialise the object, so other static initialisers may use it in
// any order.
constinit NativeFileSystem g_native_file_system;

}  // namespace

FileSystem* native_file_system() {
    return &g_native_file_system;
}

NativeFileStream::~NativeFileStream() {
    if (handle_ != os::INVALID_FILE_HANDLE) os::close_file(handle_);
}

int NativeFileStream::IsOpen() {
    return handle_ != os::INVALID_FILE_HANDLE ? 1 : 0;
}

int NativeFileStream::Open(const char* name, uint32_t mode) {
    Close();
    const uint32_t selected = mode & STREAM_MODE_MASK;
    // The mask drops STREAM_MODE_MAKE_FOLDER, so 0x10002 selects row 2. The test keeps modes from
    // 4 up out of the table, whose rows must stay in the order of the STREAM_MODE_ values.
    if (selected >= std::size(OPEN_ARGUMENTS)) return 0;
    const OpenArguments& arguments = OPEN_ARGUMENTS[selected];
    auto attempt = [&] {
        handle_ = os::open_file(name, arguments.access, os::SHARE_READ, arguments.creation);
        return handle_ != os::INVALID_FILE_HANDLE;
    };
    auto make_folder = [&](const char* folder) { GetFileSystem()->MakeDirectory(folder); };
    // Takes the full `mode`, not `selected`, because the retry looks for the make-folder bit.
    // MakeDirectory's result is ignored: the second attempt decides.
    return open_with_folder_retry(name, mode, attempt, make_folder) ? 1 : 0;
}

int NativeFileStream::Close() {
    if (!IsOpen()) return 0;
    bool closed = os::close_file(handle_);
    // Reset even when the close failed, so that neither a later Close nor the destructor passes
    // the same handle on again.
    handle_ = os::INVALID_FILE_HANDLE;
    return closed ? 1 : 0;
}

int NativeFileStream::ReadWithBase(void* buffer, int length, int) {
    return Read(buffer, length);
}

int NativeFileStream::Read(void* buffer, int length) {
    return IsOpen() ? os::read_file(handle_, buffer, length) : 0;
}

int NativeFileStream::Write(const void* buffer, int length) {
    return IsOpen() ? os::write_file(handle_, buffer, length) : 0;
}

int NativeFileStream::CreateBelow(const os::TrustedFolder& folder, const std::string& path,
                                  bool only_new, bool& created) {
    Close();
    handle_ = folder.create_file(path, only_new, created);
    return IsOpen();
}

int NativeFileStream::WriteAt(uint64_t position, const void* buffer, int length) const {
    // Tests the handle directly because IsOpen is not const.
    return handle_ != os::INVALID_FILE_HANDLE ? os::write_file_at(handle_, position, buffer, length)
                                              : 0;
}

int NativeFileStream::SetLength(uint64_t length) {
    return IsOpen() && os::set_file_length(handle_, length) ? 1 : 0;
}

bool NativeFileStream::Identity(os::FileIdentity& identity) const {
    return handle_ != os::INVALID_FILE_HANDLE && os::handle_identity(handle_, identity);
}

int NativeFileStream::Flush() {
    // Closed gives -1, to tell it from a flush that failed, which gives 0.
    if (!IsOpen()) return -1;
    return os::flush_file(handle_) ? 1 : 0;
}

int NativeFileStream::Seek(int offset, int origin) {
    if (!IsOpen()) return -1;
    return os::set_file_pointer(handle_, offset, static_cast<uint32_t>(origin));
}

int NativeFileStream::Tell() {
    if (!IsOpen()) return -1;
    // A move by 0 from the current position changes nothing and returns the position.
    return os::set_file_pointer(handle_, 0, SEEK_ORIGIN_CURRENT);
}

int NativeFileStream::Size() {
    return IsOpen() ? os::file_size(handle_) : -1;
}

FileSystem* NativeFileStream::GetFileSystem() {
    return native_file_system();
}

bool NativeDirectoryFinder::FindFirst(const char* pattern) {
    Close();
    first_pending_ = search_.first(pattern) == os::FolderSearch::Start::found;
    return first_pending_;
}

void NativeDirectoryFinder::Close() {
    if (!search_.is_open()) return;
    search_.close();
    first_pending_ = false;
}

bool NativeDirectoryFinder::FindNext() {
    // With matches a and b, FindFirst already stands on a: the first FindNext only clears the flag
    // and reports a, the second advances to b.
    if (first_pending_) {
        first_pending_ = false;
        return true;
    }
    return search_.next();
}

const char* NativeDirectoryFinder::FileName() {
    return search_.is_open() ? search_.name() : "";
}
uint32_t NativeDirectoryFinder::FileAttributes() {
    return search_.is_open() ? search_.attributes() : 0;
}
uint32_t NativeDirectoryFinder::FileSize() {
    return search_.is_open() ? search_.size() : 0;
}

Stream* NativeFileSystem::CreateStream() {
    // The nothrow form gives null when memory runs out, as the interface promises, instead of
    // throwing.
    return new (std::nothrow) NativeFileStream();
}
DirectoryFinder* NativeFileSystem::CreateFinder() {
    return new (std::nothrow) NativeDirectoryFinder();
}
int NativeFileSystem::MakeDirectory(const char* path) {
    return os::create_directory(path) ? 1 : 0;
}
