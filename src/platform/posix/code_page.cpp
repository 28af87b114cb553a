// The ANSI code page. Windows hands every name to a program as text in one single-byte code page;
// Linux names files in UTF-8. So that archives and patches travel between the two unchanged, the
// names above this layer are text in the code page of the game's Windows machine (Windows-1252,
// or the one PATCH_CODEPAGE names), converted at this boundary as wine does.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/posix/internal.h"

namespace os::posix {
namespace {

constexpr int DEFAULT_CODE_PAGE = 1252;

struct CodePage {
    int number = DEFAULT_CODE_PAGE;
    std::array<uint32_t, 128> upper{};             // bytes 0x80..0xFF to code points
    std::unordered_map<uint32_t, char> from_code;  // code points above 0x7F to bytes
};

// The code point of one byte of `page`, as MultiByteToWideChar gives it: a byte the page leaves
// undefined stands for the control character of the same number.
uint32_t code_point_of(iconv_t converter, unsigned char byte) {
    char in = static_cast<char>(byte);
    unsigned char out[4] = {};
    char* in_at = &in;
    char* out_at = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = sizeof out;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) ||
        out_left != 0)
        return byte;
    return uint32_t{out[0]} | uint32_t{out[1]} << 8 | uint32_t{out[2]} << 16 |
           uint32_t{out[3]} << 24;
}

CodePage load_code_page() {
    CodePage page;
    if (const char* setting = std::getenv("PATCH_CODEPAGE"); setting != nullptr && *setting) {
        char* end = nullptr;
        const long number = std::strtol(setting, &end, 10);
        if (*end == '\0' && number >= 1250 && number <= 1258) {
            page.number = static_cast<int>(number);
        } else {
            std::fprintf(stderr,
                         "Warning: PATCH_CODEPAGE=%s names no single-byte Windows code page "
                         "(1250 to 1258); names are in %d\n",
                         setting, DEFAULT_CODE_PAGE);
        }
    }
    const std::string name = "CP" + std::to_string(page.number);
    iconv_t converter = iconv_open("UTF-32LE", name.c_str());
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const uint32_t code =
            converter == reinterpret_cast<iconv_t>(-1)
                ? static_cast<uint32_t>(byte)  // no converter installed: read as Latin-1
                : code_point_of(converter, static_cast<unsigned char>(byte));
        page.upper[static_cast<size_t>(byte - 0x80)] = code;
        page.from_code.emplace(code, static_cast<char>(byte));
    }
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
    return page;
}

const CodePage& code_page() {
    static const CodePage page = load_code_page();
    return page;
}

void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The code point of the UTF-8 sequence at text[at], moving `at` past it; false for anything that
// is not strict UTF-8 (cut short, overlong, a surrogate, past U+10FFFF).
bool next_code_point(std::string_view text, size_t& at, uint32_t& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || at + static_cast<size_t>(length) > text.size()) return false;
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto follow = static_cast<unsigned char>(text[at + static_cast<size_t>(i)]);
        if ((follow & 0xC0) != 0x80) return false;
        code = code << 6 | (follow & 0x3F);
    }
    static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    at += static_cast<size_t>(length);
    return true;
}

}  // namespace

int ansi_code_page() {
    return code_page().number;
}

std::string ansi_to_utf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    for (char c : ansi) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out += c;
        else
            append_utf8(out, code_page().upper[byte - 0x80]);
    }
    return out;
}

int ansi_byte_of(uint32_t code) {
    if (code < 0x80) return static_cast<int>(code);
    const auto& table = code_page().from_code;
    const auto found = table.find(code);
    return found == table.end() ? -1 : static_cast<unsigned char>(found->second);
}

bool is_utf8(std::string_view text) {
    uint32_t code = 0;
    for (size_t at = 0; at < text.size();)
        if (!next_code_point(text, at, code)) return false;
    return true;
}

bool utf8_to_ansi_text(std::string_view utf8, std::string& ansi) {
    ansi.clear();
    bool exact = true;
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code = 0;
        if (!next_code_point(utf8, at, code)) {
            ++at;  // a byte that is no UTF-8 stands for one unknown character
            ansi += '?';
            exact = false;
            continue;
        }
        const int byte = ansi_byte_of(code);
        exact = exact && byte >= 0;
        ansi += byte >= 0 ? static_cast<char>(byte) : '?';
    }
    return exact;
}

}  // namespace os::posix

namespace os {

AnsiArguments::AnsiArguments(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        std::string ansi;
        posix::utf8_to_ansi_text(argv[i], ansi);
        strings_.push_back(std::move(ansi));
    }
    point_at_strings();
}

std::string ansi_to_utf8(const std::string& text) {
    return posix::ansi_to_utf8(text);
}

}  // namespace os
