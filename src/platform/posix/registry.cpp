// The registry stand-in: without a registry, the key's values come from the export file named by
// PATCH_REGISTRY (the format of Windows' registry editor).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/internal.h"

namespace os {

using posix::fail_with;

// The key's values, read from the export file when it is opened, as the bytes RegQueryValueExA
// returns for them.
struct RegistryKey::State {
    bool open = false;
    std::map<std::string, std::string> values;  // by lower-cased name
};

namespace {

// The value types whose data RegQueryValueExA converts from UTF-16 to the ANSI code page.
constexpr unsigned long TYPE_STRING = 1;             // REG_SZ
constexpr unsigned long TYPE_EXPANDABLE_STRING = 2;  // REG_EXPAND_SZ
constexpr unsigned long TYPE_MULTI_STRING = 7;       // REG_MULTI_SZ
constexpr size_t DWORD_DIGITS = 8;

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A run of hex digits as a number; false when it is empty, too long or holds anything else.
bool parse_hex_number(std::string_view text, size_t max_digits, unsigned long& value) {
    if (text.empty() || text.size() > max_digits) return false;
    value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return true;
}

// "01,02,ff" (spaces allowed around each byte) as its bytes; "" as none.
bool parse_hex_bytes(std::string_view text, std::string& out) {
    out.clear();
    if (text.find_first_not_of(" \t") == std::string_view::npos) return true;
    for (size_t begin = 0; begin <= text.size();) {
        size_t end = std::min(text.find(',', begin), text.size());
        std::string_view byte = text.substr(begin, end - begin);
        const size_t first = byte.find_first_not_of(" \t");
        const size_t last = byte.find_last_not_of(" \t");
        unsigned long value = 0;
        if (first == std::string_view::npos ||
            !parse_hex_number(byte.substr(first, last - first + 1), 2, value))
            return false;
        out += static_cast<char>(value);
        begin = end + 1;
    }
    return true;
}

// A quoted registry-editor string starting at text[at] == '"': its content, with \\ and \"
// unescaped; `at` ends past the closing quote. False when it is not closed.
bool parse_quoted(std::string_view text, size_t& at, std::string& out) {
    out.clear();
    for (++at; at < text.size(); ++at) {
        if (text[at] == '"') {
            ++at;
            return true;
        }
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        out += text[at];
    }
    return false;
}

// UTF-16LE units as the ANSI code page has them (an odd last byte is no unit).
std::string ansi_from_utf16(std::string_view bytes) {
    std::vector<uint16_t> units(bytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    const int count = static_cast<int>(units.size());
    if (count == 0) return {};
    std::string text(static_cast<size_t>(wide_to_ansi(units.data(), count, nullptr, 0)), '\0');
    if (!text.empty())
        wide_to_ansi(units.data(), count, text.data(), static_cast<int>(text.size()));
    return text;
}

// The bytes RegQueryValueExA returns for a value whose data the export writes as `data` (what
// follows "="); false when it is not understood, and the value is left out. A string comes with
// its terminating zero; the string types written as hex bytes hold theirs in the data.
bool parse_value_data(std::string_view data, std::string& out) {
    if (!data.empty() && data[0] == '"') {
        size_t at = 0;
        if (!parse_quoted(data, at, out)) return false;
        out += '\0';
        return true;
    }
    unsigned long value = 0;
    if (data.starts_with("dword:")) {
        if (!parse_hex_number(data.substr(6), DWORD_DIGITS, value)) return false;
        out.clear();
        for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));  // little-endian
        return true;
    }
    if (data.starts_with("hex:")) return parse_hex_bytes(data.substr(4), out);
    if (!data.starts_with("hex(")) return false;
    const size_t close = data.find("):");
    if (close == std::string_view::npos || !parse_hex_number(data.substr(4, close - 4), 8, value) ||
        !parse_hex_bytes(data.substr(close + 2), out))
        return false;
    if (value == TYPE_STRING || value == TYPE_EXPANDABLE_STRING || value == TYPE_MULTI_STRING)
        out = ansi_from_utf16(out);
    return true;  // any other type's bytes as they are
}

// The export file's text in the ANSI code page, as RegQueryValueExA returns its strings: an
// export saved as UTF-16 (as the registry editor writes it) or as UTF-8 is converted; any other
// text is taken to be in the code page already (an old-style export).
std::string read_export(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return ansi_from_utf16(std::string_view(bytes).substr(2));
    std::string_view text(bytes);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!posix::is_utf8(text)) return bytes;
    std::string ansi;
    posix::utf8_to_ansi_text(text, ansi);
    return ansi;
}

// The export's lines, line ends dropped, and each line that ends in "\" joined with the next one
// less its indentation: the editor breaks long hex data so.
std::vector<std::string> export_lines(const std::string& text) {
    std::vector<std::string> lines;
    bool continues = false;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = std::min(text.find('\n', begin), text.size());
        std::string_view line = std::string_view(text).substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (continues) {
            const size_t indent = line.find_first_not_of(" \t");
            line.remove_prefix(indent == std::string_view::npos ? line.size() : indent);
            lines.back() += line;
        } else {
            lines.emplace_back(line);
        }
        continues = !lines.back().empty() && lines.back().back() == '\\';
        if (continues) lines.back().pop_back();
    }
    return lines;
}

}  // namespace

RegistryKey::RegistryKey() : state_(std::make_unique<State>()) {}
RegistryKey::~RegistryKey() {
    close();
}

bool RegistryKey::open(const char* path) {
    close();
    const char* file = std::getenv("PATCH_REGISTRY");
    if (file == nullptr) return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    const std::string wanted = lower_ascii(std::string("[HKEY_LOCAL_MACHINE\\") + path + "]");
    bool in_key = false;
    for (const std::string& line : export_lines(read_export(file))) {
        if (!line.empty() && line[0] == '[') {
            in_key = lower_ascii(line) == wanted;
            state_->open = state_->open || in_key;
            continue;
        }
        if (!in_key || line.empty() || (line[0] != '"' && line[0] != '@')) continue;
        size_t at = 0;
        std::string name;
        if (line[0] == '@') {
            at = 1;
        } else if (!parse_quoted(line, at, name)) {
            continue;
        }
        std::string data;
        if (at < line.size() && line[at] == '=' &&
            parse_value_data(std::string_view(line).substr(at + 1), data))
            state_->values[lower_ascii(name)] = data;
    }
    return state_->open ? true : fail_with(ERROR_CODE_FILE_NOT_FOUND);
}

bool RegistryKey::query(const char* name, char* buffer, uint32_t& size) {
    if (!state_->open) return fail_with(posix::ERROR_CODE_INVALID_HANDLE);
    auto found = state_->values.find(lower_ascii(name));
    if (found == state_->values.end()) return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    const uint32_t needed = static_cast<uint32_t>(found->second.size());
    if (needed > size) {
        size = needed;
        return fail_with(posix::ERROR_CODE_MORE_DATA);
    }
    if (needed != 0) std::memcpy(buffer, found->second.data(), needed);
    size = needed;
    return true;
}

void RegistryKey::close() {
    state_->open = false;
    state_->values.clear();
}

}  // namespace os
