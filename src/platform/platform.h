// The one door to the operating system.
//
// Everything above this layer speaks Windows: "\" and "/" both separate folders, attribute bits are
// those of a Windows folder listing, a file without write permission is read-only for everybody,
// positions are signed 32-bit. platform_win32.cpp makes the matching Win32 calls;
// posix/ reproduces what the callers rely on, and says where it has to emulate.
//
// Names are found without regard to case, in every path any function here takes: a name that does
// not exist as given names the entry that matches it ignoring the case of ASCII letters (bytes
// above 127 compare exactly; an exact match wins, then the first in listing order). A name the
// layer makes (a missing last name, missing folders) keeps the case it is given.
//
// Names are text in the ANSI code page, as on Windows, so that names travel unchanged between the
// two: Windows-1252 (the game's English edition) unless PATCH_CODEPAGE names another single-byte
// Windows code page (1250 to 1258). posix/ converts them to and from UTF-8 at the system's door; a
// name on disk with no form in the code page lists with "?" in place of what it cannot show, and
// so cannot be opened by that name (only erase_folder_tree reaches it, to delete it).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace os {

// Attribute bits of a listed entry, as Windows reports them.
inline constexpr uint32_t ATTRIBUTE_READONLY = 0x01;
inline constexpr uint32_t ATTRIBUTE_HIDDEN = 0x02;
inline constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;  // with DIRECTORY: a link to a folder

// Win32 error codes the callers tell apart (os::last_error()).
inline constexpr uint32_t ERROR_CODE_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_CODE_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_CODE_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_CODE_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_CODE_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_CODE_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_CODE_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_CODE_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_CODE_NEGATIVE_SEEK = 131;
inline constexpr uint32_t ERROR_CODE_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_CODE_STOPPED_ON_LINK = 681;  // ERROR_STOPPED_ON_SYMLINK
inline constexpr uint32_t ERROR_CODE_DIRECTORY = 267;
inline constexpr uint32_t ERROR_CODE_ELEVATION_REQUIRED = 740;

// Longest name a listing reports, terminator included (MAX_PATH).
inline constexpr int FIND_NAME_SIZE = 260;

// The calling thread's last error, as a Win32 error code.
uint32_t last_error();
// A Win32 error code in a few words, for a message ("access denied"): the same words on every
// system; null for a code without words here.
const char* error_words(uint32_t code);

// File handles (CreateFileA and friends). Access, share and creation values are Win32's.
using FileHandle = intptr_t;
inline constexpr FileHandle INVALID_FILE_HANDLE = -1;
inline constexpr uint32_t ACCESS_READ = 0x80000000;    // GENERIC_READ
inline constexpr uint32_t ACCESS_WRITE = 0x40000000;   // GENERIC_WRITE
inline constexpr uint32_t SHARE_NONE = 0;              // no other handle, for any access
inline constexpr uint32_t SHARE_READ = 1;              // FILE_SHARE_READ
inline constexpr uint32_t CREATE_NEW_DISPOSITION = 1;  // fails when the file exists
inline constexpr uint32_t CREATE_ALWAYS_DISPOSITION = 2;
inline constexpr uint32_t OPEN_EXISTING_DISPOSITION = 3;
// A flag of open_file (FILE_FLAG_OPEN_REPARSE_POINT): a link or other reparse point at the last
// name is not followed. Windows opens it itself, which the caller tells by the handle
// (TrustedFolder); Linux cannot, and fails with ERROR_CODE_STOPPED_ON_LINK. Wine follows a
// symbolic link all the same.
inline constexpr uint32_t OPEN_LINK_ITSELF = 0x00200000;

// Opens `name`; INVALID_FILE_HANDLE on failure. Another opener may read a file while it is open
// with SHARE_READ, and nobody may write it: two readers share a file, a writer shares it with none.
// Only a file opens: a folder, and on Linux a named pipe, a device or a socket, are refused
// (ERROR_CODE_ACCESS_DENIED) at once; no open here ever waits. `flags`: 0 or OPEN_LINK_ITSELF.
FileHandle open_file(const char* name, uint32_t access, uint32_t share, uint32_t creation,
                     uint32_t flags = 0);
