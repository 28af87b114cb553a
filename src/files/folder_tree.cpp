/*
 * Visits folder trees with one recursive helper, `walk`, to which listing and copying each hand
 * their own visitor. A visitor that answers false, or a folder whose listing cannot start, ends
 * the whole recursion, and the path concerned travels out through `failed` into the message. The
 * search for twin names works on a finished listing and never touches the disk. A scratch folder
 * remembers the path it managed to create, and its destructor erases that.
 */
#include "files/folder_tree.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "files/file_entry.h"
#include "files/windows_name_case.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace {

// Joins a folder and a relative part with one "\" (none when the folder is empty).
std::string joined(const std::string& folder, const std::string& part) {
    // This lets `walk` begin with an empty relative path: the first level gives "a", not "\a". For
    // the root "C:\t" the folder becomes "C:\t\" and the pattern "C:\t\*", since the separator is
    // not doubled.
    if (folder.empty()) return part;
    if (os::is_path_separator(folder.back())) return folder + part;
    return folder + "\\" + part;
}

// Calls `visit(relative path, is_folder, size)` for every entry below `root`, a folder before what
// it holds; false, naming the folder in `failed`, when a listing cannot be started.
template <typename Visit>
bool walk(const std::string& root, const std::string& relative, Visit visit, std::string& failed) {
    os::FolderSearch search;
    const std::string folder = joined(root, relative);
    switch (search.first(joined(folder, "*").c_str())) {
        case os::FolderSearch::Start::found:
            break;
        case os::FolderSearch::Start::not_found:
            // An empty folder lists nothing; a missing one is a failure.
            if (os::last_error() == os::ERROR_CODE_FILE_NOT_FOUND) return true;
            [[fallthrough]];
        case os::FolderSearch::Start::failed:
            failed = folder;
            return false;
    }
    do {
        if (search.is_dot_entry()) continue;
        const std::string path = joined(relative, search.name());
        const bool is_folder = (search.attributes() & os::ATTRIBUTE_DIRECTORY) != 0;
        // The visitor runs before the descent, so a copy has made a folder by the time its
        // contents arrive.
        if (!visit(path, is_folder, search.size())) {
            failed = joined(root, path);
            return false;
        }
        // The inner call has already set `failed` to the deeper path, so it is passed on
        // untouched. The directory attribute alone decides, so links to folders are entered too.
        if (is_folder && !walk(root, path, visit, failed)) return false;
    } while (search.next());
    return true;
}

using FileCloser = int (*)(std::FILE*);
using ScopedFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Expected<std::vector<TreeEntry>> list_tree(const std::string& root) {
    std::vector<TreeEntry> entries;
    std::string failed;
    const bool listed = walk(
        root, "",
        [&](const std::string& path, bool is_folder, uint64_t size) {
            entries.push_back({path, is_folder ? 0 : size, is_folder});
            return true;
        },
        failed);
    if (!listed) return failure_f("could not list the folder %s", failed.c_str());
    return entries;
}

std::vector<NameTwins> find_name_twins(const std::vector<TreeEntry>& entries) {
    // Keyed by the folder as spelled and the name folded: below two twin folders the spellings of
    // the folder differ, so nothing there pairs up a second time.
    std::map<std::string, const std::string*> first_of;
    std::vector<NameTwins> twins;
    for (const TreeEntry& entry : entries) {
        const char* name = os::path_file_name(entry.path.c_str());
        // "Data\A.txt" and "Data\a.txt" both give "Data\A.TXT" and pair up; "data\a.txt" gives
        // "data\A.TXT" and does not.
        const std::string key =
            entry.path.substr(0, static_cast<size_t>(name - entry.path.c_str())) +
            windows_name_key(name);
        // `emplace` keeps the first spelling, so three spellings give two pairs, both starting
        // with the first. The stored pointers stay good because `entries` does not change here.
        const auto [found, is_first] = first_of.emplace(key, &entry.path);
        if (!is_first) twins.push_back({*found->second, entry.path});
    }
    return twins;
}

