// The extractor's output folders: those of an entry's path, and a folder entry.
#include "archive/unpack_paths.h"

#include <cstdio>
#include <utility>

#include "platform/platform.h"

namespace unpacking {

bool make_entry_folders(std::string& path, size_t from) {
    bool made = false;
    for (size_t i = from; i < path.size(); ++i) {
        if (path[i] == '/') path[i] = '\\';
        if (path[i] == '\\') made = os::create_directory(path.substr(0, i).c_str()) || made;
    }
    return made;
}

void make_entry_folders(std::string& path, size_t from, std::unordered_set<std::string>& made,
                        std::vector<std::string>& new_folders) {
    for (size_t i = from; i < path.size(); ++i) {
        if (path[i] == '/') path[i] = '\\';
        if (path[i] != '\\') continue;
        std::string folder = path.substr(0, i);
        if (made.count(folder) != 0) continue;
        if (os::create_directory(folder.c_str())) new_folders.push_back(folder);
        made.insert(std::move(folder));
    }
}

UnpackEntry make_folder_entry(const char* name, uint32_t size, std::string path, size_t from) {
    if (size != 0) {
        std::fprintf(stderr, "ERROR: entry %s names a folder but holds %u bytes; not written\n",
                     name, size);
        return UnpackEntry::refused;
    }
    make_entry_folders(path, from);  // the separator at its end makes the folder itself
    path.pop_back();
    os::FolderSearch search;
    if (search.first((path + "\\*").c_str()) == os::FolderSearch::Start::found)
        return UnpackEntry::written;
    std::fprintf(stderr, "Cannot write %s\n", path.c_str());
    return UnpackEntry::failed;
}

}  // namespace unpacking
