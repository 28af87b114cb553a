// POSIX implementation of the platform layer's process calls: the program's start, standard
// streams, the program's own file, the temporary folder, read-only files, and running a program (a
// Windows one under wine).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace os {
namespace {

using posix::native_path;

// run_program's result for a program that could not be started, with the reason as last error.
int not_started(uint32_t code) {
    posix::fail_with(code);
    return -1;
}

// A Windows program begins with the "MZ" of its DOS header.
bool is_windows_program(const std::string& path) {
    char magic[2] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool windows = ::read(fd, magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    ::close(fd);
    return windows;
}

bool find_in_search_path(const char* name, std::string& found) {
    const char* search_path = std::getenv("PATH");
    std::string folders = search_path != nullptr ? search_path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Makes `path` and every folder above it that is missing.
bool make_folders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The wine prefix of the programs run here: of its own, so that the registry of a game installed
// under wine is never seen; it stays in the cache folder, as making one takes a while.
bool private_wine_prefix(std::string& prefix) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache != nullptr && cache[0] == '/') {
        prefix = std::string(cache) + "/kwv/wineprefix";
    } else if (home != nullptr && home[0] == '/') {
        prefix = std::string(home) + "/.cache/kwv/wineprefix";
    } else if (temporary_folder(prefix)) {
        prefix += "/kwv-wineprefix";
    } else {
        return false;
    }
    return make_folders(prefix);
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts `arguments` in `folder` with standard input from /dev/null and standard output and error
// into `output_path`, and waits. The exit status (128 + the signal for a program killed by one);
// -1 when it could not be started. An exec that fails reports its errno through a pipe that a
// successful exec closes.
int spawn_and_wait(const std::vector<std::string>& arguments, const Environment& environment,
                   const std::string& folder, const std::string& output_path) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return not_started(posix::win32_error_from_errno(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return not_started(posix::win32_error_from_errno(error));
    }
    if (child == 0) {
        // The program starts with the signals a program is given, whatever start_program set.
        std::signal(SIGPIPE, SIG_DFL);
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        int input = ::open("/dev/null", O_RDONLY);
        int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (input >= 0 && output >= 0 && ::chdir(folder.c_str()) == 0 &&
            ::dup2(input, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0 &&
            ::dup2(output, STDERR_FILENO) >= 0) {
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
        }
        const int error = errno;
        [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    const bool exec_failed = ::read(report[0], &error, sizeof error) == sizeof error;
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (exec_failed) return not_started(posix::win32_error_from_errno(error));
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

void start_program() {
    // Windows has no SIGPIPE: a write to a closed pipe fails there, and the program says so.
    std::signal(SIGPIPE, SIG_IGN);
}

bool clear_read_only(const char* path) {
    // Read-only is the absence of every write bit (posix::is_read_only): the owner's comes back.
    struct stat info {};
    const std::string file = native_path(path);
    return ::stat(file.c_str(), &info) == 0 && ::chmod(file.c_str(), info.st_mode | S_IWUSR) == 0;
}

bool is_terminal(StandardStream stream) {
    return ::isatty(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

bool set_binary_output() {
    return true;  // no text mode here
}

bool own_program_path(std::string& path) {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return false;
    path.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

bool temporary_folder(std::string& path) {
    const char* folder = std::getenv("TMPDIR");
    path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return true;
}

int run_program(const char* program, const char* folder, const char* output_path) {
    return run_program(program, std::vector<CommandArgument>{}, folder, output_path);
}

int run_program(const char* program, const std::vector<CommandArgument>& arguments,
                const char* folder, const char* output_path) {
    const std::string program_path = native_path(program);
    std::vector<std::string> command;
    char current[4096];
    const std::string here = ::getcwd(current, sizeof current) != nullptr ? current : ".";
    for (const CommandArgument& argument : arguments) {
        if (!argument.is_file) {
            command.push_back(argument.text);
            continue;
        }
        const std::string file = native_path(argument.text.c_str());
        command.push_back(file.empty() || file[0] == '/' ? file : here + "/" + file);
    }
    if (!is_windows_program(program_path)) {
        command.insert(command.begin(), program_path);
        return spawn_and_wait(command, {}, native_path(folder), native_path(output_path));
    }

    std::string wine, wineserver, prefix;
    if (!find_in_search_path("wine", wine) || !find_in_search_path("wineserver", wineserver))
        return not_started(ERROR_CODE_FILE_NOT_FOUND);
    if (!private_wine_prefix(prefix)) return not_started(posix::win32_error_from_errno(errno));
    // No Mono or Gecko installer is offered when the prefix is made: the programs need neither.
    const Environment environment = {
        {"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    command.insert(command.begin(), {wine, program_path});
    const int status =
        spawn_and_wait(command, environment, native_path(folder), native_path(output_path));
    spawn_and_wait({wineserver, "-k"}, environment, "/", "/dev/null");
    return status;
}

bool find_program(const char* name, std::string& path) {
    return find_in_search_path(name, path);
}

}  // namespace os
