// The erase of a whole folder tree by the names on disk. The ANSI find functions give "?" for a
// character the code page lacks, and no call opens a file by that name; the wide ones give the
// name as it is, so the erase alone of all calls lists and deletes with FindFirstFileW, DeleteFileW
// and RemoveDirectoryW. A reparse point (a symbolic link, a junction) is deleted as itself:
// RemoveDirectoryW removes a link to a folder, DeleteFileW one to a file, neither what it leads to.
// The paths are given whole with the "\\?\" prefix, which takes each name as the disk holds it: a
// device's name ("nul"), one ending in a dot or a blank, a path past MAX_PATH are all reached.
#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

#include "platform/path_text.h"
#include "platform/platform.h"
#include "platform/platform_win32_internal.h"

namespace os {
namespace {

// Folders entered below the erased one, at most: far more than any tree of paths within MAX_PATH
// holds, few enough that the walk's frames fit any thread's stack; a tree deeper is left, named.
constexpr int ERASE_MAX_DEPTH = 1024;

struct Erase {
    explicit Erase(bool clear) : clear_read_only(clear) {}

    bool clear_read_only;
    int depth = 0;
    std::wstring path;  // the entry at hand
    bool any_left = false;
    std::wstring failed;  // the first entry left
    DWORD error = 0;      // and why

    // Notes the entry at hand as left, with the last error, unless one was left before it.
    void left() {
        if (any_left) return;
        any_left = true;
        failed = path;
        error = GetLastError();
    }
};

bool erase_entry(DWORD attributes, Erase& erase);

// Deletes what the folder erase.path holds.
void erase_entries(Erase& erase) {
    if (erase.depth == ERASE_MAX_DEPTH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        erase.left();
        return;
    }
    // On the heap: a frame of the walk holds little but this.
    const auto data = std::make_unique<WIN32_FIND_DATAW>();
    const size_t length = erase.path.size();
    HANDLE search = FindFirstFileW((erase.path + L"\\*").c_str(), data.get());
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) erase.left();
        return;
    }
    ++erase.depth;
    do {
        if (std::wcscmp(data->cFileName, L".") == 0 || std::wcscmp(data->cFileName, L"..") == 0)
            continue;
        erase.path.append(L"\\").append(data->cFileName);
        if (!erase_entry(data->dwFileAttributes, erase)) erase.left();
        erase.path.resize(length);
    } while (FindNextFileW(search, data.get()));
    --erase.depth;
    const DWORD end = GetLastError();
    FindClose(search);
    SetLastError(end);
    if (end != ERROR_NO_MORE_FILES) erase.left();
}

// Deletes erase.path, a folder with all it holds; false, the last error set, when it is left.
bool erase_entry(DWORD attributes, Erase& erase) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) erase_entries(erase);
        return !refused_by_seam() && RemoveDirectoryW(erase.path.c_str()) != 0;
    }
    if (!refused_by_seam() && DeleteFileW(erase.path.c_str()) != 0) return true;
    if (!erase.clear_read_only || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    SetFileAttributesW(erase.path.c_str(),
                       attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return !refused_by_seam() && DeleteFileW(erase.path.c_str()) != 0;
}

// Text in the code page (CP_ACP) as UTF-16, and back with "?" for what has no form there.
std::wstring to_wide(const std::string& ansi) {
    const int length = static_cast<int>(ansi.size());
    std::wstring wide(static_cast<size_t>(length), L'\0');
    wide.resize(static_cast<size_t>(
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), length)));
    return wide;
}
// The path whole, with the prefix that takes its names as they are ("\\?\C:\..." or
// "\\?\UNC\server\share\..."); empty when it cannot be made.
std::wstring whole_path(const std::wstring& path) {
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) return L"";
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return L"";
    full.resize(written);
    if (full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
std::string to_shown(const std::wstring& wide) {
    const int units = static_cast<int>(wide.size());
    std::string ansi(2 * wide.size(), '\0');  // a unit takes two bytes at most in a code page
    ansi.resize(static_cast<size_t>(WideCharToMultiByte(
        CP_ACP, 0, wide.data(), units, ansi.data(), static_cast<int>(ansi.size()), "?", nullptr)));
    return ansi;
}

}  // namespace

bool erase_folder_tree(const char* path, bool clear_read_only, std::string& failed) {
    std::string given = path;
    while (!given.empty() && is_path_separator(given.back())) given.pop_back();
    const std::wstring named = to_wide(given);
    const std::wstring whole = whole_path(named);
    Erase erase(clear_read_only);
    erase.path = whole.empty() ? named : whole;
    if (whole.empty()) {
        erase.left();
    } else if (const DWORD attributes = GetFileAttributesW(whole.c_str());
               attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        erase.left();
    } else if (erase_entry(attributes, erase)) {
        return true;
    }
    erase.left();
    // Named as the caller named the folder, then as the folder holds what lies below it.
    failed = to_shown(!whole.empty() && erase.failed.rfind(whole, 0) == 0
                          ? named + erase.failed.substr(whole.size())
                          : erase.failed);
    SetLastError(erase.error);
    return false;
}

}  // namespace os
