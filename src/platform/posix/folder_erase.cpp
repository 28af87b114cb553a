// The erase of a whole folder tree by the names on disk. Every other call takes names in the code
// page, and a name with no form there (CJK, bytes that are no UTF-8) lists as "?" and is reached by
// none of them; here each entry is reached through a descriptor of its folder (openat, unlinkat)
// by the bytes the folder holds. A folder is opened with O_NOFOLLOW, so one swapped for a link on
// the way is never entered.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/internal.h"

namespace os {
namespace {

using posix::fail_with;
using posix::fail_with_errno;

// Readings of one folder in one erase: one deletes all that is there, the next finds what the
// first skipped as entries went.
constexpr int ERASE_READINGS = 4;

// An entry on the way down from the erased folder (whose step has no `up`), for naming one that
// is left.
struct Step {
    const Step* up;
    const char* name;  // as the disk names it; of the erased folder, its path
};

struct Erase {
    explicit Erase(bool clear) : clear_read_only(clear) {}

    bool clear_read_only;
    bool any_left = false;
    std::string failed;  // the first entry left, as the disk names it ("\\" before each name below)
    uint32_t error = 0;  // and why

    // Notes `at` as left, with the last error, unless an entry was left before it.
    void left(const Step& at) {
        if (any_left) return;
        any_left = true;
        error = last_error();
        // Its names from the bottom up, with a separator before each but the erased folder's.
        size_t end = 0;
        for (const Step* step = &at; step != nullptr; step = step->up)
            end += std::strlen(step->name) + (step->up != nullptr ? 1 : 0);
        failed.assign(end, '\\');
        for (const Step* step = &at; step != nullptr; step = step->up) {
            const size_t length = std::strlen(step->name);
            end -= length;
            std::memcpy(&failed[end], step->name, length);
            --end;
        }
    }
};

// Deletes the entry `at` of the open `folder` (a folder with all it holds, a link as itself);
// false, the last error set, when it is left.
bool erase_entry(int folder, const Step& at, Erase& erase) {
    struct stat info {};
    if (::fstatat(folder, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || fail_with_errno();  // gone already
    int removal = 0;
    if (S_ISDIR(info.st_mode)) {
        // Opened without following: a folder swapped for a link meanwhile is not entered.
        const int inside =
            ::openat(folder, at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inside < 0) return fail_with_errno();
        posix::FolderStream stream(::fdopendir(inside));
        if (stream == nullptr) {
            ::close(inside);
            return fail_with_errno();
        }
        // A folder read while its entries go may skip some: it is read again until a reading
        // deletes nothing, a few times at most, so that entries made as fast as they go (by a
        // hand that writes there too) keep no erase from ending; what is left then fails it.
        bool deleted = true;
        for (int reading = 0; deleted && reading < ERASE_READINGS; ++reading) {
            deleted = false;
            ::rewinddir(stream.get());
            while (const dirent* item = ::readdir(stream.get())) {
                if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
                    continue;
                const Step below{&at, item->d_name};
                if (erase_entry(::dirfd(stream.get()), below, erase)) {
                    deleted = true;
                } else {
                    erase.left(below);
                }
            }
        }
        removal = AT_REMOVEDIR;
    } else if (!S_ISLNK(info.st_mode) && posix::is_read_only(info)) {
        // The read-only rule is the file's (posix::is_read_only); a link has no attribute.
        // Unlinking asks nothing of the file's own mode: there is no attribute to clear first (a
        // change of mode by name would follow a link swapped in meanwhile).
        if (!erase.clear_read_only) return fail_with(ERROR_CODE_ACCESS_DENIED);
    }
    if (posix::refused_by_seam()) return false;
    return ::unlinkat(folder, at.name, removal) == 0 || fail_with_errno();
}

}  // namespace

bool erase_folder_tree(const char* path, bool clear_read_only, std::string& failed) {
    std::string folder = posix::native_path(path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const Step top{nullptr, folder.c_str()};
    Erase erase(clear_read_only);
    if (erase_entry(AT_FDCWD, top, erase)) return true;
    erase.left(top);
    // Shown as a listing shows it: in the code page, with "?" for what has no form there.
    posix::utf8_to_ansi_text(erase.failed, failed);
    fail_with(erase.error);
    return false;
}

}  // namespace os
