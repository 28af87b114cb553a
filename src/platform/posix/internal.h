// Shared by the files of the POSIX implementation of the platform layer, and by nothing else: the
// last-error bookkeeping, the read-only rule, and the name rules of names.cpp.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fault_seam.h"
#include "platform/platform.h"

namespace os::posix {

// Win32 error codes that only this implementation reports.
inline constexpr uint32_t ERROR_CODE_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_CODE_DISK_FULL = 112;
inline constexpr uint32_t ERROR_CODE_GEN_FAILURE = 31;  // anything without a closer match
inline constexpr uint32_t ERROR_CODE_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_CODE_MORE_DATA = 234;

// The Win32 code for an errno value.
uint32_t win32_error_from_errno(int error);
// Sets the last error; false, so that a failing call ends with `return fail_with(...)`.
bool fail_with(uint32_t code);
bool fail_with_errno();

// Counts a call that changes the disk with the fault seam; true, with the failure of a full disk
// set, when the seam refuses it.
inline bool refused_by_seam() {
    if (!fault_seam_refuses()) return false;
    fail_with(ERROR_CODE_DISK_FULL);
    return true;
}

// Windows refuses to write, replace or delete a file that carries the read-only attribute, also
// for an administrator; root ignores permission bits, so the bits are looked at here.
inline bool is_read_only(const struct stat& info) {
    return (info.st_mode & 0222) == 0;
}

// Closes a folder stream (opendir) when it goes.
struct FolderStreamCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
};
using FolderStream = std::unique_ptr<DIR, FolderStreamCloser>;

// The system's name for a path in Windows form: "/" for each separator, and each name that does
// not exist as given spelt as the entry that matches it by Windows' case rule (os::name_upper; the
// first in listing order when several do). Names without a match, and those after them, stay as given.
std::string native_path(const char* path);

// The ANSI code page (Windows-1252, or the single-byte Windows code page PATCH_CODEPAGE names, read
// once): its number, and text converted between it and UTF-8, the encoding of names on disk here.
int ansi_code_page();
std::string ansi_to_utf8(std::string_view ansi);
// The byte that stands for a code point in the code page; -1 when it has none.
int ansi_byte_of(uint32_t code_point);
// UTF-8 text in the code page; false when a character has no form in it, or a byte is no UTF-8:
// each such character becomes "?", as WideCharToMultiByte writes it.
bool utf8_to_ansi_text(std::string_view utf8, std::string& ansi);
bool is_utf8(std::string_view text);

// Windows wildcard match of one name: letters ignore case by Windows' rule (os::name_upper), "*" spans any run, "?" one
// character, and "*.*" matches every name, also one without a dot.
bool wildcard_match(const char* pattern, const char* name);

// The order NTFS lists a folder in: "." and ".." first, then by upper-cased name (names that
// differ only in case by their bytes).
bool listing_order(const std::string& a, const std::string& b);

}  // namespace os::posix
