// POSIX implementation of the platform layer. The callers were written against Windows, so this
// file reproduces the Windows behaviour they rely on; each emulated quirk is named where it is
// done.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace os {
namespace {

// One value for the whole process, not one per thread. Failing calls overwrite it and successful
// calls leave the old code in place, so it has meaning only right after a call that reported a
// failure.
uint32_t g_last_error = 0;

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
            return ERROR_CODE_ACCESS_DENIED;
        case EEXIST:
            return ERROR_CODE_ALREADY_EXISTS;
        case ENOSPC:
            return 112;  // ERROR_DISK_FULL
        // An errno value without a case above ends up here. For instance, rmdir on a folder that
        // still has entries gives ENOTEMPTY, which callers see as 31.
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

// The constant false lets a bool function record the code and leave in one return statement.
// Functions that return a handle, a count or a pointer call it for the side effect and then return
// their own failure value.
bool fail_with(uint32_t code) {
    g_last_error = code;
    return false;
}

// Must run directly after the failing call, because another library call in between may overwrite
// errno.
bool fail_with_errno() {
    return fail_with(win32_error_from_errno(errno));
}

// Windows takes "\" and "/" alike; here only "/" separates.
std::string native_path(const char* path) {
    // Works on a copy, so the caller's string keeps its backslashes. The path must not be null.
    std::string converted(path);
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return converted;
}

// Windows refuses to write, replace or delete a file that carries the read-only attribute, also
// for an administrator; root ignores permission bits, so the bits are looked at here.
bool is_read_only(const struct stat& info) {
    // 0222 holds the write bits of owner, group and others. One of them is enough to count as
    // writable: 0444 & 0222 is 0, so read-only, while 0644 & 0222 is 0200, so writable.
    return (info.st_mode & 0222) == 0;
}

// Works on ASCII alone and ignores the locale, so the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows wildcard match: ASCII letters ignore case, "*" spans any run, "?" one character, and
// "*.*" matches every name, also one without a dot.
bool wildcard_match(const char* pattern, const char* name) {
    // Tested first because the general matcher below would demand a real dot in the name.
    if (std::strcmp(pattern, "*.*") == 0) return true;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            // Remembers the star and the place in the name where it began, and first lets it match
            // nothing. An earlier star can be forgotten: it already took its shortest run, which
            // leaves the most text for what follows.
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern != '\0' && ascii_upper(*pattern) == ascii_upper(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            // On a mismatch the last star swallows one more character and the rest of the pattern
            // is tried again. With "*.txt" and "a.b.txt", the first dot matches but "t" fails
            // against "b", so the star grows until it covers "a.b" and ".txt" fits.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // The name is used up, so what is left of the pattern must be empty once trailing stars, which
    // may match nothing, are skipped.
    return *pattern == '\0';
}

// NTFS lists a folder in upper-cased name order, "." and ".." first; the same order here keeps
// archives built on Linux reproducible.
bool ntfs_order(const std::string& a, const std::string& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // Compared as unsigned, since plain char may be signed and would then sort UTF-8 bytes
        // from 0x80 upwards before the ASCII letters.
        unsigned char ca = static_cast<unsigned char>(ascii_upper(a[i]));
        unsigned char cb = static_cast<unsigned char>(ascii_upper(b[i]));
        if (ca != cb) return ca < cb;
    }
    // With an equal common part the shorter name goes first, so "DATA" precedes "data1".
    return a.size() < b.size();
}

uint32_t windows_attributes(const std::string& name, const struct stat& info) {
    uint32_t attributes = S_ISDIR(info.st_mode) ? ATTRIBUTE_DIRECTORY : ATTRIBUTE_ARCHIVE;
    if (is_read_only(info)) attributes |= ATTRIBUTE_READONLY;
    // Dot files stand for Windows' hidden files.
    if (name[0] == '.' && name != "." && name != "..") attributes |= ATTRIBUTE_HIDDEN;
    return attributes;
}

// What a folder search keeps of one entry, copied while the folder is read, so later changes on
// disk do not show in a running search.
struct ListedEntry {
    std::string name;
    uint32_t attributes;
    // Low 32 bits of the file's size.
    uint32_t size;
};

// Opens `path` as a file, never a folder (Windows cannot open a folder as a file). `flags` as for
// open(2). With `lock`, Windows' sharing rule is kept through an open-file-description lock: a
// reader's handle shares the file with readers, a writer's with nobody. O_TRUNC is applied only
// once the file is known to be writable and locked, so a refused open changes nothing.
int open_file_descriptor(const char* path, int flags, bool lock) {
    // Noted before O_TRUNC is stripped from the flags for the open call; the truncation itself
    // happens further down with ftruncate.
    const bool truncate = (flags & O_TRUNC) != 0;
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    // O_CLOEXEC keeps the descriptor from leaking into programs started with exec. 0666 matters
    // when O_CREAT makes a new file, and the umask reduces it.
    int fd = ::open(native_path(path).c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail_with_errno();
        return -1;
    }
    // The reason for a refusal is collected here so that one place closes the descriptor, and so
    // that close cannot disturb the reported code.
    uint32_t refusal = 0;
    struct stat info {};
    // The folder test is needed for reading, because open(2) accepts a folder with O_RDONLY. The
    // read-only test is needed for root, whose open succeeds despite missing write bits.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || (writes && is_read_only(info))) {
        refusal = ERROR_CODE_ACCESS_DENIED;
    } else if (lock) {
        // Zeroed start and length cover the whole file, including bytes appended later. The kernel
        // also requires l_pid to be zero for this kind of lock.
        struct flock range {};
        range.l_type = writes ? F_WRLCK : F_RDLCK;
        range.l_whence = SEEK_SET;
        // Does not wait: a conflicting lock fails at once. The lock belongs to the open file
        // description, so two separate opens inside this same process conflict as well, which
        // ordinary per-process fcntl locks would not show.
        if (::fcntl(fd, F_OFD_SETLK, &range) != 0) refusal = ERROR_CODE_SHARING_VIOLATION;
    }
    if (refusal == 0 && truncate && ::ftruncate(fd, 0) != 0)
        refusal = win32_error_from_errno(errno);
    if (refusal != 0) {
        ::close(fd);
        fail_with(refusal);
        return -1;
    }
    return fd;
}

