// A patch program's file made part by part (patch_layout.h), for the readers' tests and fuzzing: a
// program image that is a PE image in its headers alone, the payload, what follows it, and a
// certificate table put where a signing tool puts one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "patchfile/patch_layout.h"

namespace patch_file_bytes {

// Where the x86_64 program's optional header (PE32+) keeps its security directory entry.
inline constexpr size_t NEW_HEADER_AT = 0x40;
inline constexpr size_t SECURITY_ENTRY_AT = NEW_HEADER_AT + 4 + 20 + 112 + 4 * 8;

inline void put_u32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A program image of `size` bytes (at least 400): the DOS and PE headers a reader looks at, with
// all 16 data directories and no certificate table, then zeros.
inline std::string pe_program(size_t size) {
    std::string image(size, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put_u32(image, 0x3C, NEW_HEADER_AT);
    image.replace(NEW_HEADER_AT, 4, std::string("PE\0\0", 4));
    image[NEW_HEADER_AT + 4 + 16] = static_cast<char>(240);  // the optional header's size
    image[NEW_HEADER_AT + 24] = 0x0B;                        // PE32+
    image[NEW_HEADER_AT + 25] = 0x02;
    put_u32(image, NEW_HEADER_AT + 24 + 108, 16);  // data directories
    return image;
}

struct Parts {
    std::string program = pe_program(1024);  // padded with zeros to PAYLOAD_OFFSET
    std::string payload;                     // the archive at PAYLOAD_OFFSET
    std::string after_payload;               // the manifest's bytes, or anything
    // When set, a certificate table after the rest, which a signing tool aligns to 8 bytes with
    // zeros and names in the PE headers' security directory (the program must be a PE image).
    std::string certificate_table;
};

inline std::string patch_file(const Parts& parts) {
    std::string file = parts.program;
    file.resize(PAYLOAD_OFFSET, '\0');
    file += parts.payload + parts.after_payload;
    if (!parts.certificate_table.empty()) {
        file.resize((file.size() + 7) / 8 * 8, '\0');
        put_u32(file, SECURITY_ENTRY_AT, static_cast<uint32_t>(file.size()));
        put_u32(file, SECURITY_ENTRY_AT + 4, static_cast<uint32_t>(parts.certificate_table.size()));
        file += parts.certificate_table;
    }
    return file;
}

}  // namespace patch_file_bytes
