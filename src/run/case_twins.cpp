#include "run/case_twins.h"

#include "files/windows_name_case.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "run/check_refusal.h"
#include "run/run_folders.h"

Status CaseTwins::check(const std::string& relative) {
    const char* last = os::path_file_name(relative.c_str());
    const std::string folder = relative.substr(0, static_cast<size_t>(last - relative.c_str()));
    if (listed_folders_.insert(folder).second) {
        std::string pattern;
        os::FolderSearch search;
        // A folder past the path limit is refused as such; one that is not there holds nothing.
        if (compose_path(pattern, {g_patch_folders.game.c_str(), "\\", folder.c_str(), "*"}) &&
            search.first(pattern.c_str()) == os::FolderSearch::Start::found) {
            do {
                if (search.is_dot_entry()) continue;
                const std::string key = folder + windows_name_key(search.name());
                if (!first_listed_.emplace(key, search.name()).second)
                    second_listed_.emplace(key, search.name());
            } while (search.next());
        }
    }
    const std::string key = folder + windows_name_key(last);
    const auto twin = second_listed_.find(key);
    if (twin == second_listed_.end()) return Status();
    // The one the run would act on first, where it is one of them.
    std::string first = first_listed_[key], second = twin->second;
    if (second == last) first.swap(second);
    return refuse("%s are one name on Windows", folder + first + " and " + folder + second,
                  "Keep one of them, then start the patch again");
}
