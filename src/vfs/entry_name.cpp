#include <cstring>
#include <string>

#include "platform/path_text.h"
#include "platform/platform.h"
#include "vfs/vfs_tables.h"

namespace {

// Windows reads a component of dots and blanks with two dots or more as "..".
bool reads_as_parent(const std::string& component) {
    size_t dots = 0;
    for (char c : component) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

// The number of a COM or LPT device: a digit, or one of the superscripts Windows counts as digits
// there. A name is text in the ANSI code page, so a byte above 127 is read through it: "COM\xB9"
// is "COM¹" in Windows-1252, but no device in a code page that has another letter at 0xB9.
bool is_device_number(char c) {
    if (c >= '0' && c <= '9') return true;
    if (static_cast<unsigned char>(c) < 0x80) return false;
    const std::string character = os::ansi_to_utf8(std::string(1, c));
    return character == "\xC2\xB9" || character == "\xC2\xB2" || character == "\xC2\xB3";
}

// A device name, also with an extension or trailing blanks ("nul.txt", "COM1 ", "lpt\xB2.txt").
bool names_device(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = ascii_lower(c);
    static const char* const DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : DEVICES)
        if (base == device) return true;
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           is_device_number(base[3]);
}

}  // namespace

bool vfs_entry_name_is_safe(const char* name) {
    if (name[0] == '\0' || os::is_path_separator(name[0]) || std::strchr(name, ':') != nullptr)
        return false;
    std::string component;
    for (const char* c = name;; ++c) {
        if (*c == '\0' || os::is_path_separator(*c)) {
            if (reads_as_parent(component) || names_device(component)) return false;
            component.clear();
            if (*c == '\0') return true;
        } else {
            component += *c;
        }
    }
}