// Bytes transferred; 0 on failure.
int32_t read_file(FileHandle handle, void* buffer, int32_t length);
int32_t write_file(FileHandle handle, const void* buffer, int32_t length);
// Moves by `offset` from start (0), current position (1) or end (2); the new position, -1 on
// failure (a negative position, an unknown origin).
int32_t set_file_pointer(FileHandle handle, int32_t offset, uint32_t origin);
// Low 32 bits of the file's length; -1 on failure.
int32_t file_size(FileHandle handle);
// The file's length whole, all 64 bits of it; false when it cannot be told.
bool file_length(FileHandle handle, uint64_t& length);
bool flush_file(FileHandle handle);
bool close_file(FileHandle handle);
// Up to `length` bytes from `position` of a file opened for reading: how many, fewer than asked
// only at the file's end (0 there) or on a failure. Any number of threads may read one handle this
// way at once. On Windows it moves the handle's file pointer too, so a handle read by position is
// not also read in order.
int32_t read_file_at(FileHandle handle, uint64_t position, void* buffer, int32_t length);

// Writes `length` bytes at `position` of a file opened for writing, growing it as needed: how many
// were written, 0 on failure. Any number of threads may write one handle this way at once, each
// to bytes of its own. On Windows it moves the handle's file pointer too.
int32_t write_file_at(FileHandle handle, uint64_t position, const void* buffer, int32_t length);
// Cuts a file opened for writing to `length` bytes (or grows it with zeros); false on failure,
// the file as it was. Passes the fault seam. On Windows the handle's file pointer is left at that
// length.
bool set_file_length(FileHandle handle, uint64_t length);

// A file opened for reading by position alone (read_file_at), from any number of threads at once;
// closed when destroyed. Opened as a NativeFileStream opens for reading: it shares the file with
// other readers.
class PositionedFile {
  public:
    PositionedFile() = default;
    ~PositionedFile() { close(); }
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    // Closes a file still open, then opens `path`; false when it cannot be opened.
    bool open(const char* path) {
        close();
        handle_ = open_file(path, ACCESS_READ, SHARE_READ, OPEN_EXISTING_DISPOSITION);
        return handle_ != INVALID_FILE_HANDLE;
    }
    void close() {
        if (handle_ != INVALID_FILE_HANDLE) close_file(handle_);
        handle_ = INVALID_FILE_HANDLE;
    }
    // As read_file_at; 0 when no file is open.
    int32_t read_at(uint64_t position, void* buffer, int32_t length) const {
        return handle_ != INVALID_FILE_HANDLE ? read_file_at(handle_, position, buffer, length) : 0;
    }

  private:
    FileHandle handle_ = INVALID_FILE_HANDLE;
};

// Creates one folder (its parent must exist); false also when it exists.
bool create_directory(const char* path);

// Removes one empty folder; of a link to a folder, the link alone, never the folder it leads to.
bool remove_directory(const char* path);
// Deletes the folder `path` with all it holds. Each entry below it is reached by the name the file
// system holds, not by its text in the code page: also one whose name has no form there (which a
// listing shows with "?" and no other call here reaches), so that nothing left in a folder keeps it
// from going. A link or another reparse point (a junction), there or at `path` itself, goes as
// itself, never entered nor what it leads to; a file at `path` goes too. A read-only file stays
// unless `clear_read_only`. True when nothing is left (also when nothing was there); otherwise
// false, with `failed` naming the first entry that could not be deleted (its path, the names as a
// listing shows them) and last_error() telling why. Each deletion passes the fault seam.
bool erase_folder_tree(const char* path, bool clear_read_only, std::string& failed);
// Copies one file over an existing one (not over a read-only file: the read-only attribute goes
// with the copy, as CopyFileA does it). Fails with ERROR_CODE_SHARING_VIOLATION, the file intact,
// when `to` is `from`'s own file, whatever name or path reaches it. On Linux a source that is a
// symbolic link is refused (ERROR_CODE_ACCESS_DENIED): nothing is copied in through a link.
bool copy_file(const char* from, const char* to);

