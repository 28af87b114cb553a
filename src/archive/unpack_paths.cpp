// The extractor's output folders and files: those of an entry's path, and a folder entry.
#include "archive/unpack_paths.h"

#include <cstdio>
#include <utility>

namespace unpacking {

void report_link(const std::string& path) {
    std::fprintf(stderr, "ERROR: %s is a link, or leads through one; not written\n", path.c_str());
}

bool make_entry_folders(const os::TrustedFolder& folder, std::string& path) {
    // Both start empty on each call, so nothing is remembered from one entry to the next.
    std::unordered_set<std::string> made;
    std::vector<std::string> new_folders;
    return make_entry_folders(folder, path, made, new_folders);
}

bool make_entry_folders(const os::TrustedFolder& folder, std::string& path,
                        std::unordered_set<std::string>& made,
                        std::vector<std::string>& new_folders) {
    // The separator after the output folder names the folder itself: trusted, and there.
    for (size_t i = folder.path().size() + 1; i < path.size(); ++i) {
        // Changes the caller's string, and only as far as the walk gets: after a refusal, later
        // "/" remain.
        if (path[i] == '/') path[i] = '\\';
        if (path[i] != '\\') continue;
        // With folder "out" and path "out\a/b.txt" the walk starts at "a" and makes "out\a";
        // "b.txt" has no separator after it, so it is never made as a folder.
        std::string made_folder = path.substr(0, i);
        if (made.count(made_folder) != 0) continue;
        const os::TrustedFolder::Folder result = folder.make_folder(made_folder);
        // Parents come before children, so stopping here leaves everything deeper untried.
        if (result == os::TrustedFolder::Folder::refused) return false;
        if (result == os::TrustedFolder::Folder::made) new_folders.push_back(made_folder);
        // Moved from last, since the lines above still read it.
        made.insert(std::move(made_folder));
    }
    return true;
}

UnpackEntry make_folder_entry(const os::TrustedFolder& folder, const char* name, uint32_t size,
                              std::string path) {
    // Tested before any folder is made, so this refusal leaves nothing on disk.
    if (size != 0) {
        std::fprintf(stderr, "ERROR: entry %s names a folder but holds %u bytes; not written\n",
                     name, size);
        return UnpackEntry::refused;
    }
    // The separator at its end makes the folder itself.
    if (!make_entry_folders(folder, path)) {
        path.pop_back();
        report_link(path);
        return UnpackEntry::refused;
    }
    // Drops the final separator, which `path` must have on entry.
    path.pop_back();
    os::FolderSearch search;
    // make_entry_folders also returns true past a folder it could not make, so listing the folder
    // is what confirms it.
    if (search.first((path + "\\*").c_str()) == os::FolderSearch::Start::found)
        return UnpackEntry::written;
    std::fprintf(stderr, "Cannot write %s\n", path.c_str());
    return UnpackEntry::failed;
}

}  // namespace unpacking
