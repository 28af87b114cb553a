#include "driver/tree_ops.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/patch_folders.h"
#include "platform/platform.h"

namespace {

bool is_merge_folder(const char* name) {
    return std::strcmp(name, "_menu_common.kwv") == 0 || std::strcmp(name, "_game_common.kwv") == 0;
}

// Makes the game folder current, then `folder` (relative to it); false when it cannot be entered.
bool enter_from_game_folder(const char* folder) {
    os::set_current_directory(g_patch_folders.game.c_str());
    return std::strlen(folder) <= PATCH_PATH_MAX && os::set_current_directory(folder);
}

// Runs `descend` with the current folder saved before and made current again after. A folder whose
// way back cannot be saved is not descended into: the listing would go on in the wrong folder.
template <typename Descend>
void keeping_current_folder(Descend descend) {
    char saved[PATCH_PATH_MAX + 1];
    if (os::get_current_directory(saved, sizeof saved) == 0) return;
    descend();
    os::set_current_directory(saved);
}

}  // namespace

void copy_one_file(const char* source_file, const char* destination) {
    if (os::copy_file(source_file, destination)) {
        std::printf("File %s copied to %s \n", source_file, destination);
    } else {
        std::printf("Error while coping file: %s \n", source_file);
    }
}

void copy_one_file_to(const char* source_file,
                      std::initializer_list<const char*> destination_parts) {
    std::string destination;
    if (compose_path(destination, destination_parts)) {
        copy_one_file(source_file, destination.c_str());
    } else {
        std::printf("Error while coping file: %s \n", source_file);
    }
}

void copy_tree(const char* source, const char* destination_prefix) {
    if (!enter_from_game_folder(source)) return;
    std::string path;
    if (compose_path(path, {g_patch_folders.game.c_str(), destination_prefix}))
        os::create_directory(path.c_str());

    os::FolderSearch search;
    if (search.first("*.*") != os::FolderSearch::Start::found) {
        ask_for_key("Error 1307. Press any key\n");
        return;
    }
    std::string sub_source, sub_prefix;
    do {
        const char* name = search.name();
        if (search.is_dot_entry() || is_merge_folder(name)) continue;
        if (is_tree_folder(search.attributes())) {
            // A sub-tree whose paths would pass the limit is a folder that cannot be entered.
            if (!compose_path(sub_source, {source, name, "\\"}) ||
                !compose_path(sub_prefix, {destination_prefix, name, "\\"}))
                continue;
            keeping_current_folder([&] { copy_tree(sub_source.c_str(), sub_prefix.c_str()); });
        } else {
            copy_one_file_to(name, {g_patch_folders.game.c_str(), destination_prefix, name});
        }
    } while (search.next());
}

void remove_tree(const char* folder) {
    if (!enter_from_game_folder(folder)) return;
    os::FolderSearch search;
    if (search.first("*.*") != os::FolderSearch::Start::found) {
        ask_for_key("Error 1305. Press any key \n");
        return;
    }
    std::string path;
    do {
        const char* name = search.name();
        if (search.is_dot_entry()) continue;
        if (is_tree_folder(search.attributes())) {
            if (compose_path(path, {folder, name, "\\"}))
                keeping_current_folder([&] { remove_tree(path.c_str()); });
        } else if (compose_path(path, {g_patch_folders.game.c_str(), "\\", folder, name})) {
            os::delete_file(path.c_str());
        }
    } while (search.next());
    if (os::last_error() != os::ERROR_CODE_NO_MORE_FILES) {
        ask_for_key("Error 1306. Press any key\n");
        return;
    }
    search.close();
    os::set_current_directory(g_patch_folders.game.c_str());
    if (compose_path(path, {g_patch_folders.game.c_str(), "\\", folder}))
        os::remove_directory(path.c_str());
}
