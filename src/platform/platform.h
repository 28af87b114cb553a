// The one door to the operating system.
//
// Everything above this layer speaks Windows: "\" and "/" both separate folders, attribute bits are
// those of a Windows folder listing, a file without write permission is read-only for everybody,
// positions are signed 32-bit. platform_win32.cpp makes the matching Win32 calls; platform_posix.cpp
// reproduces what the callers rely on, and says where it has to emulate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include <zlib.h>

namespace os {

// Attribute bits of a listed entry, as Windows reports them.
inline constexpr uint32_t ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;

// Win32 error codes the callers tell apart (os::last_error()).
inline constexpr uint32_t ERROR_CODE_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_CODE_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_CODE_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_CODE_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_CODE_DIRECTORY = 267;

// Longest name a listing reports, terminator included (MAX_PATH).
inline constexpr int FIND_NAME_SIZE = 260;

// The calling thread's last error, as a Win32 error code.
uint32_t last_error();

// Wildcard search of one folder ("dir\*.txt"); reports "." and ".." like Windows. Closes itself
// when destroyed.
class FolderSearch {
public:
    enum class Start { found, not_found, failed };

    FolderSearch();
    ~FolderSearch();
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;

    // Ends a search still open, then starts one on `pattern`. `found`: the first match is current.
    // `not_found`: the folder, the path or any match is missing. `failed`: anything else
    // (last_error() tells what).
    Start first(const char* pattern);
    // Advances to the next match; false at the end (last_error() is ERROR_CODE_NO_MORE_FILES) or
    // on a failure, and always when no search is open.
    bool next();
    // Ends the search; harmless when none is open.
    void close();
    bool is_open() const;

    // The current match: name without folder part, attribute bits, low 32 bits of the size.
    const char* name() const;
    uint32_t attributes() const;
    uint32_t size() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The runtime's buffered fopen and zlib's gzopen, with the path handed over in Windows form.
// Both fail (null) on a folder, as on Windows.
std::FILE* open_buffered(const char* path, const char* mode);
gzFile open_gzip(const char* path, const char* mode);

// Puts `from` in the place of `to`, replacing a file that is there (atomic where the OS allows).
bool replace_file(const char* from, const char* to);
// Deletes one file; fails on a folder and on a read-only file.
bool delete_file(const char* path);

}  // namespace os
