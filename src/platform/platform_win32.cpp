// Win32 implementation of the platform layer: thin wrappers over the calls the system is built on
// (file handles are in platform_win32_files.cpp).
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_win32_internal.h"

namespace os {

static bool mode_writes(const char* mode) {
    // One of the three letters anywhere in the mode is enough: "rb" gives false, while "r+b", "wb"
    // and "ab" give true.
    return std::strpbrk(mode, "wa+") != nullptr;
}

// Holds the calling thread's latest Win32 error, so read it right after the call that failed: a
// later system call may overwrite it.
uint32_t last_error() {
    return GetLastError();
}

bool create_directory(const char* path) {
    if (refused_by_seam()) return false;
    return CreateDirectoryA(path, nullptr) != 0;
}

bool remove_directory(const char* path) {
    if (refused_by_seam()) return false;
    return RemoveDirectoryA(path) != 0;
}
bool flush_folder(const char*) {
    // No folder is flushed here; the step exists so that the seam can make it fail like the other
    // disk operations.
    return !refused_by_seam();
}

ExclusiveClaim::Result ExclusiveClaim::acquire(const char* path) {
    release();
    // Shares nothing, so a second opener fails; deleted when closed, also by the end of a killed
    // process. A link in its place is opened, and so deleted, as itself; so is a second name of a
    // file (a hard link), which goes, the file staying. Then one try more.
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        handle = CreateFileA(
            path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
            nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_SHARING_VIOLATION ? Result::busy : Result::failed;
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(handle, &information) ||
            (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            information.nNumberOfLinks != 1) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_CODE_STOPPED_ON_LINK);
        return Result::failed;
    }
    handle_ = reinterpret_cast<FileHandle>(handle);
    path_ = path;
    return Result::held;
}

void ExclusiveClaim::release() {
    if (handle_ == INVALID_FILE_HANDLE) return;
    // Closing is also what deletes the file, through the delete-on-close flag given in acquire().
    // Resetting the handle afterwards makes a second release() do nothing.
    CloseHandle(to_handle(handle_));
    handle_ = INVALID_FILE_HANDLE;
    path_.clear();
}

bool copy_file(const char* from, const char* to) {
    if (refused_by_seam()) return false;
    // FALSE lets the copy overwrite an existing target.
    return CopyFileA(from, to, FALSE) != 0;
}

int get_current_directory(char* buffer, int size) {
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
    // On success the length excludes the terminator and is below size. A buffer that is too small
    // yields the needed size, terminator included: a 10-character path with size 10 gives 11, so 0
    // is returned, as for a failure.
    return length < static_cast<DWORD>(size) ? static_cast<int>(length) : 0;
}

bool set_current_directory(const char* path) {
    return SetCurrentDirectoryA(path) != 0;
}

void wait_for_key() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, which tells a keyboard from a redirected file or
    // pipe. _getch then takes one key without waiting for Enter.
    if (input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode)) {
        _getch();
        return;
    }
    // No console: one byte of whatever standard input is, and nothing at its end.
    char byte = 0;
    DWORD count = 0;
    if (input != INVALID_HANDLE_VALUE && input != nullptr)
        ReadFile(input, &byte, 1, &count, nullptr);
}

struct RegistryKey::State {
    HKEY key = nullptr;
};

RegistryKey::RegistryKey() : state_(std::make_unique<State>()) {}
RegistryKey::~RegistryKey() {
    close();
}

bool RegistryKey::open(const char* path) {
    // Drops the key of an earlier open(), whose handle would otherwise be overwritten and leaked.
    close();
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &state_->key) ==
           ERROR_SUCCESS;
}

bool RegistryKey::query(const char* name, char* buffer, uint32_t& size) {
    // size is the buffer's capacity in bytes on entry and the value's length on return. When the
    // buffer is too small the result is false, but size then holds the length needed.
    DWORD length = size;
    LONG status = RegQueryValueExA(state_->key, name, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(buffer), &length);
    size = length;
    return status == ERROR_SUCCESS;
}

void RegistryKey::close() {
    if (state_->key != nullptr) RegCloseKey(state_->key);
    // Cleared so that the destructor, or another open(), does not close the same key twice.
    state_->key = nullptr;
}

int32_t buffered_file_length(std::FILE* file) {
    return _filelength(_fileno(file));
}

// GetFileSizeEx on the runtime file's own handle: _filelength stops at 2 GiB, GetFileSize without
// its high word at 4 GiB.
bool buffered_file_size(std::FILE* file, uint64_t& size) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), &length))
        return false;
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

