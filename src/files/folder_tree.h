// Whole folder trees for patch authoring and checking: the files below a folder, a tree copied or
// removed, two files compared, a scratch folder. Quiet, unlike the patch run's tree operations: a
// failure comes back as a Status naming what failed, for the caller to report. Paths use "\"
// between their parts, relative paths below a root too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

struct TreeEntry {
    std::string path;  // relative to the root
    uint64_t size;     // 0 for a folder
    bool is_folder;
};

// Every file and folder below `root`, folders walked to any depth (links to folders followed), in
// listing order, a folder before what it holds. Fails with "could not list the folder <folder>"
// when a folder cannot be listed.
Expected<std::vector<TreeEntry>> list_tree(const std::string& root);

// Two names of one folder that differ only in case (of any letter of the code page, as Windows
// compares names): a Linux file system holds both, Windows only one of them.
struct NameTwins {
    std::string first;   // relative path, as listed first
    std::string second;  // the other, listed later
};
// Every such pair in `entries` (a listing of list_tree), in listing order. What lies below two
// twin folders pairs up again, but only the folders are named.
std::vector<NameTwins> find_name_twins(const std::vector<TreeEntry>& entries);

// Copies the tree `from` into the folder `to`, which is created (a link to a folder becomes a copy
// of what it leads to). Fails with "could not copy <path>" at the first file or folder that cannot
// be copied or made (`to` itself, a folder of `from` that cannot be listed, or a file or folder
// below `to`), leaving what was copied until then.
Status copy_folder_tree(const std::string& from, const std::string& to);

// Makes the folders of `file_path` that are missing (not the file's own name).
void make_parent_folders(const std::string& file_path);

// Whether the files `a` and `b` hold the same bytes. Fails with "could not read <a> or <b>" when
// either cannot be opened or read to its end.
Expected<bool> same_files(const std::string& a, const std::string& b);

// A new empty folder in the temporary folder ("<temp>\<stem>-<n>"), removed with all it holds when
// the object goes.
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Makes the folder. Fails with "could not make a scratch folder" when none can be made.
    Status create(const char* stem);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
