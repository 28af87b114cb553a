// The last error of the POSIX platform layer, in Win32's codes.
#include <cerrno>

#include "platform/posix/internal.h"

namespace os {
namespace posix {
namespace {
// Each thread's own, as GetLastError is: a worker's failure does not overwrite another's.
thread_local uint32_t g_last_error = 0;
}

uint32_t win32_error_from_errno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_CODE_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_CODE_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ENXIO:  // a named pipe without a reader, opened to write
            return ERROR_CODE_ACCESS_DENIED;
        case EEXIST:
            return ERROR_CODE_ALREADY_EXISTS;
        case ENOSPC:
            return ERROR_CODE_DISK_FULL;
        case ELOOP:  // O_NOFOLLOW met a link
            return ERROR_CODE_STOPPED_ON_LINK;
        case ENOTEMPTY:
            return 145;  // ERROR_DIR_NOT_EMPTY
        case ENAMETOOLONG:
            return 206;  // ERROR_FILENAME_EXCED_RANGE
        case EMFILE:
        case ENFILE:
            return 4;  // ERROR_TOO_MANY_OPEN_FILES
        default:
            return ERROR_CODE_GEN_FAILURE;
    }
}

bool fail_with(uint32_t code) {
    g_last_error = code;
    return false;
}

bool fail_with_errno() {
    return fail_with(win32_error_from_errno(errno));
}

}  // namespace posix

uint32_t last_error() {
    return posix::g_last_error;
}

}  // namespace os
