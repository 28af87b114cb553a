// Files and handles: opening with Windows' sharing rule, reading and writing through handles and
// the runtime's buffered files, and whole-file copy, deletion, replacement and permissions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/posix/internal.h"

namespace os {

using posix::fail_with;
using posix::fail_with_errno;
using posix::is_read_only;
using posix::native_path;
using posix::refused_by_seam;

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `path` (a native path) as a regular file, nothing else: Windows cannot open a folder as a
// file, and a folder it lists holds no named pipes, devices or sockets. Opening one here could wait
// for a pipe's other end or act on a device, so it is refused before it is opened, and the open
// itself never waits should one take the file's place meanwhile. `flags` as for open(2). With
// `lock`, Windows' sharing rule is kept through an open-file-description lock: a reader's handle
// shares the file with readers, a writer's with nobody. A file that is `distinct_from`'s is refused
// as the sharing rule refuses it on Windows, where that file is open for reading. O_TRUNC is
// applied only once the file is known to be writable, locked and another, so a refused open changes
// nothing.
int open_file_descriptor(const std::string& path, int flags, bool lock,
                         const struct stat* distinct_from = nullptr) {
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    const bool follows = (flags & O_NOFOLLOW) == 0;
    struct stat info {};
    if ((follows ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0 &&
        !S_ISREG(info.st_mode)) {
        fail_with(S_ISLNK(info.st_mode) ? ERROR_CODE_STOPPED_ON_LINK : ERROR_CODE_ACCESS_DENIED);
        return -1;
    }
    int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        fail_with_errno();
        return -1;
    }
    uint32_t refusal = 0;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (writes && is_read_only(info))) {
        refusal = ERROR_CODE_ACCESS_DENIED;
    } else if (distinct_from != nullptr && same_file(info, *distinct_from)) {
        refusal = ERROR_CODE_SHARING_VIOLATION;
    } else if (lock) {
        struct flock range {};
        range.l_type = writes ? F_WRLCK : F_RDLCK;
        range.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &range) != 0) refusal = ERROR_CODE_SHARING_VIOLATION;
    }
    // The status flags F_SETFL sets are the open's own: O_APPEND alone of those it may carry. A
    // file already empty (a new one) has nothing to truncate.
    if (refusal == 0 && (::fcntl(fd, F_SETFL, flags & O_APPEND) != 0 ||
                         (truncate && info.st_size != 0 && ::ftruncate(fd, 0) != 0)))
        refusal = posix::win32_error_from_errno(errno);
    if (refusal != 0) {
        ::close(fd);
        fail_with(refusal);
        return -1;
    }
    return fd;
}

int open_flags_for_mode(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            return update ? O_RDWR : O_RDONLY;
        case 'w':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

// Closes a descriptor when it goes.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int get() const { return fd_; }
    // False when the close reports an error (a write that failed late), or nothing was open.
    bool close() {
        const bool closed = fd_ >= 0 && ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

  private:
    int fd_;
};

}  // namespace

FileHandle open_file(const char* name, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t open_flags) {
    if (((access & ACCESS_WRITE) != 0 || creation != OPEN_EXISTING_DISPOSITION) &&
        refused_by_seam())
        return INVALID_FILE_HANDLE;
    // Windows' sharing rule as the callers use it: readers share with readers, a writer (with
    // SHARE_READ or SHARE_NONE) with nobody. The lock in open_file_descriptor keeps it.
    (void)share;
    int flags = (access & ACCESS_WRITE) == 0  ? O_RDONLY
                : (access & ACCESS_READ) != 0 ? O_RDWR
                                              : O_WRONLY;
    if (creation == CREATE_ALWAYS_DISPOSITION) {
        flags |= O_CREAT | O_TRUNC;
    } else if (creation == CREATE_NEW_DISPOSITION) {
        flags |= O_CREAT | O_EXCL;
    } else if (creation != OPEN_EXISTING_DISPOSITION) {
        fail_with(ERROR_CODE_INVALID_PARAMETER);
        return INVALID_FILE_HANDLE;
    }
    // A link is opened itself on Windows, for the caller to tell by the handle; here it cannot be.
    if ((open_flags & OPEN_LINK_ITSELF) != 0) flags |= O_NOFOLLOW;
    if ((access & (ACCESS_READ | ACCESS_WRITE)) == 0) {
        fail_with(ERROR_CODE_INVALID_PARAMETER);
        return INVALID_FILE_HANDLE;
    }
    int fd = open_file_descriptor(native_path(name), flags, true);
    return fd < 0 ? INVALID_FILE_HANDLE : fd;
}