// Turns an fopen mode into open(2) flags, or -1 for an unknown first letter. The plus sign may
// stand anywhere, so "r+b" and "rb+" both give O_RDWR; a "b" has no effect.
int open_flags_for_mode(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            return update ? O_RDWR : O_RDONLY;
        case 'w':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

}  // namespace

uint32_t last_error() {
    return g_last_error;
}

FileHandle open_file(const char* name, uint32_t access, uint32_t share, uint32_t creation) {
    (void)share;  // every caller shares reading only; the lock in open_file_descriptor keeps that
    int flags = (access & ACCESS_WRITE) == 0  ? O_RDONLY
                : (access & ACCESS_READ) != 0 ? O_RDWR
                                              : O_WRONLY;
    if (creation == CREATE_ALWAYS_DISPOSITION) {
        flags |= O_CREAT | O_TRUNC;
    } else if (creation == CREATE_NEW_DISPOSITION) {
        // O_EXCL makes an existing file fail with EEXIST, which is reported as
        // ERROR_CODE_ALREADY_EXISTS.
        flags |= O_CREAT | O_EXCL;
    } else if (creation != OPEN_EXISTING_DISPOSITION) {
        fail_with(ERROR_CODE_INVALID_PARAMETER);
        return INVALID_FILE_HANDLE;
    }
    // With neither access bit set, the flags chosen above would have meant reading. This is
    // refused before the open, so a bad argument creates or changes no file.
    if ((access & (ACCESS_READ | ACCESS_WRITE)) == 0) {
        fail_with(ERROR_CODE_INVALID_PARAMETER);
        return INVALID_FILE_HANDLE;
    }
    int fd = open_file_descriptor(name, flags, true);
    return fd < 0 ? INVALID_FILE_HANDLE : fd;
}

// Zero stands for the end of the file as well as for a failure, and the count may be smaller than
// asked, for instance near the end of the file.
int32_t read_file(FileHandle handle, void* buffer, int32_t length) {
    if (length <= 0) return 0;
    ssize_t count = ::read(static_cast<int>(handle), buffer, static_cast<size_t>(length));
    if (count < 0) {
        fail_with_errno();
        return 0;
    }
    return static_cast<int32_t>(count);
}

// May write fewer bytes than asked, so the caller has to compare the returned count with length. A
// failure returns 0 and sets the last error.
int32_t write_file(FileHandle handle, const void* buffer, int32_t length) {
    if (length <= 0) return 0;
    ssize_t count = ::write(static_cast<int>(handle), buffer, static_cast<size_t>(length));
    if (count < 0) {
        fail_with_errno();
        return 0;
    }
    return static_cast<int32_t>(count);
}