Status copy_folder_tree(const std::string& from, const std::string& to) {
    // The walk reports only what lies below its root, so the top folder is made here. One that
    // already exists is accepted, as are those further down.
    if (!os::create_directory(to.c_str()) && os::last_error() != os::ERROR_CODE_ALREADY_EXISTS)
        return failure_f("could not copy %s", to.c_str());
    std::string failed;
    const bool copied = walk(
        from, "",
        [&](const std::string& path, bool is_folder, uint64_t) {
            const std::string target = joined(to, path);
            if (is_folder)
                return os::create_directory(target.c_str()) ||
                       os::last_error() == os::ERROR_CODE_ALREADY_EXISTS;
            return os::copy_file(joined(from, path).c_str(), target.c_str());
        },
        failed);
    return copied ? Status() : failure_f("could not copy %s", failed.c_str());
}

// Creates each prefix that ends before a separator: "C:\a\b.txt" tries "C:" and then "C:\a".
// Results are ignored because existing folders fail too; a caller learns of a missing folder when
// it makes the file.
void make_parent_folders(const std::string& file_path) {
    for (size_t at = 1; at < file_path.size(); ++at)
        if (os::is_path_separator(file_path[at]) && !os::is_path_separator(file_path[at - 1]))
            os::create_directory(file_path.substr(0, at).c_str());
}

Expected<bool> same_files(const std::string& a, const std::string& b) {
    const auto unreadable = [&] {
        return failure_f("could not read %s or %s", a.c_str(), b.c_str());
    };
    ScopedFile first(os::open_buffered(a.c_str(), "rb"), std::fclose);
    ScopedFile second(os::open_buffered(b.c_str(), "rb"), std::fclose);
    if (first == nullptr || second == nullptr) return unreadable();
    // The call's own buffers: comparisons may run side by side.
    constexpr size_t CHUNK = 1 << 16;
    std::vector<char> buffers(2 * CHUNK);
    char* const one = buffers.data();
    char* const two = one + CHUNK;
    for (;;) {
        const size_t count = std::fread(one, 1, CHUNK, first.get());
        // Files of different length part here: with 70000 and 65536 bytes the first round matches,
        // then 4464 bytes meet 0. A read error also shortens a count, so it is ruled out before
        // answering false.
        if (std::fread(two, 1, CHUNK, second.get()) != count || std::memcmp(one, two, count) != 0)
            return std::ferror(first.get()) || std::ferror(second.get()) ? unreadable()
                                                                         : Expected<bool>(false);
        // A short chunk ends the comparison. Files of exactly 65536 bytes need a second round that
        // reads 0 from both, and two empty files are equal at once.
        if (count < CHUNK) return std::ferror(first.get()) ? unreadable() : Expected<bool>(true);
    }
}

// The path is empty unless `create` succeeded, so nothing else can be erased. Read-only files may
// be cleared because the folder is the object's own. A destructor has no Status to return, hence
// the warning.
ScratchFolder::~ScratchFolder() {
    if (!path_.empty() && !erase_tree(path_, true))
        std::fprintf(stderr, "Warning: could not remove the scratch folder %s\n", path_.c_str());
}

// Call it once per object: another success would replace `path_`, and only the last folder would
// be removed.
Status ScratchFolder::create(const char* stem) {
    const Status none = Status::failure("could not make a scratch folder");
    std::string temporary;
    if (!os::temporary_folder(temporary)) return none;
    // A name another run holds is passed over: creating a folder fails where one exists.
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate =
            joined(temporary, stem + std::string("-") + std::to_string(n));
        if (os::create_directory(candidate.c_str())) {
            path_ = candidate;
            return Status();
        }
        // Only a taken name is worth another number; a different error, such as a denied write,
        // would most likely meet the next candidate too.
        if (os::last_error() != os::ERROR_CODE_ALREADY_EXISTS) return none;
    }
    return none;
}
