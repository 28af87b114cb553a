#include "patchfile/payload_names.h"

#include "patchfile/game_layout.h"
#include "patchfile/patch_program.h"
#include "platform/path_text.h"
#include "vfs/vfs.h"

namespace {

// The first part of `name`.
std::string first_part(const std::string& name) {
    size_t end = 0;
    while (end < name.size() && !os::is_path_separator(name[end])) ++end;
    return name.substr(0, end);
}

// Whether a part of `name` ends in a dot or a blank, which Windows drops from every name it is
// given ("Editor." opens "Editor"), so that the name stands for another.
bool has_part_windows_shortens(const std::string& name) {
    for (size_t at = 0; at < name.size(); ++at) {
        const bool part_ends = at + 1 == name.size() || os::is_path_separator(name[at + 1]);
        if (part_ends && (name[at] == '.' || name[at] == ' ')) return true;
    }
    return false;
}

// Whether `name` has an empty part: two separators in a row, or one at its end. Windows drops the
// empty part ("ui\\button.txt" opens "ui\button.txt"), so that the name stands for another.
bool has_empty_part(const std::string& name) {
    for (size_t at = 0; at < name.size(); ++at)
        if (os::is_path_separator(name[at]) &&
            (at + 1 == name.size() || os::is_path_separator(name[at + 1])))
            return true;
    return false;
}

}  // namespace

std::string payload_name_problem(const std::string& name, bool is_folder) {
    if (!vfs_entry_name_is_safe(name.c_str()))
        return "is no name Windows can hold (it names a device, a drive or a folder above)";
    // A file whose name has no form in the code page lists with "?" in place of what it cannot
    // show.
    if (os::holds_character_windows_forbids(name))
        return "is no name Windows can hold (it holds one of <>:\"|?* or a control character; a "
               "character outside the code page lists as ?)";
    // A folder entry ends in a separator, which is no part.
    const std::string trimmed = is_folder && !name.empty() && os::is_path_separator(name.back())
                                    ? name.substr(0, name.size() - 1)
                                    : name;
    if (has_part_windows_shortens(trimmed))
        return "is no name Windows can hold (a name that ends in a dot or a blank stands for "
               "the name without it)";
    if (has_empty_part(trimmed))
        return "is no name Windows can hold (an empty part between two separators stands for "
               "nothing, so that the name stands for the name without it)";
    const std::string top = first_part(name);
    for (const char* reserved :
         {PATCH_WORK_FOLDERS[0], PATCH_WORK_FOLDERS[1], PATCH_WORK_FOLDERS[2], BACKUP_FOLDER_NAME,
          JOURNAL_FILE_NAME, RUN_CLAIM_FILE_NAME, ALLOCATION_PROBE_FILE_NAME, DELTA_STREAM_NAME,
          DELTA_SOURCE_NAME})
        if (os::equal_ignoring_ascii_case(top.c_str(), reserved))
            return std::string("falls on ") + reserved + ", which the patch run keeps for itself";
    if (!is_folder)
        for (const char* folder : EDITOR_FOLDERS)
            if (os::same_folder_text(name, folder))
                return std::string("is a file where the patch run makes the folder ") + folder;
    return "";
}