int32_t set_file_pointer(FileHandle handle, int32_t offset, uint32_t origin) {
    if (origin > 2) {
        fail_with(ERROR_CODE_INVALID_PARAMETER);
        return -1;
    }
    // Indexed by origin, 0 for the start, 1 for the current position and 2 for the end; the range
    // check above keeps the index inside the table.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t position = ::lseek(static_cast<int>(handle), offset, whence[origin]);
    if (position < 0) {
        fail_with(ERROR_CODE_NEGATIVE_SEEK);
        return -1;
    }
    // Positions are 32-bit, as without the high part on Windows.
    return static_cast<int32_t>(static_cast<uint32_t>(position));
}

int32_t file_size(FileHandle handle) {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) {
        fail_with_errno();
        return -1;
    }
    // Sizes from 2 GiB up come back negative and must be read as unsigned: 3,000,000,000 is
    // returned as -1,294,967,296. Sizes from 4 GiB up lose their high bits.
    return static_cast<int32_t>(static_cast<uint32_t>(info.st_size));
}

bool flush_file(FileHandle handle) {
    // Windows refuses to flush a handle that cannot write.
    int mode = ::fcntl(static_cast<int>(handle), F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) return fail_with(ERROR_CODE_ACCESS_DENIED);
    if (::fsync(static_cast<int>(handle)) != 0) return fail_with_errno();
    return true;
}

// Closing also gives up the sharing lock taken in open_file, since that lock lives as long as the
// open file description.
bool close_file(FileHandle handle) {
    if (::close(static_cast<int>(handle)) != 0) return fail_with_errno();
    return true;
}

bool create_directory(const char* path) {
    // Creates the last path component only; its parents must exist. The umask reduces 0777.
    if (::mkdir(native_path(path).c_str(), 0777) != 0) return fail_with_errno();
    return true;
}

bool remove_directory(const char* path) {
    if (::rmdir(native_path(path).c_str()) != 0) return fail_with_errno();
    return true;
}

bool copy_file(const char* from, const char* to) {
    const std::string source_path = native_path(from);
    // Taken before anything is opened, so a missing source or a folder leaves the target
    // untouched. The mode is used again after the copy.
    struct stat source_info {};
    if (::stat(source_path.c_str(), &source_info) != 0) return fail_with_errno();
    if (S_ISDIR(source_info.st_mode)) return fail_with(ERROR_CODE_ACCESS_DENIED);
    // Neither side takes a lock. The locks of open_file are advisory, so a file held open there
    // can still be copied.
    int source = open_file_descriptor(from, O_RDONLY, false);
    if (source < 0) return false;
    int target = open_file_descriptor(to, O_WRONLY | O_CREAT | O_TRUNC, false);
    if (target < 0) {
        ::close(source);
        return false;
    }
    char buffer[1 << 16];
    bool copied = true;
    for (ssize_t count; (count = ::read(source, buffer, sizeof buffer)) != 0;) {
        // A short write counts as a failure too, since the rest of the block would otherwise be
        // missing from the target.
        if (count < 0 || ::write(target, buffer, static_cast<size_t>(count)) != count) {
            copied = false;
            break;
        }
    }
    // Done last, once the data is written. Only the read-only state is carried over; a writable
    // source leaves the target's mode alone. The mask drops the file type bits and the write bits.
    if (copied && is_read_only(source_info)) ::fchmod(target, source_info.st_mode & 07555);
    ::close(source);
    // close stands first so that it runs even after a failed copy. Its result counts because some
    // file systems report a write error only at that point.
    copied = ::close(target) == 0 && copied;
    return copied ? true : fail_with(31);
}

// Returns the length without the terminator, or 0 when the path and its terminator do not fit. The
// last error is not set here.
int get_current_directory(char* buffer, int size) {
    if (size <= 0 || ::getcwd(buffer, static_cast<size_t>(size)) == nullptr) return 0;
    return static_cast<int>(std::strlen(buffer));
}

// The directory belongs to the whole process, so relative paths in later calls resolve against it.
bool set_current_directory(const char* path) {
    if (::chdir(native_path(path).c_str()) != 0) return fail_with_errno();
    return true;
}