int wide_to_ansi(const uint16_t* units, int count, char* destination, int destination_size) {
    // The flags join a letter and a following combining accent into one character where possible,
    // drop accents that cannot be joined, and put "?" for what the code page lacks. Returns the
    // bytes written, or 0 on failure; with an explicit count, no terminator is added.
    return WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_DISCARDNS,
                               reinterpret_cast<const wchar_t*>(units), count, destination,
                               destination_size, "?", nullptr);
}

std::string ansi_to_utf8(const std::string& text) {
    // The conversion calls reject a length of 0, so empty text must return here.
    if (text.empty()) return text;
    const int length = static_cast<int>(text.size());
    // Windows converts only to and from UTF-16, so the text takes two steps, each run once to
    // measure and once to fill. In Windows-1252 the single byte 0xE9 becomes one UTF-16 unit and
    // then the two bytes C3 A9.
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), units);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

struct FolderSearch::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA data{};
};

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}
FolderSearch::~FolderSearch() {
    close();
}

FolderSearch::Start FolderSearch::first(const char* pattern) {
    close();
    // The search handle and the first entry arrive together, so name(), attributes() and size()
    // are ready before next() is called.
    state_->handle = FindFirstFileA(pattern, &state_->data);
    if (state_->handle != INVALID_HANDLE_VALUE) return Start::found;
    // An empty result is kept apart from a real error, so that a caller does not take an
    // unreadable folder for an empty one.
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_NO_MORE_FILES:
            return Start::not_found;
        default:
            return Start::failed;
    }
}

bool FolderSearch::next() {
    if (state_->handle == INVALID_HANDLE_VALUE) return false;
    // Overwrites the entry in place, so a pointer from name() must be copied before moving on.
    // False means the end or an error; the handle stays open until close(), first() or the
    // destructor.
    return FindNextFileA(state_->handle, &state_->data) != 0;
}

void FolderSearch::close() {
    if (state_->handle == INVALID_HANDLE_VALUE) return;
    FindClose(state_->handle);
    state_->handle = INVALID_HANDLE_VALUE;
}

bool FolderSearch::is_open() const {
    return state_->handle != INVALID_HANDLE_VALUE;
}
const char* FolderSearch::name() const {
    return state_->data.cFileName;
}
uint32_t FolderSearch::attributes() const {
    return state_->data.dwFileAttributes;
}
uint64_t FolderSearch::size() const {
    // The high half must be widened before the shift, which would otherwise be done in 32 bits.
    // High 1 and low 5 give 4294967301.
    return (static_cast<uint64_t>(state_->data.nFileSizeHigh) << 32) | state_->data.nFileSizeLow;
}

std::FILE* open_buffered(const char* path, const char* mode) {
    if (mode_writes(mode) && refused_by_seam()) return nullptr;
    return std::fopen(path, mode);
}

gzFile open_gzip(const char* path, const char* mode) {
    if (mode_writes(mode) && refused_by_seam()) return nullptr;
    return gzopen(path, mode);
}

bool replace_file(const char* from, const char* to) {
    if (refused_by_seam()) return false;
    // Without the flag that allows copying, a move to another volume fails, so both paths must be
    // on the same one.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool delete_file(const char* path) {
    if (refused_by_seam()) return false;
    return DeleteFileA(path) != 0;
}

bool free_disk_space(const char* path, DiskSpace& space, const char*) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(path, &available, nullptr, nullptr)) return false;
    space.bytes_free = available.QuadPart;
    // GetDiskFreeSpaceA takes a folder named with a trailing "\", as a drive's root is. Its counts
    // of clusters may be capped on a large volume, never the cluster's size.
    std::string folder = path;
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    // Typically 8 sectors of 512 bytes, giving 4096. If this second query fails the size is 0,
    // meaning unknown, and the function still succeeds with the free bytes found above.
    space.cluster_size = GetDiskFreeSpaceA(folder.c_str(), &sectors_per_cluster, &bytes_per_sector,
                                           &free_clusters, &clusters)
                             ? sectors_per_cluster * bytes_per_sector
                             : 0;
    space.free_file_slots = NO_FILE_SLOT_LIMIT;
    return true;
}

int processor_count() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// The runtime's narrow arguments are already in the ANSI code page, so they are copied as they
// are, where the POSIX constructor converts from UTF-8.
AnsiArguments::AnsiArguments(int argc, char** argv) : strings_(argv, argv + argc) {
    point_at_strings();
}

