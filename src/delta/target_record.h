// The record of the target that the encoder puts in a delta's header, as VCDIFF application data:
// the target's length and Adler-32, so that a decoder refuses a delta that ends before the target
// does (cut short at a window's end) or rebuilds another one. Other decoders skip it.
//
// It is text of a fixed width ("kwv target 00000000000020000100 adler32 0a1b2c3d"), so that the
// encoder writes it before the target is read and again, in place, once it is; and it holds no "/",
// since xdelta3 splits application data there into file names and, without an output name, writes
// to the first.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

struct TargetRecord {
    uint64_t length = 0;
    uint32_t adler32 = 1;  // of no bytes
};

// The text: RECORD_LABEL, the length in RECORD_LENGTH_DIGITS decimal digits, RECORD_CHECKSUM_LABEL,
// the Adler-32 in RECORD_CHECKSUM_DIGITS lower-case hexadecimal ones.
inline constexpr char RECORD_LABEL[] = "kwv target ";
inline constexpr char RECORD_CHECKSUM_LABEL[] = " adler32 ";
inline constexpr char RECORD_DIGITS[] = "0123456789abcdef";
inline constexpr size_t RECORD_LENGTH_AT = sizeof RECORD_LABEL - 1;
inline constexpr size_t RECORD_LENGTH_DIGITS = 20;  // UINT64_MAX has 20
inline constexpr size_t RECORD_CHECKSUM_LABEL_AT = RECORD_LENGTH_AT + RECORD_LENGTH_DIGITS;
inline constexpr size_t RECORD_CHECKSUM_AT =
    RECORD_CHECKSUM_LABEL_AT + sizeof RECORD_CHECKSUM_LABEL - 1;
inline constexpr size_t RECORD_CHECKSUM_DIGITS = 8;
inline constexpr size_t TARGET_RECORD_SIZE = RECORD_CHECKSUM_AT + RECORD_CHECKSUM_DIGITS;  // 48

// The record as its text, TARGET_RECORD_SIZE bytes. Here, so that only an encoder's program holds
// it.
inline std::string target_record_text(const TargetRecord& record) {
    std::string text = RECORD_LABEL + std::string(RECORD_LENGTH_DIGITS, '0') +
                       RECORD_CHECKSUM_LABEL + std::string(RECORD_CHECKSUM_DIGITS, '0');
    uint64_t length = record.length;
    for (size_t i = RECORD_CHECKSUM_LABEL_AT; i-- > RECORD_LENGTH_AT; length /= 10)
        text[i] = RECORD_DIGITS[length % 10];
    uint32_t checksum = record.adler32;
    for (size_t i = TARGET_RECORD_SIZE; i-- > RECORD_CHECKSUM_AT; checksum >>= 4)
        text[i] = RECORD_DIGITS[checksum & 15];
    return text;
}

// The record that application data holds; none when it holds something else (xdelta3's file
// names, say); a failure when it begins as a record and is not one.
Expected<std::optional<TargetRecord>> parse_target_record(const std::vector<uint8_t>& data);
