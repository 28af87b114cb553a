// Whole folder trees for patch authoring and checking: the files below a folder, a tree copied or
// removed, two files compared, a scratch folder. Quiet, unlike the patch run's tree operations:
// callers report what failed. Paths use "\" between their parts, relative paths below a root too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TreeEntry {
    std::string path;  // relative to the root
    uint64_t size;     // 0 for a folder
    bool is_folder;
};

// Every file and folder below `root`, folders walked to any depth (links to folders followed), in
// listing order, a folder before what it holds; false, naming the folder in `failed`, when a
// folder cannot be listed.
bool list_tree(const std::string& root, std::vector<TreeEntry>& entries, std::string& failed);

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
// of what it leads to); false, naming the file or folder in `failed`, at the first that cannot be
// copied or made.
bool copy_folder_tree(const std::string& from, const std::string& to, std::string& failed);

// Makes the folders of `file_path` that are missing (not the file's own name).
void make_parent_folders(const std::string& file_path);

enum class FileComparison { same, different, unreadable };
FileComparison compare_files(const std::string& a, const std::string& b);

// A new empty folder in the temporary folder ("<temp>\<stem>-<n>"), removed with all it holds when
// the object goes.
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // False when no folder could be made.
    bool create(const char* stem);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
