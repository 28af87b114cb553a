// A scratch folder for one fuzz target process, on tmpfs when the machine has one, so that an
// input that must exist as a file costs no disk I/O. Removed when the process exits.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

inline const std::filesystem::path& scratch_folder(const char* target) {
    namespace fs = std::filesystem;
    // Never destroyed: the exit handler below still needs it after static destructors have run.
    static const fs::path* const folder = [target] {
        std::error_code error;
        const fs::path root =
            fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        // Folders of earlier runs that ended in a crash (no exit handler ran) go first.
        const std::string stem = std::string("kwv-") + target + "-";
        for (const auto& item : fs::directory_iterator(root, error)) {
            const std::string name = item.path().filename().string();
            if (name.rfind(stem, 0) == 0 && !fs::exists("/proc/" + name.substr(stem.size())))
                fs::remove_all(item.path(), error);
        }
        auto* made = new fs::path(root / (stem + std::to_string(::getpid())));
        fs::remove_all(*made, error);
        fs::create_directories(*made);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch_folder(nullptr), ignored);
        });
        return made;
    }();
    return *folder;
}

// Writes `bytes` as the whole content of `path`, after `padding` zero bytes; false on any failure.
inline bool write_file(const std::string& path, std::string_view bytes, size_t padding = 0) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0) return false;
    bool written = padding == 0 || ::ftruncate(file, static_cast<off_t>(padding)) == 0;
    if (written && padding != 0) written = ::lseek(file, 0, SEEK_END) >= 0;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t count = ::write(file, bytes.data() + done, bytes.size() - done);
        if (count <= 0)
            written = false;
        else
            done += static_cast<size_t>(count);
    }
    return ::close(file) == 0 && written;
}

}  // namespace fuzz
