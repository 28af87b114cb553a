// Folders and listings: make, remove and enter folders, and the wildcard search of one folder.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/posix/internal.h"

namespace os {

using posix::fail_with;
using posix::fail_with_errno;
using posix::native_path;

namespace {

uint32_t windows_attributes(const std::string& name, const struct stat& info) {
    uint32_t attributes = S_ISDIR(info.st_mode) ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
    if (posix::is_read_only(info)) attributes |= ATTRIBUTE_READONLY;
    // Dot files stand for Windows' hidden files.
    if (name[0] == '.' && name != "." && name != "..") attributes |= ATTRIBUTE_HIDDEN;
    return attributes;
}

struct ListedEntry {
    std::string name;
    uint32_t attributes;
    uint64_t size;
};

// The folder part of a search pattern that ends in `wildcard`: a path like any other.
std::string pattern_folder(const char* pattern, const char* wildcard) {
    if (wildcard == pattern) return ".";
    if (wildcard == pattern + 1) return "/";  // "\*" lists the root
    return native_path(std::string(pattern, wildcard - 1).c_str());
}

}  // namespace

bool create_directory(const char* path) {
    if (posix::refused_by_seam()) return false;
    if (::mkdir(native_path(path).c_str(), 0777) != 0) return fail_with_errno();
    return true;
}

bool remove_directory(const char* path) {
    if (posix::refused_by_seam()) return false;
    std::string folder = native_path(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // RemoveDirectoryA removes a link to a folder itself, never the folder it leads to.
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return fail_with(ERROR_CODE_DIRECTORY);
        return ::unlink(folder.c_str()) == 0 ? true : fail_with_errno();
    }
    if (::rmdir(folder.c_str()) != 0) return fail_with_errno();
    return true;
}

bool flush_folder(const char* path) {
    if (posix::refused_by_seam()) return false;
    const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_with_errno();
    const bool flushed = ::fsync(fd) == 0 || fail_with_errno();
    ::close(fd);
    return flushed;
}

int get_current_directory(char* buffer, int size) {
    std::string utf8(PATH_MAX, '\0');
    if (size <= 0 || ::getcwd(utf8.data(), utf8.size()) == nullptr) return 0;
    utf8.resize(std::strlen(utf8.c_str()));
    // A folder whose name has no form in the code page cannot be handed back (nor found again).
    std::string ansi;
    if (!posix::utf8_to_ansi_text(utf8, ansi)) {
        fail_with(posix::ERROR_CODE_INVALID_NAME);
        return 0;
    }
    if (ansi.size() >= static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
    return static_cast<int>(ansi.size());
}

bool set_current_directory(const char* path) {
    if (::chdir(native_path(path).c_str()) != 0) return fail_with_errno();
    return true;
}

// The whole listing is read when the search starts, sorted as NTFS lists it.
struct FolderSearch::State {
    bool open = false;
    std::vector<ListedEntry> entries;
    size_t current = 0;
};

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}
FolderSearch::~FolderSearch() {
    close();
}

FolderSearch::Start FolderSearch::first(const char* pattern) {
    close();
    const char* wildcard = path_file_name(pattern);
    const std::string folder = pattern_folder(pattern, wildcard);

    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0) {
        fail_with(ERROR_CODE_PATH_NOT_FOUND);
        return Start::not_found;
    }
    if (!S_ISDIR(folder_info.st_mode)) {
        fail_with(ERROR_CODE_DIRECTORY);
        return Start::failed;
    }
    posix::FolderStream stream(::opendir(folder.c_str()));
    if (stream == nullptr) {
        fail_with_errno();
        return Start::failed;
    }
    std::vector<ListedEntry> entries;
    std::string name;
    const int dir = ::dirfd(stream.get());
    while (const dirent* item = ::readdir(stream.get())) {
        // A name with no form in the code page lists with "?" in its place, as FindFirstFileA
        // lists it; no file has that name, so it cannot be opened by it.
        posix::utf8_to_ansi_text(item->d_name, name);
        if (!posix::wildcard_match(wildcard, name.c_str())) continue;
        struct stat info {};
        if (::fstatat(dir, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        uint32_t attributes = 0;
        if (S_ISLNK(info.st_mode)) {
            // As wine lists a link: as what it leads to, and a link to a folder as a reparse
            // point too, which the tree operations never enter. A dangling link lists as Windows
            // lists it, a file that is a reparse point (wine leaves it out): unlisted, no walk
            // could delete it and no check would see that a file made at its name lands
            // wherever it leads.
            struct stat target {};
            if (::fstatat(dir, item->d_name, &target, 0) == 0) info = target;
            if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))
                attributes = ATTRIBUTE_REPARSE_POINT;
        }
        attributes |= windows_attributes(item->d_name, info);
        // Windows gives a folder no size; Linux gives it the size of its own listing, and a
        // dangling link the length of what it names.
        const uint64_t size = S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)
                                  ? 0
                                  : static_cast<uint64_t>(info.st_size);
        entries.push_back({name, attributes, size});
    }
    if (entries.empty()) {
        fail_with(ERROR_CODE_FILE_NOT_FOUND);
        return Start::not_found;
    }
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return posix::listing_order(a.name, b.name);
    });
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

bool FolderSearch::is_open() const {
    return state_->open;
}
const char* FolderSearch::name() const {
    return state_->entries[state_->current].name.c_str();
}
uint32_t FolderSearch::attributes() const {
    return state_->entries[state_->current].attributes;
}
uint64_t FolderSearch::size() const {
    return state_->entries[state_->current].size;
}

}  // namespace os