// The process's current folder, absolute: its length, or 0 when it does not fit `size` bytes.
int get_current_directory(char* buffer, int size);
bool set_current_directory(const char* path);

// Waits for one key on the console, without echo, and discards it. Without a console it reads one
// byte of standard input and returns at once at its end, so an unattended run never waits.
void wait_for_key();

// A registry key under HKEY_LOCAL_MACHINE, opened for querying values; closed when destroyed.
// On Linux, where there is no registry, the file named by the environment variable PATCH_REGISTRY
// stands in: an export in the format of Windows' registry editor ("Windows Registry Editor Version
// 5.00", UTF-16 or 8-bit text, [HKEY_LOCAL_MACHINE\...] sections, "name"="value" lines with \\ and
// \" escapes, name=dword:, hex: and hex(N): values, a line ending in "\" going on in the next).
// A stand-in that cannot be read (no such file, a folder, no export, a line that does not parse) is
// a registry without the key.
class RegistryKey {
  public:
    RegistryKey();
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens `path` (below HKEY_LOCAL_MACHINE); false when the key cannot be opened.
    bool open(const char* path);
    // Reads a value of any type into `buffer` of `size` bytes and sets `size` to the bytes read, as
    // RegQueryValueExA does: strings (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in the ANSI code page
    // with the terminating zeros they hold, a DWORD as 4 little-endian bytes, any other type as
    // stored. False when no key is open, the value is missing, or it does not fit (last_error()
    // 234, ERROR_MORE_DATA, and `size` the bytes needed). The bytes are not checked for a
    // terminating zero.
    bool query(const char* name, char* buffer, uint32_t& size);
    void close();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The length of a buffered runtime file as stored on disk (buffered writes not counted).
int32_t buffered_file_length(std::FILE* file);
// The same length whole, all 64 bits of it (the call above keeps the low 32); false when it cannot
// be told.
bool buffered_file_size(std::FILE* file, uint64_t& size);

// UTF-16 units to the ANSI code page, unmappable characters becoming "?" (WideCharToMultiByte with
// CP_ACP). Bytes written; with `destination_size` 0 the bytes needed; 0 on failure or when the
// result does not fit.
int wide_to_ansi(const uint16_t* units, int count, char* destination, int destination_size);

// Text in the ANSI code page as UTF-8, for output that must be UTF-8 (JSON): MultiByteToWideChar
// with CP_ACP, then to UTF-8. A byte the code page leaves undefined becomes the control character
// of the same number.
std::string ansi_to_utf8(const std::string& text);

// Windows' case rule for names (NTFS's, and wine's): every letter of the code page that has an
// upper case in it folds, not only ASCII's (in Windows-1252 the e with an acute accent in either
// case is one letter). The archives' readers fold ASCII letters only (path_text.h). `c` in upper
// case; a byte without one as it is.
char name_upper(char c);
// Whether two names (or paths) are one to Windows' case rule; no other folding.
bool same_name_ignoring_case(const char* a, const char* b);

// The program's arguments as Windows hands them to main: text in the ANSI code page. Linux hands
// them over in UTF-8; there they are converted, a character outside the code page becoming "?" as
// on Windows. The vector lives as long as this object.
class AnsiArguments {
  public:
    AnsiArguments(int argc, char** argv);
    AnsiArguments(const AnsiArguments&) = delete;
    AnsiArguments& operator=(const AnsiArguments&) = delete;

    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }

