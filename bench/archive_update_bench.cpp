// The archive update benchmark's games, changes and measurements; archive_update_bench.sh drives it.
//
//   archive_update_bench content TREE OUT JOIN
//       OUT gets TREE's files at their paths; each non-text file (not .txt, .po or .pot) is joined
//       with the JOIN - 1 non-text files after it (in name order, from the first again after the
//       last), so that the content grows about JOIN times while the number of files stays.
//   archive_update_bench change KIND OLD NEW WRITTEN
//       NEW gets OLD's files as hard links, except those KIND changes or adds, which are written
//       anew; WRITTEN lists their paths, one a line. KIND is
//         line     one line of one text file changed, and one text file added;
//         tenth    a tenth of the files changed (text files spread over the tree), a line each;
//         compact  non-text files making up more than 40 % of the content changed by a few bytes
//                  each (their stored share is higher still: the text files compress, they do
//                  not), so that an update in place would leave more than a quarter of the
//                  archive unused.
//   archive_update_bench copy FROM TO
//       copies FROM to TO through a 1 MiB buffer and flushes TO (fsync); prints "copy <seconds>".
//   archive_update_bench run [--sample VOLUME] FOLDER LOG COMMAND [ARGUMENT...]
//       runs COMMAND in FOLDER, standard input from /dev/null, its output to LOG; prints
//       "run <seconds> <exit status>", and with --sample also the most bytes in use on VOLUME's
//       file system while it ran, less those in use before it started (statvfs every 100 us,
//       and once more after it ends).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

bool is_text(const fs::path& path) { return bench::is_text(path.filename().string()); }

using bench::write_file;

std::vector<fs::path> relative_files(const fs::path& root) {
    std::vector<fs::path> files;
    for (const fs::path& path : bench::files_below(root)) files.push_back(path.lexically_relative(root));
    return files;
}

int make_content(const fs::path& tree, const fs::path& out, size_t join) {
    const std::vector<fs::path> files = relative_files(tree);
    std::vector<size_t> binaries;
    for (size_t i = 0; i < files.size(); ++i)
        if (!is_text(files[i])) binaries.push_back(i);
    size_t next_binary = 0;
    uintmax_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string bytes = bench::read_file(tree / files[i]);
        if (!is_text(files[i])) {
            for (size_t k = 1; k < join; ++k)
                bytes += bench::read_file(tree / files[binaries[(next_binary + k) % binaries.size()]]);
            ++next_binary;
        }
        if (!write_file(out / files[i], bytes)) {
            std::fprintf(stderr, "archive_update_bench: could not write %s\n", (out / files[i]).c_str());
            return 1;
        }
        total += bytes.size();
    }
    std::printf("content: %zu files, %ju bytes\n", files.size(), total);
    return 0;
}

// One line near the middle of a text changed: words appended to it.
std::string change_a_line(const std::string& text) {
    size_t at = text.find('\n', text.size() / 2);
    if (at == std::string::npos) at = text.size();
    return text.substr(0, at) + " (changed in the new release)" + text.substr(at);
}

