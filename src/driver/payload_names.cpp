/*
 * Judges whether a payload entry's name may be used, returning the first objection as words that
 * continue a sentence about the entry, or an empty string.
 */
#include "driver/payload_names.h"

#include "driver/patch_folders.h"
#include "driver/patch_journal.h"
#include "driver/patch_program.h"
#include "platform/path_text.h"
#include "vfs/vfs.h"

namespace {

// The first part of `name`.
std::string first_part(const std::string& name) {
    // A name with no separator is returned whole.
    size_t end = 0;
    while (end < name.size() && !os::is_path_separator(name[end])) ++end;
    return name.substr(0, end);
}

}  // namespace

std::string payload_name_problem(const std::string& name, bool is_folder) {
    if (!vfs_entry_name_is_safe(name.c_str()))
        return "is no name Windows can hold (it names a device, a drive or a folder above)";
    // Only the first part counts: "a\b" is judged by "a", so whatever lies under a reserved name
    // is refused too, while that name deeper down passes.
    const std::string top = first_part(name);
    for (const char* reserved :
         {PATCH_WORK_FOLDERS[0], PATCH_WORK_FOLDERS[1], PATCH_WORK_FOLDERS[2], BACKUP_FOLDER_NAME,
          JOURNAL_FILE_NAME, RUN_CLAIM_FILE_NAME})
        if (os::equal_ignoring_ascii_case(top.c_str(), reserved))
            return std::string("falls on ") + reserved + ", which the patch run keeps for itself";
    // A folder entry may bear these names, since the run wants folders there anyway.
    if (!is_folder)
        for (const char* folder : EDITOR_FOLDERS)
            if (os::same_folder_text(name, folder))
                return std::string("is a file where the patch run makes the folder ") + folder;
    return "";
}