  private:
    void point_at_strings() {
        for (std::string& argument : strings_) pointers_.push_back(argument.data());
        pointers_.push_back(nullptr);
    }

    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Wildcard search of one folder ("dir\*.txt"); reports "." and ".." like Windows. Closes itself
// when destroyed. On Linux, as wine lists them: a symbolic link lists as what it leads to, with
// ATTRIBUTE_REPARSE_POINT too when that is a folder; a named pipe, a device or a socket lists as an
// empty file (which no open takes). A dangling link lists as Windows lists it, an empty file with
// ATTRIBUTE_REPARSE_POINT (wine does not list it).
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

    // The current match: name without folder part, attribute bits, size in bytes (0 for a folder,
    // as Windows reports it).
    const char* name() const;
    uint32_t attributes() const;
    uint64_t size() const;
    // True when the current match is "." or "..", the entries every listing but a root's carries.
    bool is_dot_entry() const {
        const char* n = name();
        return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
    }

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The runtime's buffered fopen and zlib's gzopen, with the path handed over in Windows form.
// Both fail (null) on a folder, as on Windows, and on whatever else open_file refuses.
std::FILE* open_buffered(const char* path, const char* mode);
gzFile open_gzip(const char* path, const char* mode);

// Puts `from` in the place of `to`, replacing a file that is there (atomic where the OS allows).
bool replace_file(const char* from, const char* to);
// What tells one file or folder from another, whatever name reaches it: its volume and its number
// there (GetFileInformationByHandle's; st_dev and st_ino on Linux).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};
// The identity of the file open in `handle`; false when it cannot be told.
bool handle_identity(FileHandle handle, FileIdentity& identity);
// The identity of what `path` names, its last name not followed (of a link, the link's own);
// false when nothing is there or it cannot be told. A caller that made a file or a folder and
// means to delete it again checks first that the name still names what it made.
bool path_identity(const char* path, FileIdentity& identity);

// A file open for update in place (TrustedFolder::open_for_update), held by this handle alone;
// closed when destroyed.
class InPlaceFile {
  public:
    InPlaceFile() = default;
    ~InPlaceFile() { close(); }
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;

    bool is_open() const { return handle_ != INVALID_FILE_HANDLE; }
    // Open for reading and writing, by position (read_file_at, write_file_at) or in order.
    FileHandle handle() const { return handle_; }
    // The file's identity, and its length when it was opened.
    const FileIdentity& identity() const { return identity_; }
    uint64_t length() const { return length_; }
    // Closes the file; false when the close fails (a write that failed late, the fault seam) or
    // nothing was open. The handle goes either way.
    bool close() {
        const bool closed = is_open() && close_file(handle_);
        handle_ = INVALID_FILE_HANDLE;
        return closed;
    }

  private:
    friend class TrustedFolder;
    FileHandle handle_ = INVALID_FILE_HANDLE;
    FileIdentity identity_;
    uint64_t length_ = 0;
};

// A folder trusted as given (it may itself be a link), below which nothing is reached through a
// link: a link or other reparse point on the way to a file or folder below it or in its place, and
// a file with more than one name (a hard link, whose other names may lie anywhere), are refused
// with ERROR_CODE_STOPPED_ON_LINK. What an open reached is checked on its handle (where the system
// resolves the handle to, its attributes and its count of names), not by the name before the
// open, so a link swapped in at any moment is seen. Paths below it are given whole: the folder's
// path as given, a separator, then names with "\" or "/" between them.
class TrustedFolder {
  public:
    enum class Folder { made, found, refused, failed };

    // Takes the folder `path` ("" the root) as it resolves now; false when no folder is there.
    bool open(const std::string& path);
    const std::string& path() const { return path_; }

