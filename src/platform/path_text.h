// Path text as every layer handles it: "\" and "/" both separate, as on Windows, and paths are
// joined from parts under a length limit. Pure text work; nothing here reaches the OS.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace os {

inline bool is_path_separator(char c) {
    return c == '\\' || c == '/';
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