void wait_for_key() {
    char byte = 0;
    if (!::isatty(STDIN_FILENO)) {
        // Not a terminal: one byte, or nothing at the end of the input.
        [[maybe_unused]] ssize_t ignored = ::read(STDIN_FILENO, &byte, 1);
        return;
    }
    struct termios saved {};
    ::tcgetattr(STDIN_FILENO, &saved);
    // Starts from the current settings so that everything except line mode, echo and the read
    // limits stays as it was; the saved copy is put back after the key.
    struct termios raw = saved;
    // Without ICANON a key arrives at once instead of after Enter, and without ECHO it is not
    // printed.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // One byte with no timeout makes read block until a key is pressed.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    [[maybe_unused]] ssize_t ignored = ::read(STDIN_FILENO, &byte, 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

// The registry stand-in: the key's string values, read from the export file when it is opened.
struct RegistryKey::State {
    // Set once the key's header has been seen, so a key without string values still counts as
    // open.
    bool open = false;
    std::map<std::string, std::string> values;  // by lower-cased name; non-strings left out
};

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A quoted registry-editor string starting at text[at] == '"': its content, with \\ and \"
// unescaped; `at` ends past the closing quote. False when it is not closed.
bool parse_quoted(const std::string& text, size_t& at, std::string& out) {
    out.clear();
    // The first increment steps over the opening quote.
    for (++at; at < text.size(); ++at) {
        if (text[at] == '"') {
            ++at;
            return true;
        }
        // A backslash is dropped and the character after it is taken as it stands, so a quote in
        // that place does not end the string. A\\B in the export becomes A\B.
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        out += text[at];
    }
    return false;
}

// The export file's text; an export saved as UTF-16 (as the registry editor writes it) is taken
// down to its ASCII bytes.
std::string read_export(const char* path) {
    // A file that cannot be opened gives an empty text, and RegistryKey::open then reports the key
    // as not found.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        std::string narrow;
        // Keeps the low byte of each little-endian pair, starting after the two marker bytes: 41
        // 00 becomes 41.
        for (size_t i = 2; i < bytes.size(); i += 2) narrow += bytes[i];
        return narrow;
    }
    return bytes;
}

}  // namespace

RegistryKey::RegistryKey() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, because the smart pointer needs the full type to delete
// it.
RegistryKey::~RegistryKey() {
    close();
}

bool RegistryKey::open(const char* path) {
    close();
    const char* file = std::getenv("PATCH_REGISTRY");
    if (file == nullptr) return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    // The complete header line in lower case. A path of Software\App gives
    // [hkey_local_machine\software\app], and comparing whole lines keeps subkeys such as
    // Software\App\Sub out.
    const std::string wanted = lower_ascii(std::string("[HKEY_LOCAL_MACHINE\\") + path + "]");
    const std::string text = read_export(file);
    bool in_key = false;
    size_t line_start = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::string line = text.substr(line_start, line_end - line_start);
        // Advanced before the continue statements below, which would otherwise loop on the same
        // line forever.
        line_start = line_end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Each header starts or ends the wanted section. The open flag stays set once found,
            // and a second section with the same header adds to the same values.
            in_key = lower_ascii(line) == wanted;
            state_->open = state_->open || in_key;
            continue;
        }
        if (!in_key || line.empty() || (line[0] != '"' && line[0] != '@')) continue;
        size_t at = 0;
        std::string name;
        // "@" marks the key's default value, which is stored under the empty name.
        if (line[0] == '@') {
            at = 1;
        } else if (!parse_quoted(line, at, name)) {
            continue;
        }
        std::string value;
        // Accepts only a quote straight after the equals sign, so entries such as dword: or hex:
        // are passed over.
        if (at < line.size() && line[at] == '=' && at + 1 < line.size() && line[at + 1] == '"') {
            at += 1;
            // A repeated name replaces the earlier value; a string without its closing quote is
            // skipped.
            if (parse_quoted(line, at, value)) state_->values[lower_ascii(name)] = value;
        }
    }
    return state_->open ? true : fail_with(ERROR_CODE_FILE_NOT_FOUND);
}

bool RegistryKey::query(const char* name, char* buffer, uint32_t& size) {
    if (!state_->open) return fail_with(6);  // ERROR_INVALID_HANDLE
    auto found = state_->values.find(lower_ascii(name));
    if (found == state_->values.end()) return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    // Counts the terminator, so "abc" needs 4 bytes.
    const uint32_t needed = static_cast<uint32_t>(found->second.size()) + 1;
    // size goes in as the capacity and comes back as the need. The buffer is not touched in this
    // case, so a caller can ask with 0 first and then allocate.
    if (needed > size) {
        size = needed;
        return fail_with(234);  // ERROR_MORE_DATA
    }
    std::memcpy(buffer, found->second.c_str(), needed);
    size = needed;
    return true;
}

