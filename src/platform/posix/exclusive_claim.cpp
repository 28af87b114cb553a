// The claim on a file that one process holds at a time, as Windows gives it by a handle that shares
// nothing and deletes its file when closed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/internal.h"

namespace os {

using posix::fail_with;
using posix::fail_with_errno;

namespace {
// A holder that deletes the file between our open and our lock makes us try again with a new file;
// more turns than this mean the name is being played with.
constexpr int CLAIM_TRIES = 16;
}  // namespace

ExclusiveClaim::Result ExclusiveClaim::acquire(const char* path) {
    release();
    const std::string native = posix::native_path(path);
    for (int attempt = 0; attempt < CLAIM_TRIES; ++attempt) {
        const int fd =
            ::open(native.c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd < 0) {
            // A link in the file's place goes itself, as Windows opens and deletes the link.
            if (errno == ELOOP && ::unlink(native.c_str()) == 0) continue;
            fail_with_errno();
            return Result::failed;
        }
        struct stat held {};
        const bool stat_told = ::fstat(fd, &held) == 0;
        // A second name of a file (a hard link) is a link too: this name goes, the file stays.
        if (stat_told && S_ISREG(held.st_mode) && held.st_nlink > 1) {
            ::close(fd);
            if (::unlink(native.c_str()) == 0) continue;
            fail_with_errno();
            return Result::failed;
        }
        if (!stat_told || !S_ISREG(held.st_mode) || posix::is_read_only(held)) {
            ::close(fd);
            fail_with(ERROR_CODE_ACCESS_DENIED);
            return Result::failed;
        }
        // An open-file-description lock ends with the process that holds it, however it ends.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EAGAIN || error == EACCES) {
                fail_with(ERROR_CODE_SHARING_VIOLATION);
                return Result::busy;
            }
            errno = error;
            fail_with_errno();
            return Result::failed;
        }
        // The lock must be on the file the name leads to now, not on one its holder deleted.
        struct stat named {};
        if (::lstat(native.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            handle_ = fd;
            path_ = native;
            return Result::held;
        }
        ::close(fd);
    }
    fail_with(ERROR_CODE_SHARING_VIOLATION);
    return Result::busy;
}

void ExclusiveClaim::release() {
    if (handle_ == INVALID_FILE_HANDLE) return;
    // Deleted while still locked: whoever opened the old file meanwhile sees it is no longer named.
    ::unlink(path_.c_str());
    ::close(static_cast<int>(handle_));
    handle_ = INVALID_FILE_HANDLE;
    path_.clear();
}

}  // namespace os
