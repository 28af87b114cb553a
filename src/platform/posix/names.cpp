// Names and paths: how a name in Windows form becomes this system's, and the rules Windows applies
// to names (separators, wildcards, case, the ANSI code page).
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "platform/posix/internal.h"

namespace os {
namespace posix {
namespace {

// The listing order's case rule: ASCII letters fold, and a byte above 127 (part of a character
// in UTF-8) compares as it is.
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows' case rule (os::name_upper), on names on disk: each in the code page. A name with a
// character outside it is none a name in the code page finds, unless it is the very same bytes.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a == b) return true;
    std::string ansi_a, ansi_b;
    if (!utf8_to_ansi_text(a, ansi_a) || !utf8_to_ansi_text(b, ansi_b)) return false;
    return ansi_a.size() == ansi_b.size() && same_name_ignoring_case(ansi_a.c_str(), ansi_b.c_str());
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` named `name` without regard to case: the first in listing order when
// several are; empty when none is or the folder cannot be read.
std::string find_ignoring_case(const std::string& folder, std::string_view name) {
    FolderStream stream(::opendir(folder.c_str()));
    if (stream == nullptr) return {};
    std::string found;
    while (const dirent* item = ::readdir(stream.get())) {
        if (same_ignoring_case(item->d_name, name) &&
            (found.empty() || listing_order(item->d_name, found)))
            found = item->d_name;
    }
    return found;
}

// Windows finds an entry whatever the case of its name's letters. Each name of `path` that does
// not exist as given takes the spelling of an entry that matches it so; from the first that has
// none on, the names stay as given, as those of entries still to be made. A match is as long as
// the name it replaces, so the names are spelt anew in place.
void spell_as_existing(std::string& path) {
    std::vector<std::pair<size_t, size_t>> names;  // [begin, end) of each name
    for (size_t begin = 0; begin < path.size();) {
        size_t end = std::min(path.find('/', begin), path.size());
        if (end > begin) names.emplace_back(begin, end);
        begin = end + 1;
    }
    if (names.empty()) return;
    // Most often only the last name is missing: look for the longest prefix that exists as given
    // from the end.
    size_t first_missing = names.size() - 1;
    while (first_missing > 0 && !exists(path.substr(0, names[first_missing - 1].second)))
        --first_missing;
    for (size_t i = first_missing; i < names.size(); ++i) {
        const auto [begin, end] = names[i];
        if (i != first_missing && exists(path.substr(0, end))) continue;  // an exact match wins
        const std::string match =
            find_ignoring_case(begin == 0 ? "." : path.substr(0, begin),
                               std::string_view(path).substr(begin, end - begin));
        if (match.empty()) return;
        path.replace(begin, end - begin, match);
    }
}

}  // namespace

// Windows takes "\" and "/" alike; here only "/" separates. The path as given is tried first:
// the case rule costs nothing for a name that exists as given.
std::string native_path(const char* path) {
    std::string converted = ansi_to_utf8(path);
    std::replace(converted.begin(), converted.end(), '\\', '/');
    struct stat info {};
    if (!converted.empty() && ::lstat(converted.c_str(), &info) != 0 &&
        (errno == ENOENT || errno == ENOTDIR))
        spell_as_existing(converted);
    return converted;
}

bool wildcard_match(const char* pattern, const char* name) {
    return std::strcmp(pattern, "*.*") == 0 || os::wildcard_match(pattern, name, name_upper);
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
    // Names that differ only in case (Linux holds both) in byte order, so that the choice among
    // them does not depend on the order the folder is read in.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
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
        uint32_t code = units[i];
        // A surrogate pair is one character (none of the single-byte pages has it); a lone
        // surrogate is one unknown character.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            ++i;
        const int byte = posix::ansi_byte_of(code);
        out += byte >= 0 ? static_cast<char>(byte) : '?';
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
