#include "stream/stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace {
constexpr char CR = '\r';
constexpr char LF = '\n';
// Most formatted lines fit here; longer ones are formatted again into a buffer of their size.
constexpr int PRINTF_BUFFER_SIZE = 512;

bool is_line_end(char c) {
    return c == CR || c == LF;
}
}  // namespace

int Stream::ReadLine(char* buffer, int length) {
    if (length < 2) return -1;  // room for nothing but the terminator: nothing can be read
    const int count = Read(buffer, length - 1);
    if (count <= 0) return -1;
    int end = 0;
    while (end < count && !is_line_end(buffer[end])) ++end;
    int consumed = end;  // bytes of the buffer that belong to this line and its line end
    if (end < count) {
        const char partner = buffer[end] == CR ? LF : CR;
        consumed = end + 1;
        if (end + 1 < count) {
            if (buffer[end + 1] == partner) ++consumed;
        } else {
            // The line end was the last byte read: its partner, if any, is still in the stream.
            char next = 0;
            if (Read(&next, 1) == 1 && next != partner) Seek(-1, SEEK_ORIGIN_CURRENT);
        }
    }
    buffer[end] = '\0';
    if (consumed < count) Seek(consumed - count, SEEK_ORIGIN_CURRENT);
    return end;
}

int Stream::Printf(const char* format, ...) {
    char fixed[PRINTF_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(fixed, sizeof fixed, format, arguments);
    va_end(arguments);
    if (length >= 0 && length < PRINTF_BUFFER_SIZE) {
        Write(fixed, length);
    } else if (length > 0) {
        std::vector<char> large(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        Write(large.data(), length);
    }
    va_end(again);
    return length;
}

bool Stream::parent_folder(const char* name, std::string& folder) {
    const char* last = std::strrchr(name, '\\');
    if (last == nullptr) return false;
    folder.assign(name, last);
    return true;
}

uint32_t decode_utf8_char(const unsigned char* text, int available) {
    const uint32_t b0 = text[0];
    const int needed = next_utf8_char(text[0]);
    if (needed == 1) return b0 < 0x80 ? b0 : 0;
    if (available < needed) return 0;
    auto low6 = [&](int i) { return static_cast<uint32_t>(text[i] & 0x3F); };
    switch (needed) {
        case 2:
            return (b0 & 0x1F) << 6 | low6(1);
        case 3:
            return (b0 & 0x0F) << 12 | low6(1) << 6 | low6(2);
        default:
            return (b0 & 0x07) << 18 | low6(1) << 12 | low6(2) << 6 | low6(3);
    }
}

int next_utf8_char(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 1;
}

int utf8_to_ansi(char* destination, int destination_size, const char* source, int source_length) {
    if (source_length == 0 || destination_size < 0) return 0;
    const bool terminated = source_length < 0;
    // Bytes that may be read, the terminator included in NUL-terminated mode.
    const int readable = terminated ? static_cast<int>(std::strlen(source)) + 1 : source_length;
    const int cap =
        destination_size != 0 ? destination_size : (terminated ? readable : readable + 1);
    std::vector<uint16_t> units;
    units.reserve(static_cast<size_t>(cap));
    const auto* text = reinterpret_cast<const unsigned char*>(source);
    int at = 0;
    while (static_cast<int>(units.size()) < cap && at < readable) {
        const int step = next_utf8_char(text[at]);
        // A sequence cut short by the end of the source (or by its terminator) ends the text.
        const int available = terminated ? readable - 1 - at : readable - at;
        if (step > 1 && available < step) {
            if (terminated) units.push_back(0);
            break;
        }
        const uint32_t value = decode_utf8_char(text + at, readable - at);
        units.push_back(static_cast<uint16_t>(value));
        if (terminated && value == 0) break;
        at += step;
    }
    if (units.empty()) return 0;
    return os::wide_to_ansi(units.data(), static_cast<int>(units.size()), destination,
                            destination_size);
}
