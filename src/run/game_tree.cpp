#include "run/game_tree.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "files/windows_name_case.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "run/run_folders.h"

namespace {

// Makes the game folder current, then `folder` (relative to it); false when it cannot be entered.
bool enter_from_game_folder(const char* folder) {
    os::set_current_directory(g_patch_folders.game.c_str());
    return std::strlen(folder) <= PATCH_PATH_MAX && os::set_current_directory(folder);
}

// Runs `descend` with the current folder saved before and made current again after. A folder whose
// way back cannot be saved is not descended into: the listing would go on in the wrong folder.
// False when it was not descended into.
template <typename Descend>
bool keeping_current_folder(Descend descend) {
    char saved[PATCH_PATH_MAX + 1];
    if (os::get_current_directory(saved, sizeof saved) == 0) return false;
    descend();
    os::set_current_directory(saved);
    return true;
}

// True when the folder `folder` (relative to the game folder, ending in "\") is a link; it is then
// deleted as one.
bool removed_as_link(const char* folder) {
    std::string path;
    if (!compose_path(path, {g_patch_folders.game.c_str(), "\\", folder})) return false;
    while (!path.empty() && os::is_path_separator(path.back())) path.pop_back();
    const FoundEntry found = find_entry(path);
    if (!found.link) return false;
    remove_link(path, found.kind == FoundEntry::Kind::folder);
    return true;
}

}  // namespace

std::string LinkedFolders::on_path(const std::string& relative) {
    for (size_t at = 0; (at = relative.find_first_of("\\/", at)) != std::string::npos; ++at) {
        if (at == 0 || os::is_path_separator(relative[at - 1])) continue;
        const std::string folder = relative.substr(0, at);
        auto known = known_.find(folder);
        if (known == known_.end())
            known = known_
                        .emplace(folder, find_entry((base_.empty() ? g_patch_folders.game : base_) +
                                                    "\\" + folder)
                                             .link)
                        .first;
        if (known->second) return folder;
    }
    return "";
}

std::string link_in_the_way(const std::string& base, const std::string& relative) {
    if (const std::string folder = LinkedFolders(base).on_path(relative); !folder.empty())
        return folder + " is a link, and the patch changes nothing through links";
    if (find_entry(base + "\\" + relative).link)
        return relative + " is a link, and the patch changes nothing through links";
    return "";
}

bool is_merge_folder(const char* name) {
    return os::same_name_ignoring_case(name, MENU_MERGE_FOLDER) ||
           os::same_name_ignoring_case(name, GAME_MERGE_FOLDER);
}

bool copy_one_file(const char* source_file, const char* destination) {
    if (os::copy_file(source_file, destination)) {
        std::printf("File %s copied to %s \n", source_file, destination);
        return true;
    }
    std::printf("Error while coping file: %s \n", source_file);
    return false;
}

bool copy_one_file_to(const char* source_file,
                      std::initializer_list<const char*> destination_parts) {
    std::string destination;
    if (compose_path(destination, destination_parts))
        return copy_one_file(source_file, destination.c_str());
    std::printf("Error while coping file: %s \n", source_file);
    return false;
}

bool copy_one_file_spelt_as_given(const char* source_file,
                                  std::initializer_list<const char*> destination_parts) {
    std::string destination;
    if (compose_path(destination, destination_parts)) {
        const FoundEntry found = find_entry(destination);
        if (found.kind == FoundEntry::Kind::file &&
            found.name != os::path_file_name(destination.c_str()))
            os::delete_file(destination.c_str());
    }
    return copy_one_file_to(source_file, destination_parts);
}

namespace {

// The run's copy: a file goes only where a step of the plan puts it, and never through a link put
// in the game since the checks (each destination folder looked at once in the walk).
struct PlannedCopy {
    const std::set<std::string>& steps;  // by windows_name_key
    LinkedFolders folders;

    bool allows(const std::string& relative) {
        return steps.count(windows_name_key(relative)) != 0 && folders.on_path(relative).empty() &&
               !find_entry(g_patch_folders.game + "\\" + relative).link;
    }
};

}  // namespace

// The copy below a source folder known to lie on no link: it enters only plain folders.
static int copy_plain_tree(const char* source, const char* destination_prefix,
                           PlannedCopy* planned) {
    if (!enter_from_game_folder(source)) return 1;
    // A folder that cannot be made fails the copy even when nothing is copied into it: the payload
    // carries empty folders too.
    std::string path;
    if (compose_path(path, {g_patch_folders.game.c_str(), destination_prefix}) &&
        !os::create_directory(path.c_str()) && os::last_error() != os::ERROR_CODE_ALREADY_EXISTS)
        return 1;

    os::FolderSearch search;
    if (search.first("*.*") != os::FolderSearch::Start::found) {
        ask_for_key("Error 1307. Press any key\n");
        return 1;
    }
    int failures = 0;
    std::string sub_source, sub_prefix;
    do {
        const char* name = search.name();
        if (search.is_dot_entry() || is_merge_folder(name)) continue;
        if (is_link(search.attributes())) {
            // What a link leads to is no part of the payload.
            std::printf("Error while coping file: %s \n", name);
            ++failures;
        } else if (is_tree_folder(search.attributes())) {
            // A sub-tree whose paths would pass the limit is a folder that cannot be entered.
            if (!compose_path(sub_source, {source, name, "\\"}) ||
                !compose_path(sub_prefix, {destination_prefix, name, "\\"}) ||
                !keeping_current_folder([&] {
                    failures += copy_plain_tree(sub_source.c_str(), sub_prefix.c_str(), planned);
                }))
                ++failures;
        } else if (planned != nullptr &&
                   !planned->allows(std::string(destination_prefix + 1) + name)) {
            // A file no step of the copy names would be written where nothing was moved aside;
            // one whose way became a link after the checks would be written outside the game.
            std::printf("Error while coping file: %s \n", name);
            ++failures;
        } else if (!copy_one_file_to(name,
                                     {g_patch_folders.game.c_str(), destination_prefix, name})) {
            ++failures;
        }
    } while (search.next());
    return failures;
}

// The removal of a folder that is no link: it enters only plain folders.
static void remove_plain_tree(const char* folder) {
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
        if (is_link(search.attributes())) {
            if (compose_path(path, {g_patch_folders.game.c_str(), "\\", folder, name}))
                remove_listed_link(path, search.attributes());
        } else if (is_tree_folder(search.attributes())) {
            if (compose_path(path, {folder, name, "\\"}))
                keeping_current_folder([&] { remove_plain_tree(path.c_str()); });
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

int copy_tree(const char* source, const char* destination_prefix,
              const std::set<std::string>* planned) {
    if (!LinkedFolders().on_path(source).empty()) return 1;
    if (planned == nullptr) return copy_plain_tree(source, destination_prefix, nullptr);
    PlannedCopy copy{*planned, {}};
    return copy_plain_tree(source, destination_prefix, &copy);
}

void remove_tree(const char* folder) {
    if (!removed_as_link(folder)) remove_plain_tree(folder);
}