    // Opens the file `path` for writing: a new file where none is (`created`), and else, unless
    // `only_new`, the file there, emptied only once it is known to be the folder's own.
    // INVALID_FILE_HANDLE on failure; a refused open changes nothing there, and a file it made
    // through a link swapped in on the way is deleted again.
    FileHandle create_file(const std::string& path, bool only_new, bool& created) const;
    // Opens the file `path` for reading (shared with other readers); INVALID_FILE_HANDLE on
    // failure.
    FileHandle open_file(const std::string& path) const;
    // Opens the existing file `path` for update in place into `file` (closing a file it held),
    // shared with no other handle: an open while any other handle, for reading or writing, is
    // open on it fails with ERROR_CODE_SHARING_VIOLATION, and while it is held nobody else opens
    // it, so no reader sees it half written. Refused as every open here is refused (a link or
    // other reparse point at its name or on its way, a second name: ERROR_CODE_STOPPED_ON_LINK),
    // and for a read-only file (ERROR_CODE_ACCESS_DENIED). False on failure, with nothing changed
    // and `file` closed. The open passes the fault seam, as any open that may write.
    bool open_for_update(const std::string& path, InPlaceFile& file) const;
    // Whether open_for_update would open `path` now (it opens the file and closes it again): the
    // check before a first change. False with last_error() telling why, as open_for_update.
    bool can_update(const std::string& path) const;
    // Makes the folder `path`, whose parent is the folder's own, or finds it there: `refused` when
    // a link is in its place or on its way (one it made through a link swapped in is removed
    // again), `failed` when something else is there or it cannot be made (last_error() says why).
    Folder make_folder(const std::string& path) const;

  private:
    // The part of `path` below the folder; null (ERROR_CODE_PATH_NOT_FOUND) while none is open.
    const char* relative(const std::string& path) const;

    std::string path_;      // as given
    std::string resolved_;  // as the system resolved it; empty while none is open
};

// Deletes one file; fails on a folder and on a read-only file. Of a link it deletes the link, never
// what it leads to, and fails on a link to a folder as on a folder.
bool delete_file(const char* path);

// Makes the names created, renamed or deleted in the folder `path` as durable as a flushed file's
// bytes. On Linux a folder's entries reach the disk only when the folder itself is flushed; NTFS
// logs them with the file's own metadata, so on Windows there is nothing to do.
bool flush_folder(const char* path);

// A claim that only one process holds at a time, on the file `path`: created when missing, held
// open by this process alone while the object lives, and deleted when it is released. A process
// that ends, killed or not, gives it up: a dead holder never blocks the next. A link in its place
// is taken for a stale file: the link goes, never what it leads to. Not seen by the fault seam: the
// claim changes nothing that a run must put back.
class ExclusiveClaim {
  public:
    enum class Result {
        held,    // this process holds it
        busy,    // another process holds it
        failed,  // the file cannot be created or opened (last_error() tells why)
    };

    ExclusiveClaim() = default;
    ~ExclusiveClaim() { release(); }
    ExclusiveClaim(const ExclusiveClaim&) = delete;
    ExclusiveClaim& operator=(const ExclusiveClaim&) = delete;

    // Releases a claim still held, then tries to claim `path` once, without waiting.
    Result acquire(const char* path);
    // Deletes the file and lets it go; harmless when nothing is held.
    void release();