int32_t read_file(FileHandle handle, void* buffer, int32_t length) {
    if (length <= 0) return 0;
    ssize_t count = ::read(static_cast<int>(handle), buffer, static_cast<size_t>(length));
    if (count < 0) {
        fail_with_errno();
        return 0;
    }
    return static_cast<int32_t>(count);
}

int32_t read_file_at(FileHandle handle, uint64_t position, void* buffer, int32_t length) {
    if (length <= 0 || position > static_cast<uint64_t>(INT64_MAX)) return 0;
    // pread may stop short of a regular file's end when a signal comes: it goes on from there, as
    // ReadFile delivers a whole read.
    size_t done = 0;
    while (done < static_cast<size_t>(length)) {
        const ssize_t count =
            ::pread(static_cast<int>(handle), static_cast<char*>(buffer) + done,
                    static_cast<size_t>(length) - done, static_cast<off_t>(position + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) fail_with_errno();
        if (count <= 0) break;
        done += static_cast<size_t>(count);
    }
    return static_cast<int32_t>(done);
}

int32_t write_file_at(FileHandle handle, uint64_t position, const void* buffer, int32_t length) {
    if (refused_by_seam()) return 0;
    if (length <= 0 || position > static_cast<uint64_t>(INT64_MAX)) return 0;
    // WriteFile writes the whole buffer or fails: a pwrite cut short by a signal goes on.
    size_t done = 0;
    while (done < static_cast<size_t>(length)) {
        const ssize_t count =
            ::pwrite(static_cast<int>(handle), static_cast<const char*>(buffer) + done,
                     static_cast<size_t>(length) - done, static_cast<off_t>(position + done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            fail_with_errno();
            return 0;
        }
        done += static_cast<size_t>(count);
    }
    return static_cast<int32_t>(done);
}

bool set_file_length(FileHandle handle, uint64_t length) {
    if (refused_by_seam()) return false;
    if (length > static_cast<uint64_t>(INT64_MAX)) return fail_with(ERROR_CODE_INVALID_PARAMETER);
    if (::ftruncate(static_cast<int>(handle), static_cast<off_t>(length)) != 0)
        return fail_with_errno();
    return true;
}

int32_t write_file(FileHandle handle, const void* buffer, int32_t length) {
    if (refused_by_seam()) return 0;
    if (length <= 0) return 0;
    ssize_t count = ::write(static_cast<int>(handle), buffer, static_cast<size_t>(length));
    if (count < 0) {
        fail_with_errno();
        return 0;
    }
    return static_cast<int32_t>(count);
}

int32_t set_file_pointer(FileHandle handle, int32_t offset, uint32_t origin) {
    if (origin > 2) {
        fail_with(ERROR_CODE_INVALID_PARAMETER);
        return -1;
    }
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t position = ::lseek(static_cast<int>(handle), offset, whence[origin]);
    if (position < 0) {
        fail_with(ERROR_CODE_NEGATIVE_SEEK);
        return -1;
    }
    // Positions are 32-bit, as without the high part on Windows.
    return static_cast<int32_t>(static_cast<uint32_t>(position));
}

int32_t file_size(FileHandle handle) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) {
        fail_with_errno();
        return -1;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(info.st_size));
}

bool file_length(FileHandle handle, uint64_t& length) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return fail_with_errno();
    length = static_cast<uint64_t>(info.st_size);
    return true;
}

