// Windows' case rule for names, shared by both sides of the layer: Windows' own calls apply it
// themselves, and posix/ reproduces it where it finds and lists names.
#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace os {
namespace {

// The code point of one character in UTF-8 (the first of `text`).
uint32_t first_code_point(const std::string& text) {
    const auto byte = [&text](size_t i) { return static_cast<uint32_t>(text[i]) & 0xFF; };
    if (text.empty()) return 0;
    if (byte(0) < 0x80) return byte(0);
    if ((byte(0) & 0xE0) == 0xC0 && text.size() >= 2)
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    if ((byte(0) & 0xF0) == 0xE0 && text.size() >= 3)
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    return 0;
}

// The simple upper case of the letters the Windows code pages hold (Latin, Greek, Cyrillic); a
// code point without one, or whose upper case is a matter of language (dotless i, long s), as it
// is.
uint32_t upper_case(uint32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    if (c == 0xFF) return 0x178;
    // Latin Extended-A: pairs, upper case first, but from U+0139 to U+0148 and U+0179 to U+017E
    // the lower case comes on the even code point.
    const bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    const bool odd_lower = (c >= 0x100 && c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177);
    if ((even_lower && c % 2 == 0) || (odd_lower && c % 2 == 1)) return c - 1;
    if (c == 0x1A1 || c == 0x1B0) return c - 1;  // Vietnamese o and u with horn
    if (c == 0x3C2) return 0x3A3;                // final sigma
    if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if (c == 0x491) return 0x490;
    return c;
}

// For every byte of the code page, the byte of its upper case (itself when the code page has
// none).
std::array<char, 256> make_upper_bytes() {
    std::array<uint32_t, 256> code_points{};
    for (int byte = 0; byte < 256; ++byte)
        code_points[byte] = byte < 0x80
                                ? static_cast<uint32_t>(byte)
                                : first_code_point(ansi_to_utf8(std::string(1, static_cast<char>(byte))));
    std::array<char, 256> upper{};
    for (int byte = 0; byte < 256; ++byte) {
        upper[byte] = static_cast<char>(byte);
        const uint32_t wanted = upper_case(code_points[byte]);
        if (wanted == code_points[byte]) continue;
        for (int other = 0; other < 256; ++other)
            if (code_points[other] == wanted) upper[byte] = static_cast<char>(other);
    }
    return upper;
}

}  // namespace

char name_upper(char c) {
    static const std::array<char, 256> upper = make_upper_bytes();
    return upper[static_cast<unsigned char>(c)];
}

bool same_name_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && name_upper(*a) == name_upper(*b); ++a, ++b) {
    }
    return name_upper(*a) == name_upper(*b);
}

}  // namespace os
