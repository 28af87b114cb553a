#include "files/windows_name_case.h"

#include "platform/path_text.h"
#include "platform/platform.h"

std::string windows_name_key(const std::string& name) {
    std::string key;
    for (char c : name) {
        // Windows drops the dots and blanks that end a name: "a.txt." opens "a.txt".
        if (os::is_path_separator(c))
            while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
        key += os::is_path_separator(c) ? '\\' : os::name_upper(c);
    }
    while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
    return key;
}