int make_change(const std::string& kind, const fs::path& old_root, const fs::path& new_root,
                const fs::path& written_list) {
    const std::vector<fs::path> files = relative_files(old_root);
    std::vector<fs::path> texts, binaries;
    uintmax_t total = 0;
    for (const fs::path& file : files) {
        (is_text(file) ? texts : binaries).push_back(file);
        total += fs::file_size(old_root / file);
    }
    std::vector<fs::path> changed;
    std::vector<std::pair<fs::path, std::string>> added;
    if (kind == "line") {
        changed.push_back(texts[texts.size() / 2]);
        added.emplace_back("mods/default/patch_notes.txt",
                           "Patch notes\n\nA line of the quests changed.\nThis file is new.\n");
    } else if (kind == "tenth") {
        const size_t count = (files.size() + 5) / 10;
        if (count > texts.size()) {
            std::fprintf(stderr, "archive_update_bench: fewer text files than a tenth of the files\n");
            return 1;
        }
        for (size_t i = 0; i < count; ++i) changed.push_back(texts[i * texts.size() / count]);
    } else if (kind == "compact") {
        // Every other non-text file, then the ones between, until the share is reached.
        uintmax_t share = 0;
        for (size_t start : {0, 1})
            for (size_t i = start; i < binaries.size() && share * 10 <= total * 4; i += 2) {
                changed.push_back(binaries[i]);
                share += fs::file_size(old_root / binaries[i]);
            }
    } else {
        std::fprintf(stderr, "archive_update_bench: unknown change %s\n", kind.c_str());
        return 2;
    }

    std::ofstream list(written_list);
    uintmax_t written = 0;
    auto own = [&](const fs::path& file, const std::string& bytes) {
        list << file.generic_string() << '\n';
        written += bytes.size();
        return write_file(new_root / file, bytes);
    };
    std::vector<fs::path> linked;
    for (const fs::path& file : files)
        if (std::find(changed.begin(), changed.end(), file) == changed.end()) linked.push_back(file);
    for (const fs::path& file : linked) {
        std::error_code error;
        fs::create_directories((new_root / file).parent_path(), error);
        fs::create_hard_link(old_root / file, new_root / file, error);
        if (error) {
            std::fprintf(stderr, "archive_update_bench: could not link %s\n", (new_root / file).c_str());
            return 1;
        }
    }
    for (const fs::path& file : changed) {
        std::string bytes = bench::read_file(old_root / file);
        if (is_text(file)) {
            bytes = change_a_line(bytes);
        } else {
            const std::string mark = "changed bytes";
            bytes.replace(bytes.size() / 2, std::min(mark.size(), bytes.size() - bytes.size() / 2), mark);
        }
        if (!own(file, bytes)) return 1;
    }
    for (const auto& [file, bytes] : added)
        if (!own(file, bytes)) return 1;
    if (!list) return 1;
    std::printf("change %s: %zu of %zu files changed, %zu added; %ju bytes written of %ju\n", kind.c_str(),
                changed.size(), files.size(), added.size(), written, total);
    return 0;
}

int copy_with_flush(const char* from, const char* to) {
    const auto start = std::chrono::steady_clock::now();
    const int in = ::open(from, O_RDONLY);
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "archive_update_bench: could not open %s or %s\n", from, to);
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) return 1;
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put <= 0) return 1;
            done += put;
        }
    }
    if (::fsync(out) != 0 || ::close(out) != 0) return 1;
    ::close(in);
    std::printf("copy %.4f\n", bench::seconds_since(start));
    return 0;
}

uintmax_t used_bytes(const char* volume) {
    struct statvfs figures {};
    if (::statvfs(volume, &figures) != 0) return 0;
    return static_cast<uintmax_t>(figures.f_blocks - figures.f_bfree) * figures.f_frsize;
}

int run_command(const char* volume, const char* folder, const char* log, char** command) {
    const uintmax_t before = volume ? used_bytes(volume) : 0;
    uintmax_t peak = before;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || ::chdir(folder) != 0) _exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    if (volume) {
        const timespec pause{0, 100'000};
        while (::waitpid(child, &status, WNOHANG) == 0) {
            peak = std::max(peak, used_bytes(volume));
            ::nanosleep(&pause, nullptr);
        }
        peak = std::max(peak, used_bytes(volume));
    } else if (::waitpid(child, &status, 0) != child) {
        return 1;
    }
    const double seconds = bench::seconds_since(start);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("run %.4f %d", seconds, code);
    if (volume) std::printf(" %ju", peak - before);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "content" && argc == 5) return make_content(argv[2], argv[3], std::stoul(argv[4]));
    if (mode == "change" && argc == 6) return make_change(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "copy" && argc == 4) return copy_with_flush(argv[2], argv[3]);
    if (mode == "run" && argc >= 5) {
        const bool sample = std::strcmp(argv[2], "--sample") == 0;
        if (!sample || argc >= 7) {
            char** rest = argv + (sample ? 4 : 2);
            return run_command(sample ? argv[3] : nullptr, rest[0], rest[1], rest + 2);
        }
    }
    std::fprintf(stderr,
                 "usage: archive_update_bench content TREE OUT JOIN\n"
                 "       archive_update_bench change line|tenth|compact OLD NEW WRITTEN\n"
                 "       archive_update_bench copy FROM TO\n"
                 "       archive_update_bench run [--sample VOLUME] FOLDER LOG COMMAND [ARGUMENT...]\n");
    return 2;
}
