// The registry stand-in: without a registry, the key's values come from the export file named by
// PATCH_REGISTRY (the format of Windows' registry editor).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// An export of one key takes a few hundred bytes; a file far larger is no export of it, and is
// refused before it is read into memory.
constexpr off_t EXPORT_SIZE_LIMIT = off_t{64} << 20;
// The first line of every export: the registry editor's, or that of its older 8-bit format.
constexpr std::string_view EXPORT_HEADERS[] = {"Windows Registry Editor Version 5.00", "REGEDIT4"};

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
// follows "="); false when it is not understood (the export then cannot be read). A string comes
// with its terminating zero; the string types written as hex bytes hold theirs in the data.
bool parse_value_data(std::string_view data, std::string& out) {
    if (!data.empty() && data[0] == '"') {
        size_t at = 0;
        if (!parse_quoted(data, at, out) ||
            data.find_first_not_of(" \t", at) != std::string_view::npos)
            return false;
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

// The bytes of the export file at `path` (a Linux path, as the environment holds it); false when
// it cannot be read whole. Only a file is an export: a folder, a named pipe or a device is refused
// before it is read, so no read here waits for a writer or goes on forever.
bool read_export_bytes(const char* path, std::string& bytes) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool read =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= EXPORT_SIZE_LIMIT;
    if (read) bytes.resize(static_cast<size_t>(info.st_size));
    for (size_t done = 0; read && done < bytes.size();) {
        const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        read = count > 0;  // a file cut short while it is read is no export either
        if (read) done += static_cast<size_t>(count);
    }
    ::close(fd);
    return read;
}

// The export's text in the ANSI code page, as RegQueryValueExA returns its strings: an export
// saved as UTF-16 (as the registry editor writes it) or as UTF-8 is converted; any other text is
// taken to be in the code page already (an old-style export). False for UTF-16 cut inside a unit.
bool export_text(const std::string& bytes, std::string& text) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        if (bytes.size() % 2 != 0) return false;
        text = ansi_from_utf16(std::string_view(bytes).substr(2));
        return true;
    }
    std::string_view utf8(bytes);
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    if (!posix::is_utf8(utf8)) {
        text = bytes;
        return true;
    }
    posix::utf8_to_ansi_text(utf8, text);
    return true;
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

// An export that cannot be read, or holds a line the registry editor would not write (its header
// missing, a value outside a key, a section or a value that does not parse), is a registry that
// cannot be read: the key does not open, as a key that is not there.
bool RegistryKey::open(const char* path) {
    close();
    const char* file = std::getenv("PATCH_REGISTRY");
    std::string bytes, text;
    if (file == nullptr || !read_export_bytes(file, bytes) || !export_text(bytes, text))
        return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    const std::vector<std::string> lines = export_lines(text);
    if (lines.empty() || std::find(std::begin(EXPORT_HEADERS), std::end(EXPORT_HEADERS),
                                   lines[0]) == std::end(EXPORT_HEADERS))
        return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    const std::string wanted = lower_ascii(std::string("[HKEY_LOCAL_MACHINE\\") + path + "]");
    bool in_section = false;  // any key's
    bool in_key = false;      // the one wanted
    bool found = false;
    std::map<std::string, std::string> values;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return fail_with(ERROR_CODE_FILE_NOT_FOUND);
            in_section = true;
            in_key = lower_ascii(line) == wanted;
            found = found || in_key;
            continue;
        }
        size_t at = 0;
        std::string name;
        if (line[0] == '@') {
            at = 1;
        } else if (line[0] != '"' || !parse_quoted(line, at, name)) {
            return fail_with(ERROR_CODE_FILE_NOT_FOUND);
        }
        std::string data;
        if (!in_section || at >= line.size() || line[at] != '=' ||
            !parse_value_data(std::string_view(line).substr(at + 1), data))
            return fail_with(ERROR_CODE_FILE_NOT_FOUND);
        if (in_key) values[lower_ascii(name)] = data;
    }
    if (!found) return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    state_->open = true;
    state_->values = std::move(values);
    return true;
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
