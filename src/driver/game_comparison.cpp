/*
 * Lists both folders, keys each file by entry_key and walks the two maps: first the newer one, for
 * added and changed files, then the older one, for removed files. Pairs of equal size are compared
 * by content, and a merged archive that differs is opened in both folders so that its entries are
 * compared instead. An unreadable file or archive becomes a difference of its own and the walk
 * goes on; only a folder that cannot be listed ends it.
 */
#include "driver/game_comparison.h"

#include <map>

#include "archive/archive_reader.h"
#include "driver/folder_tree.h"

namespace {

// emplace keeps the first of two files whose keys are equal. The map's order also sets the order
// of the reported differences.
std::map<std::string, TreeFile> by_key(const std::vector<TreeFile>& files) {
    std::map<std::string, TreeFile> keyed;
    for (const TreeFile& file : files) keyed.emplace(entry_key(file.path), file);
    return keyed;
}

// The entries of one merged archive; false, with why, when it cannot be read whole.
bool read_archive(const std::string& path, ArchiveContents& contents, std::string& reason) {
    ArchiveReader reader;
    const ArchiveReader::Open opened = reader.open(path.c_str(), {0});
    if (opened != ArchiveReader::Open::opened) {
        reason = describe_open_failure(opened, path.c_str(), {0});
        return false;
    }
    if (read_contents(reader, contents)) return true;
    reason = path + ": " + contents.failures.front();
    return false;
}

void compare_archives(const std::string& older, const std::string& newer, const TreeFile& file,
                      std::vector<GameDifference>& differences) {
    ArchiveContents old_contents, new_contents;
    std::string reason;
    // A failure in the older archive leaves the newer one unread, and one difference stands for
    // the whole archive.
    if (!read_archive(older, old_contents, reason) || !read_archive(newer, new_contents, reason)) {
        differences.push_back({GameDifference::unreadable, file.path, "", file.size, reason});
        return;
    }
    // Indexed by the kind of an EntryChange, so the order here must stay that of its enum.
    static const GameDifference::Kind KINDS[] = {
        GameDifference::entry_added, GameDifference::entry_removed, GameDifference::entry_changed};
    for (const EntryChange& change : compare_contents(old_contents, new_contents))
        differences.push_back({KINDS[change.kind], file.path, change.name, change.size, ""});
}

std::string joined(const std::string& folder, const std::string& relative) {
    return folder + "\\" + relative;
}

}  // namespace

bool is_merged_archive(const std::string& path) {
    const std::string key = entry_key(path);
    for (const char* archive : MERGED_ARCHIVES)
        if (key == archive) return true;
    return false;
}

bool compare_games(const std::string& older, const std::string& newer,
                   const std::vector<std::string>& ignored_in_older,
                   std::vector<GameDifference>& differences, std::string& failed) {
    differences.clear();
    std::vector<TreeFile> old_list, new_list;
    if (!list_files(older, old_list, failed) || !list_files(newer, new_list, failed)) return false;
    std::map<std::string, TreeFile> old_files = by_key(old_list);
    const std::map<std::string, TreeFile> new_files = by_key(new_list);
    // A name that the newer folder also has stays in, or its file would be reported as added. The
    // key covers the whole relative path, so a bare name does not match a file in a subfolder.
    for (const std::string& name : ignored_in_older)
        if (new_files.count(entry_key(name)) == 0) old_files.erase(entry_key(name));

    for (const auto& [key, file] : new_files) {
        const auto old_file = old_files.find(key);
        if (old_file == old_files.end()) {
            differences.push_back({GameDifference::file_added, file.path, "", file.size, ""});
            continue;
        }
        const std::string old_path = joined(older, old_file->second.path);
        const std::string new_path = joined(newer, file.path);
        // Files of different sizes cannot be equal, so they are not read here. For a merged
        // archive this only leads on to the entry comparison, which may find nothing to report.
        const FileComparison same = old_file->second.size == file.size
                                        ? compare_files(old_path, new_path)
                                        : FileComparison::different;
        if (same == FileComparison::unreadable)
            differences.push_back({GameDifference::unreadable, file.path, "", file.size,
                                   "could not read " + old_path + " or " + new_path});
        else if (same == FileComparison::different && is_merged_archive(file.path))
            compare_archives(old_path, new_path, file, differences);
        else if (same == FileComparison::different)
            differences.push_back({GameDifference::file_changed, file.path, "", file.size, ""});
    }
    for (const auto& [key, file] : old_files)
        if (new_files.count(key) == 0)
            differences.push_back({GameDifference::file_removed, file.path, "", file.size, ""});
    return true;
}
