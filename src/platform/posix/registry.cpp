// The registry stand-in: without a registry, the key's values come from the export file named by
// PATCH_REGISTRY (the format of Windows' registry editor).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/posix/internal.h"

namespace os {

using posix::fail_with;

// The key's string values, read from the export file when it is opened.
struct RegistryKey::State {
    bool open = false;
    std::map<std::string, std::string> values;  // by lower-cased name; non-strings left out
};

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A quoted registry-editor string starting at text[at] == '"': its content, with \\ and \"
// unescaped; `at` ends past the closing quote. False when it is not closed.
bool parse_quoted(const std::string& text, size_t& at, std::string& out) {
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

// The export file's text; an export saved as UTF-16 (as the registry editor writes it) is taken
// down to its ASCII bytes.
std::string read_export(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        std::string narrow;
        for (size_t i = 2; i < bytes.size(); i += 2) narrow += bytes[i];
        return narrow;
    }
    return bytes;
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
    const std::string text = read_export(file);
    bool in_key = false;
    size_t line_start = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::string line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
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
        std::string value;
        if (at < line.size() && line[at] == '=' && at + 1 < line.size() && line[at + 1] == '"') {
            at += 1;
            if (parse_quoted(line, at, value)) state_->values[lower_ascii(name)] = value;
        }
    }
    return state_->open ? true : fail_with(ERROR_CODE_FILE_NOT_FOUND);
}

bool RegistryKey::query(const char* name, char* buffer, uint32_t& size) {
    if (!state_->open) return fail_with(posix::ERROR_CODE_INVALID_HANDLE);
    auto found = state_->values.find(lower_ascii(name));
    if (found == state_->values.end()) return fail_with(ERROR_CODE_FILE_NOT_FOUND);
    const uint32_t needed = static_cast<uint32_t>(found->second.size()) + 1;
    if (needed > size) {
        size = needed;
        return fail_with(posix::ERROR_CODE_MORE_DATA);
    }
    std::memcpy(buffer, found->second.c_str(), needed);
    size = needed;
    return true;
}

void RegistryKey::close() {
    state_->open = false;
    state_->values.clear();
}

}  // namespace os
