#include "files/file_entry.h"

#include <cstdio>
#include <cstring>

#include "platform/path_text.h"

bool remove_listed_link(const std::string& path, uint32_t attributes) {
    return remove_link(path, (attributes & os::ATTRIBUTE_DIRECTORY) != 0);
}

bool is_link(uint32_t attributes) {
    return (attributes & os::ATTRIBUTE_REPARSE_POINT) != 0;
}

bool remove_link(const std::string& path, bool to_folder) {
    return to_folder ? os::remove_directory(path.c_str()) : os::delete_file(path.c_str());
}

Status erase_tree(const std::string& path, bool clear_read_only) {
    std::string failed;
    return os::erase_folder_tree(path.c_str(), clear_read_only, failed)
               ? Status()
               : failed_call("remove", failed);
}

Status failed_call(const char* action, const std::string& path, uint32_t error) {
    char number[24];
    const char* words = os::error_words(error);
    if (words == nullptr) {
        std::snprintf(number, sizeof number, "error %u", static_cast<unsigned>(error));
        words = number;
    }
    return failure_f("could not %s %s (%s)", action, path.c_str(), words);
}

FoundEntry find_entry(const std::string& path) {
    os::FolderSearch search;
    if (search.first(path.c_str()) != os::FolderSearch::Start::found) return {};
    const char* given = os::path_file_name(path.c_str());
    FoundEntry exact, other_case;
    do {
        FoundEntry* match = std::strcmp(search.name(), given) == 0                ? &exact
                            : os::same_name_ignoring_case(search.name(), given) ? &other_case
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
