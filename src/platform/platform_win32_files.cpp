// Win32 file handles: CreateFileA and the calls on its handles.
#include <windows.h>

#include "platform/platform.h"
#include "platform/platform_win32_internal.h"

namespace os {

FileHandle open_file(const char* name, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t flags) {
    if (((access & ACCESS_WRITE) != 0 || creation != OPEN_EXISTING_DISPOSITION) &&
        refused_by_seam())
        return INVALID_FILE_HANDLE;
    HANDLE handle = CreateFileA(name, access, share, nullptr, creation,
                                FILE_ATTRIBUTE_NORMAL | (flags & OPEN_LINK_ITSELF), nullptr);
    return reinterpret_cast<FileHandle>(handle);
}

int32_t read_file(FileHandle handle, void* buffer, int32_t length) {
    DWORD count = 0;
    ReadFile(to_handle(handle), buffer, static_cast<DWORD>(length), &count, nullptr);
    return static_cast<int32_t>(count);
}

namespace {

// On a handle opened for synchronous reads and writes, the offset in the OVERLAPPED record names
// where a ReadFile or WriteFile goes, and the system lets one such call run at a time: no thread
// sees another's position.
OVERLAPPED at_position(uint64_t position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
}

}  // namespace

int32_t read_file_at(FileHandle handle, uint64_t position, void* buffer, int32_t length) {
    OVERLAPPED at = at_position(position);
    DWORD count = 0;
    if (length <= 0 ||
        !ReadFile(to_handle(handle), buffer, static_cast<DWORD>(length), &count, &at))
        return 0;
    return static_cast<int32_t>(count);
}

int32_t write_file_at(FileHandle handle, uint64_t position, const void* buffer, int32_t length) {
    if (refused_by_seam()) return 0;
    OVERLAPPED at = at_position(position);
    DWORD count = 0;
    if (length <= 0 ||
        !WriteFile(to_handle(handle), buffer, static_cast<DWORD>(length), &count, &at))
        return 0;
    return static_cast<int32_t>(count);
}

bool set_file_length(FileHandle handle, uint64_t length) {
    if (refused_by_seam()) return false;
    LONG high = static_cast<LONG>(length >> 32);
    SetLastError(NO_ERROR);  // a low half of all ones is a position too: only the error tells
    const DWORD low = SetFilePointer(to_handle(handle), static_cast<LONG>(length & 0xFFFFFFFF),
                                     &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    return SetEndOfFile(to_handle(handle)) != 0;
}

int32_t write_file(FileHandle handle, const void* buffer, int32_t length) {
    if (refused_by_seam()) return 0;
    DWORD count = 0;
    WriteFile(to_handle(handle), buffer, static_cast<DWORD>(length), &count, nullptr);
    return static_cast<int32_t>(count);
}

int32_t set_file_pointer(FileHandle handle, int32_t offset, uint32_t origin) {
    return static_cast<int32_t>(SetFilePointer(to_handle(handle), offset, nullptr, origin));
}

int32_t file_size(FileHandle handle) {
    return static_cast<int32_t>(GetFileSize(to_handle(handle), nullptr));
}

bool file_length(FileHandle handle, uint64_t& length) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(to_handle(handle), &size)) return false;
    length = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool flush_file(FileHandle handle) {
    if (refused_by_seam()) return false;
    return FlushFileBuffers(to_handle(handle)) != 0;
}
bool close_file(FileHandle handle) {
    const bool refused = refused_by_seam();
    return CloseHandle(to_handle(handle)) != 0 && !refused;
}
namespace {

bool identity_of(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.index =
        (uint64_t{information.nFileIndexHigh} << 32) | uint64_t{information.nFileIndexLow};
    return true;
}

}  // namespace

bool handle_identity(FileHandle handle, FileIdentity& identity) {
    return identity_of(to_handle(handle), identity);
}

bool path_identity(const char* path, FileIdentity& identity) {
    // Attributes alone, sharing everything: the open takes nothing from a handle already open. A
    // folder opens with backup semantics; a reparse point is opened itself, not followed.
    HANDLE handle = CreateFileA(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool told = identity_of(handle, identity);
    CloseHandle(handle);
    return told;
}

}  // namespace os