  private:
    FileHandle handle_ = INVALID_FILE_HANDLE;
    std::string path_;  // the file, as the system names it
};

// What the volume that holds a folder still takes.
inline constexpr uint64_t NO_FILE_SLOT_LIMIT = UINT64_MAX;
struct DiskSpace {
    uint64_t bytes_free = 0;    // for the caller (a quota counted)
    uint32_t cluster_size = 0;  // the unit a file's room grows by; 0 when the volume does not tell
    uint64_t free_file_slots = NO_FILE_SLOT_LIMIT;  // files and folders that may still be made,
                                                    // or no limit (Windows volumes set none)
};
// The figures of the volume that holds the folder `path`; false when its free bytes cannot be
// told. `probe_path` (or null) names a file in that folder that the call may make and always
// deletes, with any file or link that lay at that name before (a link as itself; a folder there
// stays, and no probe is made): on Linux the unit a file takes (ext4's bigalloc clusters) shows
// only on a file written there. Windows tells its cluster and ignores it. Not seen by the fault
// seam: the probe leaves nothing a run must put back.
bool free_disk_space(const char* path, DiskSpace& space, const char* probe_path);

// Processors the machine offers this process (GetSystemInfo's count on Windows, the processors
// the process may run on on Linux); at least 1, also when the system cannot tell.
int processor_count();

// Gives `to` the permission bits of `from`, so a copy of a program runs as the program does.
// Windows runs a program by its name alone: nothing to do there.
bool copy_permissions(const char* from, const char* to);

// Clears the read-only attribute of a file, so that it can be replaced or deleted again.
bool clear_read_only(const char* path);

// The process and its surroundings.

// Sets the process up as the Windows programs run; every program's main calls it first. On Linux
// a write to a pipe whose reader has gone then fails (EPIPE), as WriteFile fails on Windows,
// instead of ending the process unannounced (SIGPIPE). Nothing to do on Windows.
void start_program();
// A tool's exit status once standard output is flushed: 1, with "ERROR: could not write to standard
// output" on standard error, when anything written to it was lost (a full disk, a pipe whose reader
// has gone); `status` otherwise.
int finish_standard_output(int status);

enum class StandardStream { output, error };
// True when the stream goes to a terminal (a console on Windows), not to a pipe or a file.
bool is_terminal(StandardStream stream);
// Puts standard output into binary mode, so that the bytes written reach it unchanged (Windows
// would otherwise write "\r\n" for every "\n"). False when the mode cannot be set.
bool set_binary_output();

// The running program's own file, as an absolute path; false when it cannot be had.
bool own_program_path(std::string& path);
// The folder for temporary files, absolute and without a separator at its end; false when there is
// none.
bool temporary_folder(std::string& path);

// Runs `program` without arguments in the folder `folder`, with nothing on its standard input and
// its standard output and standard error written to the file `output_path`, and waits for its end.
// Its exit status; -1 when it could not be started (last_error() tells why). On Linux a Windows
// program runs under wine when wine is installed: in a wine prefix of its own, made on first use
// in the user's cache folder, so that no registry of an installed game is seen, and with its
// wineserver ended afterwards.
int run_program(const char* program, const char* folder, const char* output_path);

// One argument of a command line: text handed over as it is, or the name of a file, handed over
// whole (absolute), so that the program finds it whatever folder it starts in (wine starts a Linux
// program in a folder of its own choosing); on Linux in Linux's form ("/" for "\", the names as
// found on disk).
struct CommandArgument {
    std::string text;
    bool is_file = false;
};
inline CommandArgument text_argument(std::string text) {
    return {std::move(text), false};
}
inline CommandArgument file_argument(std::string path) {
    return {std::move(path), true};
}

// As run_program, with `arguments` after the program's name, each reaching the program as one
// argument whatever it holds (spaces, quotes, a shell's special characters: no shell sees them).
// Windows hands a program one command line: each argument is quoted there as the C runtime splits
// it again.
int run_program(const char* program, const std::vector<CommandArgument>& arguments,
                const char* folder, const char* output_path);

// Finds a program on the search path (PATH; on Windows `name` with ".exe" where it has no
// extension, as SearchPathA finds it) and sets `path` to its file; false when it is not there.
bool find_program(const char* name, std::string& path);

// The fault seam, for tests: every file call above that changes the disk passes it first (opens
// that create or may write, writes, flushes, closes, copies, renames, deletions, folder creation
// and removal, buffered and gzip opens for writing; not the authoring calls clear_read_only and
// run_program, which no patch run makes). A call it refuses does nothing and fails as on a
// full disk (ERROR_DISK_FULL); a refused close still releases its handle.
enum class FaultMode {
    off,        // every call goes through
    fail_one,   // the call numbered `n` (from 1) fails, the others go through
    fail_from,  // from the call numbered `n` on every call fails: nothing after it reaches the
                // disk, as if the process had been killed there
};
// Sets the mode and counts from 0 again.
void set_fault_seam(FaultMode mode, uint32_t n = 0);
// The calls counted since the seam was last set, refused ones included.
uint32_t fault_seam_calls();

}  // namespace os
