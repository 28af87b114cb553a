// What a handle holds, for TrustedFolder: where the system resolves it (GetFinalPathNameByHandleA),
// its attributes and its count of names (GetFileInformationByHandle).
#include <windows.h>

#include <string>

#include "platform/path_text.h"
#include "platform/platform_win32_internal.h"
#include "platform/trusted_folder_checks.h"

namespace os::trust {

namespace {

bool final_path(HANDLE handle, std::string& path) {
    char buffer[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= sizeof buffer) return false;
    path.assign(buffer, length);
    return true;
}

// Whether `found` (a final path) is `relative` below the folder `resolved` (one too), as Windows
// compares names: without regard to case, for every letter of the code page; each name of `relative` as Windows stores it, without
// the dots and blanks at its end, and no empty names.
bool lies_at(const std::string& found, std::string resolved, const char* relative) {
    while (!resolved.empty() && resolved.back() == '\\') resolved.pop_back();
    std::string wanted = resolved;
    std::string name;
    auto add_name = [&] {
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (!name.empty()) wanted += "\\" + name;
        name.clear();
    };
    for (const char* c = relative; *c != '\0'; ++c) {
        if (is_path_separator(*c))
            add_name();
        else
            name += *c;
    }
    add_name();
    if (found.size() != wanted.size()) return false;
    for (size_t i = 0; i < found.size(); ++i)
        if (name_upper(found[i]) != name_upper(wanted[i])) return false;
    return true;
}

bool refuse() {
    SetLastError(ERROR_CODE_STOPPED_ON_LINK);
    return false;
}

}  // namespace

bool resolve_folder(const char* path, std::string& resolved) {
    HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool folder = GetFileInformationByHandle(handle, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool told = folder && final_path(handle, resolved);
    CloseHandle(handle);
    if (!folder) SetLastError(ERROR_DIRECTORY);
    return told;
}

bool holds_own_file(FileHandle handle, const std::string& resolved, const char* relative) {
    // Opened with FILE_FLAG_OPEN_REPARSE_POINT, a link in the file's place is the handle's own
    // file, a reparse point; one on the way was followed, and the final path shows where to.
    BY_HANDLE_FILE_INFORMATION information{};
    std::string found;
    if (!GetFileInformationByHandle(to_handle(handle), &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        information.nNumberOfLinks != 1 || !final_path(to_handle(handle), found) ||
        !lies_at(found, resolved, relative))
        return refuse();
    return true;
}

bool is_own_folder(const char* path, const std::string& resolved, const char* relative) {
    HANDLE handle = CreateFileA(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    std::string found;
    const bool told = GetFileInformationByHandle(handle, &information);
    const bool folder = told && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool own = folder && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                     final_path(handle, found) && lies_at(found, resolved, relative);
    CloseHandle(handle);
    if (!folder) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return own ? true : refuse();
}

void set_last_error(uint32_t code) {
    SetLastError(code);
}

}  // namespace os::trust
