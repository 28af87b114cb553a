// What a handle holds, for TrustedFolder: where the system resolves it (/proc/self/fd, as the
// layer reads /proc/self/exe), what it is, and how many names it has.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/path_text.h"
#include "platform/posix/internal.h"
#include "platform/trusted_folder_checks.h"

namespace os::trust {

namespace {

bool resolve_descriptor(int fd, char (&resolved)[PATH_MAX + 1]) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, resolved, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX) return false;
    resolved[length] = '\0';
    return true;
}

// Whether `found` (a resolved path) is `relative` below the resolved folder: the folder exactly (a
// folder named so in another case is another folder here), the names below it as the layer finds
// names, by Windows' case rule in the code page, and with no empty names.
bool lies_at(const char* found, const std::string& resolved, const char* relative) {
    const size_t length = resolved.size() == 1 ? 0 : resolved.size();  // "/" alone
    if (std::strncmp(found, resolved.c_str(), length) != 0 || found[length] != '/') return false;
    // A name with no form in the code page is none that `relative` can name.
    std::string rest;
    if (!posix::utf8_to_ansi_text(found + length + 1, rest)) return false;
    const char* got = rest.c_str();
    const char* name = relative;
    for (;;) {
        while (is_path_separator(*name)) ++name;
        while (*name != '\0' && !is_path_separator(*name))
            if (name_upper(*name++) != name_upper(*got++)) return false;
        while (is_path_separator(*name)) ++name;
        if (*name == '\0') return *got == '\0';
        if (*got++ != '/') return false;
    }
}

}  // namespace

bool resolve_folder(const char* path, std::string& resolved) {
    const int fd = ::open(posix::native_path(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return posix::fail_with_errno();
    char found[PATH_MAX + 1];
    const bool told = resolve_descriptor(fd, found);
    ::close(fd);
    if (told) resolved = found;
    return told;
}

bool holds_own_file(FileHandle handle, const std::string& resolved, const char* relative) {
    struct stat info {};
    char found[PATH_MAX + 1];
    const int fd = static_cast<int>(handle);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        !resolve_descriptor(fd, found) || !lies_at(found, resolved, relative))
        return posix::fail_with(ERROR_CODE_STOPPED_ON_LINK);
    return true;
}

bool is_own_folder(const char* path, const std::string& resolved, const char* relative) {
    // O_PATH opens a link itself, and touches no device.
    const int fd = ::open(posix::native_path(path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return posix::fail_with_errno();
    struct stat info {};
    char found[PATH_MAX + 1];
    uint32_t refusal = 0;
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        refusal = S_ISLNK(info.st_mode) ? ERROR_CODE_STOPPED_ON_LINK : ERROR_CODE_DIRECTORY;
    else if (!resolve_descriptor(fd, found) || !lies_at(found, resolved, relative))
        refusal = ERROR_CODE_STOPPED_ON_LINK;
    ::close(fd);
    return refusal == 0 ? true : posix::fail_with(refusal);
}

void set_last_error(uint32_t code) {
    posix::fail_with(code);
}

}  // namespace os::trust
