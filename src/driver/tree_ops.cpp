#include "driver/tree_ops.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/patch_folders.h"
#include "platform/path_text.h"
#include "platform/platform.h"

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

bool is_link(uint32_t attributes) {
    return (attributes & os::ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes a listed link by what it lists as.
bool remove_listed_link(const std::string& path, uint32_t attributes) {
    return remove_link(path, (attributes & os::ATTRIBUTE_DIRECTORY) != 0);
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

// Deletes `file`; when it is read-only and `clear_read_only`, clears that first.
void delete_listed_file(const std::string& file, bool clear_read_only) {
    if (os::delete_file(file.c_str()) || !clear_read_only) return;
    os::clear_read_only(file.c_str());
    os::delete_file(file.c_str());
}

// Deletes what the folder `path` holds and then the folder, never entering a link.
void erase_folder(const std::string& path, bool clear_read_only) {
    os::FolderSearch search;
    if (search.first((path + "\\*").c_str()) == os::FolderSearch::Start::found) {
        std::string child;
        do {
            if (search.is_dot_entry()) continue;
            child = path + "\\" + search.name();
            const uint32_t attributes = search.attributes();
            if (is_link(attributes)) {
                remove_listed_link(child, attributes);
            } else if ((attributes & os::ATTRIBUTE_DIRECTORY) != 0) {
                erase_folder(child, clear_read_only);
            } else {
                delete_listed_file(child, clear_read_only);
            }
        } while (search.next());
    }
    search.close();
    os::remove_directory(path.c_str());
}

}  // namespace

bool remove_link(const std::string& path, bool to_folder) {
    return to_folder ? os::remove_directory(path.c_str()) : os::delete_file(path.c_str());
}

std::string LinkedFolders::on_path(const std::string& relative) {
    for (size_t at = 0; (at = relative.find_first_of("\\/", at)) != std::string::npos; ++at) {
        if (at == 0 || os::is_path_separator(relative[at - 1])) continue;
        const std::string folder = relative.substr(0, at);
        auto known = known_.find(folder);
        if (known == known_.end())
            known =
                known_.emplace(folder, find_entry(g_patch_folders.game + "\\" + folder).link).first;
        if (known->second) return folder;
    }
    return "";
}

bool is_merge_folder(const char* name) {
    return std::strcmp(name, "_menu_common.kwv") == 0 || std::strcmp(name, "_game_common.kwv") == 0;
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

// The copy below a source folder known to lie on no link: it enters only plain folders.
static int copy_plain_tree(const char* source, const char* destination_prefix) {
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
                !keeping_current_folder(
                    [&] { failures += copy_plain_tree(sub_source.c_str(), sub_prefix.c_str()); }))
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

bool erase_tree(const std::string& path, bool clear_read_only) {
    const FoundEntry found = find_entry(path);
    if (found.link) {
        remove_link(path, found.kind == FoundEntry::Kind::folder);
    } else if (found.kind == FoundEntry::Kind::folder) {
        erase_folder(path, clear_read_only);
    } else if (found.kind == FoundEntry::Kind::file) {
        delete_listed_file(path, clear_read_only);
    }
    // Whatever failed on the way shows as something still there.
    return find_entry(path).kind == FoundEntry::Kind::none;
}

FoundEntry find_entry(const std::string& path) {
    os::FolderSearch search;
    if (search.first(path.c_str()) != os::FolderSearch::Start::found) return {};
    const char* given = os::path_file_name(path.c_str());
    FoundEntry exact, other_case;
    do {
        FoundEntry* match = std::strcmp(search.name(), given) == 0                ? &exact
                            : os::equal_ignoring_ascii_case(search.name(), given) ? &other_case
                                                                                  : nullptr;
        if (match == nullptr || match->kind != FoundEntry::Kind::none) continue;
        match->kind = (search.attributes() & os::ATTRIBUTE_DIRECTORY) != 0
                          ? FoundEntry::Kind::folder
                          : FoundEntry::Kind::file;
        match->name = search.name();
        match->link = is_link(search.attributes());
    } while (search.next());
    if (exact.kind != FoundEntry::Kind::none) return exact;
    if (other_case.kind == FoundEntry::Kind::none) return {};
    // A link is what its name leads to, whatever lies beyond it (a dangling one opens nothing, yet
    // a file made at its name would be made where it leads).
    if (other_case.link) return other_case;
    // A listing matches names without regard to case everywhere; opens do so only on Windows.
    if (other_case.kind == FoundEntry::Kind::folder) {
        os::FolderSearch inside;
        return inside.first((path + "\\*").c_str()) == os::FolderSearch::Start::found
                   ? other_case
                   : FoundEntry{};
    }
    const os::FileHandle probe =
        os::open_file(path.c_str(), os::ACCESS_READ, os::SHARE_READ, os::OPEN_EXISTING_DISPOSITION);
    if (probe != os::INVALID_FILE_HANDLE) {
        os::close_file(probe);
        return other_case;
    }
    const uint32_t error = os::last_error();
    return error == os::ERROR_CODE_FILE_NOT_FOUND || error == os::ERROR_CODE_PATH_NOT_FOUND
               ? FoundEntry{}
               : other_case;
}

int copy_tree(const char* source, const char* destination_prefix) {
    return LinkedFolders().on_path(source).empty() ? copy_plain_tree(source, destination_prefix)
                                                   : 1;
}

void remove_tree(const char* folder) {
    if (!removed_as_link(folder)) remove_plain_tree(folder);
}
