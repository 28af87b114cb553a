// The number a tool's switch carries ("-m9", "-b4096", "-j2"), shared by the builder and the
// extractor.
#pragma once

#include <climits>

// The runtime's decimal conversion: leading blanks, an optional sign, digits up to the first
// non-digit, 0 when there are none. Saturates instead of overflowing.
inline int parse_decimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}
