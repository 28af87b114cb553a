// Path text as every layer handles it: "\" and "/" both separate, as on Windows, and paths are
// joined from parts under a length limit. Pure text work; nothing here reaches the OS.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

namespace os {

inline bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}

// Names fold the case of ASCII letters only; bytes of 128 and above stay as they are.
inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equal_ignoring_ascii_case(const char* a, const char* b) {
    for (; *a != '\0' && ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
    }
    return ascii_lower(*a) == ascii_lower(*b);
}

// Whether two folder prefixes (each empty or ending in a separator) spell the same folder as
// Windows reads them: either separator, ASCII letters in either case, leading ".\" parts ignored.
inline bool same_folder_text(const std::string& a, const std::string& b) {
    auto skip_dots = [](const std::string& text) {
        size_t at = 0;
        while (at + 1 < text.size() && text[at] == '.' && is_path_separator(text[at + 1])) at += 2;
        return at;
    };
    size_t i = skip_dots(a);
    size_t j = skip_dots(b);
    if (a.size() - i != b.size() - j) return false;
    for (; i < a.size(); ++i, ++j) {
        const bool both_separators = is_path_separator(a[i]) && is_path_separator(b[j]);
        if (!both_separators && ascii_lower(a[i]) != ascii_lower(b[j])) return false;
    }
    return true;
}

// Wildcard match of a whole name: "*" spans any run of characters (separators included), "?" is
// one character; letters match without regard to case as `fold` folds them (ASCII's, as the
// archives' readers fold them, unless another rule is given), "\" and "/" each other.
inline bool wildcard_match(const char* pattern, const char* name, char (*fold)(char) = ascii_lower) {
    auto same = [fold](char a, char b) {
        return (is_path_separator(a) && is_path_separator(b)) || fold(a) == fold(b);
    };
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != '\0' && (*pattern == '?' || same(*pattern, *name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// Whether `name` holds a character no Windows name holds ("<>:\"|?*" and control characters);
// separators are no such character.
inline bool holds_character_windows_forbids(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return true;
    return false;
}

// The part of `path` after its last separator (all of it when there is none).
inline const char* path_file_name(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (is_path_separator(*c)) name = c + 1;
    return name;
}

// Concatenates `parts` into `out`; false when the result passes `max_length` characters (`out`
// then holds it whole, for a message, but must not be used as a path).
inline bool join_path(std::string& out, std::initializer_list<const char*> parts,
                      size_t max_length) {
    out.clear();
    for (const char* part : parts) out += part;
    return out.size() <= max_length;
}

}  // namespace os