void RegistryKey::close() {
    state_->open = false;
    state_->values.clear();
}

// Asks the system for the size, so the stream position does not move, but output still waiting in
// the stream's buffer is not counted.
int32_t buffered_file_length(std::FILE* file) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(info.st_size));
}

// Converts 16-bit units to UTF-8. A negative count means the text ends at a zero unit. A
// terminator is written only if it was among the converted units.
int wide_to_ansi(const uint16_t* units, int count, char* destination, int destination_size) {
    if (count < 0) {
        count = 0;
        while (units[count] != 0) ++count;
        ++count;  // the terminator is converted too
    }
    std::string out;
    for (int i = 0; i < count; ++i) {
        uint32_t unit = units[i];
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            // Two bytes with 5 and 6 bits: 0x00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += '?';  // a lone surrogate has no UTF-8 form: the default character
        } else {
            // Three bytes with 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    // A size of 0 asks for the number of bytes needed; the destination is not used and may be
    // null.
    if (destination_size == 0) return static_cast<int>(out.size());
    if (static_cast<int>(out.size()) > destination_size) {
        fail_with(ERROR_CODE_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, out.data(), out.size());
    return static_cast<int>(out.size());
}

struct FolderSearch::State {
    bool open = false;
    std::vector<ListedEntry> entries;
    size_t current = 0;
};

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}
FolderSearch::~FolderSearch() {
    close();
}

// Reads the whole folder, filters and sorts it, and stands on the first match. A previous search
// is dropped first, even when the new one then fails.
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
        // Zeroed, so an entry whose stat fails has size 0.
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
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        return ntfs_order(a.name, b.name);
    });
    // The state is filled only after every step has succeeded, so a failed start leaves the search
    // closed. An open search therefore holds at least one entry.
    state_->entries = std::move(entries);
    state_->current = 0;
    state_->open = true;
    return Start::found;
}

bool FolderSearch::next() {
    if (!state_->open) return false;
    // At the end the position stays on the last entry, so the accessors still describe it.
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
// Needs an open search. The pointer stays usable while next moves on, until close or another first
// discards the entries.
const char* FolderSearch::name() const {
    return state_->entries[state_->current].name.c_str();
}
uint32_t FolderSearch::attributes() const {
    return state_->entries[state_->current].attributes;
}
uint32_t FolderSearch::size() const {
    return state_->entries[state_->current].size;
}

std::FILE* open_buffered(const char* path, const char* mode) {
    int flags = open_flags_for_mode(mode);
    if (flags < 0) return nullptr;
    int fd = open_file_descriptor(path, flags, false);
    if (fd < 0) return nullptr;
    // fdopen does not truncate or create, so that has already happened in open_file_descriptor. On
    // success the stream owns the descriptor, and fclose closes it.
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

gzFile open_gzip(const char* path, const char* mode) {
    // Only the first letter decides the direction; the full mode string, which may hold a
    // compression level, goes on to zlib.
    int flags = mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    int fd = open_file_descriptor(path, flags, false);
    if (fd < 0) return nullptr;
    gzFile file = ::gzdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

bool replace_file(const char* from, const char* to) {
    std::string target = native_path(to);
    struct stat info {};
    // A target that does not exist fails the stat and goes on to the rename. The check is needed
    // because rename looks at the folder's permissions, not at those of the file it replaces.
    if (::stat(target.c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || is_read_only(info)))
        return fail_with(ERROR_CODE_ACCESS_DENIED);
    // rename cannot cross file systems; that fails with EXDEV and is reported as 31.
    if (::rename(native_path(from).c_str(), target.c_str()) != 0) return fail_with_errno();
    return true;
}

bool delete_file(const char* path) {
    std::string target = native_path(path);
    struct stat info {};
    // lstat looks at a symbolic link itself, matching unlink, which removes the link and not its
    // target.
    if (::lstat(target.c_str(), &info) != 0) return fail_with_errno();
    if (S_ISDIR(info.st_mode) || is_read_only(info)) return fail_with(ERROR_CODE_ACCESS_DENIED);
    if (::unlink(target.c_str()) != 0) return fail_with_errno();
    return true;
}

bool copy_permissions(const char* from, const char* to) {
    struct stat info {};
    if (::stat(native_path(from).c_str(), &info) != 0) return fail_with_errno();
    // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // Unlike copy_file, this can also make the target writable again.
    if (::chmod(native_path(to).c_str(), info.st_mode & 07777) != 0) return fail_with_errno();
    return true;
}

}  // namespace os
