// Names and paths: how a name in Windows form becomes this system's, and the rules Windows applies
// to names (separators, wildcards, case, the ANSI code page).
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/posix/internal.h"

namespace os {
namespace posix {
namespace {

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// Windows takes "\" and "/" alike; here only "/" separates.
std::string native_path(const char* path) {
    std::string converted(path);
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return converted;
}

bool wildcard_match(const char* pattern, const char* name) {
    if (std::strcmp(pattern, "*.*") == 0) return true;
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   (*pattern != '\0' && ascii_upper(*pattern) == ascii_upper(*name))) {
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

// The same order here keeps archives built on Linux reproducible.
bool listing_order(const std::string& a, const std::string& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned char ca = static_cast<unsigned char>(ascii_upper(a[i]));
        unsigned char cb = static_cast<unsigned char>(ascii_upper(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

}  // namespace posix

int wide_to_ansi(const uint16_t* units, int count, char* destination, int destination_size) {
    if (count < 0) {
        count = 0;
        while (units[count] != 0) ++count;
        ++count;  // the terminator is converted too
    }
    std::string out;
    for (int i = 0; i < count; ++i) {
        uint32_t unit = units[i];
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += '?';  // a lone surrogate has no UTF-8 form: the default character
        } else {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    if (destination_size == 0) return static_cast<int>(out.size());
    if (static_cast<int>(out.size()) > destination_size) {
        posix::fail_with(ERROR_CODE_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(destination, out.data(), out.size());
    return static_cast<int>(out.size());
}

}  // namespace os
