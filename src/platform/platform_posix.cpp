// POSIX implementation of the platform layer. The callers were written against Windows, so this
// file reproduces the Windows behaviour they rely on; each emulated quirk is named where it is done.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace os {
namespace {

uint32_t g_last_error = 0;

uint32_t win32_error_from_errno(int error) {
    switch (error) {
        case ENOENT: return ERROR_CODE_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_CODE_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_CODE_ACCESS_DENIED;
        case ENOSPC: return 112;  // ERROR_DISK_FULL
        default: return 31;       // ERROR_GEN_FAILURE
    }
}

bool fail_with(uint32_t code) {
    g_last_error = code;
    return false;
}

bool fail_with_errno() { return fail_with(win32_error_from_errno(errno)); }

// Windows takes "\" and "/" alike; here only "/" separates.
std::string native_path(const char* path) {
    std::string converted(path);
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return converted;
}

// Windows refuses to write, replace or delete a file that carries the read-only attribute, also
// for an administrator; root ignores permission bits, so the bits are looked at here.
bool is_read_only(const struct stat& info) { return (info.st_mode & 0222) == 0; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows wildcard match: ASCII letters ignore case, "*" spans any run, "?" one character, and
// "*.*" matches every name, also one without a dot.
bool wildcard_match(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0) return true;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern != '\0' && ascii_upper(*pattern) == ascii_upper(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// NTFS lists a folder in upper-cased name order, "." and ".." first; the same order here keeps
// archives built on Linux reproducible.
bool ntfs_order(const std::string& a, const std::string& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned char ca = static_cast<unsigned char>(ascii_upper(a[i]));
        unsigned char cb = static_cast<unsigned char>(ascii_upper(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

uint32_t windows_attributes(const std::string& name, const struct stat& info) {
    uint32_t attributes = S_ISDIR(info.st_mode) ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
    if (is_read_only(info)) attributes |= ATTRIBUTE_READONLY;
    // Dot files stand for Windows' hidden files.
    if (name[0] == '.' && name != "." && name != "..") attributes |= ATTRIBUTE_HIDDEN;
    return attributes;
}

struct ListedEntry {
    std::string name;
    uint32_t attributes;
    uint32_t size;
};

// Opens `path` as a file, never a folder (Windows cannot open a folder as a file). `flags` as for
// open(2); O_TRUNC is applied only after the read-only check, so a refused open changes nothing.
int open_file_descriptor(const char* path, int flags) {
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    int fd = ::open(native_path(path).c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail_with_errno();
        return -1;
    }
    struct stat info {};
    bool refused = ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || (writes && is_read_only(info));
    if (!refused && truncate && ::ftruncate(fd, 0) != 0) refused = true;
    if (refused) {
        ::close(fd);
        fail_with(ERROR_CODE_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

int open_flags_for_mode(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': return update ? O_RDWR : O_RDONLY;
        case 'w': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a': return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default: return -1;
    }
}

}  // namespace

uint32_t last_error() { return g_last_error; }

struct FolderSearch::State {
    bool open = false;
    std::vector<ListedEntry> entries;
    size_t current = 0;
};

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}
FolderSearch::~FolderSearch() { close(); }

FolderSearch::Start FolderSearch::first(const char* pattern) {
    close();
    std::string full = native_path(pattern);
    size_t slash = full.rfind('/');
    std::string folder = slash == std::string::npos ? "." : full.substr(0, slash == 0 ? 1 : slash);
    std::string wildcard = slash == std::string::npos ? full : full.substr(slash + 1);

    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0) {
        g_last_error = ERROR_CODE_PATH_NOT_FOUND;
        return Start::not_found;
    }
    if (!S_ISDIR(folder_info.st_mode)) {
        g_last_error = ERROR_CODE_DIRECTORY;
        return Start::failed;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        fail_with_errno();
        return Start::failed;
    }
    std::vector<ListedEntry> entries;
    while (const dirent* item = ::readdir(dir)) {
        if (!wildcard_match(wildcard.c_str(), item->d_name)) continue;
        struct stat info {};
        // A dangling link lists as an empty file, as Windows lists a broken reparse point.
        if (::fstatat(::dirfd(dir), item->d_name, &info, 0) != 0) info.st_mode = S_IFREG | 0666;
        entries.push_back({item->d_name, windows_attributes(item->d_name, info),
                           static_cast<uint32_t>(info.st_size)});
    }
    ::closedir(dir);
    if (entries.empty()) {
        g_last_error = ERROR_CODE_FILE_NOT_FOUND;
        return Start::not_found;
    }
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return ntfs_order(a.name, b.name); });
    state_->entries = std::move(entries);
    state_->current = 0;
    state_->open = true;
    return Start::found;
}

bool FolderSearch::next() {
    if (!state_->open) return false;
    if (state_->current + 1 >= state_->entries.size()) return fail_with(ERROR_CODE_NO_MORE_FILES);
    ++state_->current;
    return true;
}

void FolderSearch::close() {
    state_->open = false;
    state_->entries.clear();
    state_->current = 0;
}

bool FolderSearch::is_open() const { return state_->open; }
const char* FolderSearch::name() const { return state_->entries[state_->current].name.c_str(); }
uint32_t FolderSearch::attributes() const { return state_->entries[state_->current].attributes; }
uint32_t FolderSearch::size() const { return state_->entries[state_->current].size; }

std::FILE* open_buffered(const char* path, const char* mode) {
    int flags = open_flags_for_mode(mode);
    if (flags < 0) return nullptr;
    int fd = open_file_descriptor(path, flags);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

gzFile open_gzip(const char* path, const char* mode) {
    int flags = mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    int fd = open_file_descriptor(path, flags);
    if (fd < 0) return nullptr;
    gzFile file = ::gzdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

bool replace_file(const char* from, const char* to) {
    std::string target = native_path(to);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || is_read_only(info)))
        return fail_with(ERROR_CODE_ACCESS_DENIED);
    if (::rename(native_path(from).c_str(), target.c_str()) != 0) return fail_with_errno();
    return true;
}

bool delete_file(const char* path) {
    std::string target = native_path(path);
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return fail_with_errno();
    if (S_ISDIR(info.st_mode) || is_read_only(info)) return fail_with(ERROR_CODE_ACCESS_DENIED);
    if (::unlink(target.c_str()) != 0) return fail_with_errno();
    return true;
}

}  // namespace os