bool flush_file(FileHandle handle) {
    if (refused_by_seam()) return false;
    // Windows refuses to flush a handle that cannot write.
    int mode = ::fcntl(static_cast<int>(handle), F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return fail_with(ERROR_CODE_ACCESS_DENIED);
    if (::fsync(static_cast<int>(handle)) != 0) return fail_with_errno();
    return true;
}

bool close_file(FileHandle handle) {
    const bool refused = refused_by_seam();
    if (::close(static_cast<int>(handle)) != 0) return fail_with_errno();
    return !refused;
}

std::FILE* open_buffered(const char* path, const char* mode) {
    if (std::strpbrk(mode, "wa+") != nullptr && refused_by_seam()) return nullptr;
    int flags = open_flags_for_mode(mode);
    if (flags < 0) return nullptr;
    int fd = open_file_descriptor(native_path(path), flags, false);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

gzFile open_gzip(const char* path, const char* mode) {
    if (std::strpbrk(mode, "wa+") != nullptr && refused_by_seam()) return nullptr;
    int flags = mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    int fd = open_file_descriptor(native_path(path), flags, false);
    if (fd < 0) return nullptr;
    gzFile file = ::gzdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

int32_t buffered_file_length(std::FILE* file) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(info.st_size));
}

bool buffered_file_size(std::FILE* file, uint64_t& size) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) return fail_with_errno();
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool copy_file(const char* from, const char* to) {
    if (refused_by_seam()) return false;
    const std::string source_path = native_path(from);
    struct stat source_info {};
    if (::lstat(source_path.c_str(), &source_info) != 0) return fail_with_errno();
    // A link is not followed out of the folder being copied: what it leads to stays where it is.
    if (S_ISLNK(source_info.st_mode)) return fail_with(ERROR_CODE_ACCESS_DENIED);
    FileDescriptor source(open_file_descriptor(source_path, O_RDONLY, false));
    if (!source.is_open() || ::fstat(source.get(), &source_info) != 0) return false;
    FileDescriptor target(
        open_file_descriptor(native_path(to), O_WRONLY | O_CREAT | O_TRUNC, false, &source_info));
    if (!target.is_open()) return false;
    char buffer[1 << 16];
    for (ssize_t count; (count = ::read(source.get(), buffer, sizeof buffer)) != 0;) {
        if (count < 0 || ::write(target.get(), buffer, static_cast<size_t>(count)) != count)
            return fail_with(posix::ERROR_CODE_GEN_FAILURE);
    }
    // The read-only attribute goes with the copy, as CopyFileA takes it along.
    if (is_read_only(source_info)) ::fchmod(target.get(), source_info.st_mode & 07555);
    return target.close() ? true : fail_with(posix::ERROR_CODE_GEN_FAILURE);
}

bool replace_file(const char* from, const char* to) {
    if (refused_by_seam()) return false;
    std::string target = native_path(to);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || is_read_only(info)))
        return fail_with(ERROR_CODE_ACCESS_DENIED);
    if (::rename(native_path(from).c_str(), target.c_str()) != 0) return fail_with_errno();
    return true;
}

bool handle_identity(FileHandle handle, FileIdentity& identity) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return fail_with_errno();
    identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

bool path_identity(const char* path, FileIdentity& identity) {
    struct stat info {};
    if (::lstat(native_path(path).c_str(), &info) != 0) return fail_with_errno();
    identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

bool delete_file(const char* path) {
    if (refused_by_seam()) return false;
    std::string target = native_path(path);
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return fail_with_errno();
    if (S_ISLNK(info.st_mode)) {
        // The link goes, never what it leads to; a link to a folder is no file to DeleteFileA,
        // as a folder is not.
        struct stat target_info {};
        if (::stat(target.c_str(), &target_info) == 0 && S_ISDIR(target_info.st_mode))
            return fail_with(ERROR_CODE_ACCESS_DENIED);
    } else if (S_ISDIR(info.st_mode) || is_read_only(info)) {
        return fail_with(ERROR_CODE_ACCESS_DENIED);
    }
    if (::unlink(target.c_str()) != 0) return fail_with_errno();
    return true;
}

bool copy_permissions(const char* from, const char* to) {
    if (refused_by_seam()) return false;
    struct stat info {};
    if (::stat(native_path(from).c_str(), &info) != 0) return fail_with_errno();
    if (::chmod(native_path(to).c_str(), info.st_mode & 07777) != 0) return fail_with_errno();
    return true;
}

}  // namespace os