bool copy_permissions(const char*, const char*) {
    return true;
}

bool clear_read_only(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Only the read-only bit is masked out; writing a fixed value instead would lose attributes
    // such as hidden or system.
    return SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

void start_program() {}

bool is_terminal(StandardStream stream) {
    HANDLE handle =
        GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

bool set_binary_output() {
    // Text still buffered must go out under the old mode, or its line ends would lose their
    // translation.
    std::fflush(stdout);
    return _setmode(_fileno(stdout), _O_BINARY) != -1;
}

bool own_program_path(std::string& path) {
    char buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A path that does not fit is cut off and reported with the full buffer size, so a length
    // equal to the size is a failure too.
    if (length == 0 || length >= sizeof buffer) return false;
    path.assign(buffer, length);
    return true;
}

// The system's answer ends in a backslash, which is stripped: "C:\Temp\" becomes "C:\Temp".
// Stopping at three characters keeps "C:\" whole, as "C:" alone means the current folder of that
// drive.
bool temporary_folder(std::string& path) {
    char buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof buffer, buffer);
    if (length == 0 || length >= sizeof buffer) return false;
    path.assign(buffer, length);
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return true;
}

namespace {

// A kernel handle closed when it goes out of scope.
struct ScopedHandle {
    HANDLE handle;
    explicit ScopedHandle(HANDLE h) : handle(h) {}
    ~ScopedHandle() {
        if (valid()) CloseHandle(handle);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    // Both values are tested because CreateFileA reports failure as INVALID_HANDLE_VALUE while
    // other calls use null.
    bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
};

// `argument` as the C runtime's parser reads it back as one argument: quoted when it holds a space,
// a tab or a quote (or is empty); a quote escaped with a backslash, and the backslashes before a
// quote (the closing one included) doubled, as only those are read as escapes.
std::string quoted_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            // Backslashes are held back until the next character shows whether they stand before a
            // quote.
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3: two that read back as one, and one
        // that escapes the quote. Before another character the count stays as it was.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // For "C:\my dir\" the last backslash is doubled; left single, it would escape the closing
    // quote and the argument would run on into the next.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace

int run_program(const char* program, const char* folder, const char* output_path) {
    return run_program(program, std::vector<CommandArgument>{}, folder, output_path);
}

int run_program(const char* program, const std::vector<CommandArgument>& arguments,
                const char* folder, const char* output_path) {
    // TRUE makes the handles opened with it inheritable; the child can use them only if
    // CreateProcessA is told to inherit as well.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // Reading from NUL gives the end of input at once, so a child that asks for input does not
    // hang waiting for a key.
    ScopedHandle input(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ScopedHandle output(CreateFileA(output_path, GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.valid() || !output.valid()) return -1;
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input.handle;
    start.hStdOutput = output.handle;
    // Errors share the output's handle and thus its file position, so the two streams follow each
    // other in the file instead of overwriting one another.
    start.hStdError = output.handle;
    PROCESS_INFORMATION process{};
    // The program's own name is read up to its closing quote, without escapes; a Windows file name
    // holds no quote.
    std::string command_line = std::string("\"") + program + "\"";
    for (const CommandArgument& argument : arguments) {
        std::string text = argument.text;
        char full[MAX_PATH * 4];
        // The child starts in `folder`, where a relative name would lead elsewhere, so file
        // arguments are made absolute against this process's current folder first. If that fails
        // or does not fit, the text goes as given.
        const DWORD length =
            argument.is_file ? GetFullPathNameA(text.c_str(), sizeof full, full, nullptr) : 0;
        if (length > 0 && length < sizeof full) text.assign(full, length);
        command_line += " " + quoted_argument(text);
    }
    if (!CreateProcessA(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder,
                        &start, &process))
        return -1;
    ScopedHandle thread(process.hThread);
    ScopedHandle child(process.hProcess);
    // The exit code is final only once the process has ended; asked earlier, the system would
    // answer STILL_ACTIVE.
    WaitForSingleObject(child.handle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.handle, &code);
    return static_cast<int>(code);
}

bool find_program(const char* name, std::string& path) {
    char buffer[MAX_PATH * 4];
    // The null path selects the system's own search order, and ".exe" is added only to a name
    // without an extension.
    const DWORD length = SearchPathA(nullptr, name, ".exe", sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return false;
    path.assign(buffer, length);
    return true;
}

}  // namespace os
