// The VCDIFF format as this codec writes and reads it: the file's magic, the indicator bits, the
// instruction types, the limits the decoder holds every delta to, and the default code table.
//
// A delta is a header (magic, header indicator, optional parts) and windows. Each window rebuilds
// one run of the target from a "source segment" (a run of the source file, or of the target
// already rebuilt) and the window's own earlier bytes: copies address the segment and the window
// as one string, the segment first.
#pragma once

#include <array>
#include <cstdint>

namespace vcdiff {

inline constexpr std::array<uint8_t, 4> MAGIC = {0xD6, 0xC3, 0xC4, 0x00};

// Header indicator bits.
inline constexpr uint8_t HEADER_SECONDARY = 0x01;   // a secondary compressor's id follows
inline constexpr uint8_t HEADER_CODE_TABLE = 0x02;  // a code table of the delta's own follows
inline constexpr uint8_t HEADER_APP_DATA = 0x04;    // application data (xdelta3 names its files)
inline constexpr uint8_t HEADER_KNOWN = 0x07;

// Window indicator bits.
inline constexpr uint8_t WINDOW_SOURCE = 0x01;    // the segment is a run of the source
inline constexpr uint8_t WINDOW_TARGET = 0x02;    // the segment is a run of the target so far
inline constexpr uint8_t WINDOW_CHECKSUM = 0x04;  // xdelta3's Adler-32 of the window's target
inline constexpr uint8_t WINDOW_KNOWN = 0x07;

// Delta indicator bits: a section compressed by the secondary compressor. None is spoken here.
inline constexpr uint8_t SECTIONS_COMPRESSED = 0x07;

// The largest target window read or written: xdelta3's own largest. The decoder holds one window's
// target and its encoding, so this bounds its memory whatever the file's size.
inline constexpr uint32_t MAX_TARGET_WINDOW = 1u << 24;
// The largest window the encoder writes unless told otherwise (xdelta3's default).
inline constexpr uint32_t DEFAULT_TARGET_WINDOW = 1u << 23;
// A window's encoding: its data section is at most its target (every ADD or RUN byte makes at least
// one target byte); an instruction takes at most a code byte and two sizes of 5 bytes, an address
// at most 10 bytes, and every instruction makes at least one byte. Four times the largest window
// is far beyond what any encoder writes, and below 2^32 for 32-bit sizes.
inline constexpr uint32_t MAX_WINDOW_ENCODING = 4 * MAX_TARGET_WINDOW;
// Application data is skipped unread; xdelta3 writes two file names there.
inline constexpr uint32_t MAX_APP_DATA = 1u << 20;

// Instruction types.
enum Instruction : uint8_t { NOOP = 0, ADD = 1, RUN = 2, COPY = 3 };

// Address modes: 0 the address itself, 1 back from the current position, 2 .. 2 + NEAR_SLOTS - 1
// forward from a recent address, then SAME_BLOCKS modes whose one byte picks a recent address.
inline constexpr int MODE_SELF = 0;
inline constexpr int MODE_HERE = 1;
inline constexpr int NEAR_SLOTS = 4;
inline constexpr int SAME_BLOCKS = 3;
inline constexpr int MODE_FIRST_NEAR = 2;
inline constexpr int MODE_FIRST_SAME = MODE_FIRST_NEAR + NEAR_SLOTS;
inline constexpr int MODE_COUNT = MODE_FIRST_SAME + SAME_BLOCKS;

// One code of the table: up to two instructions; a size of 0 means the size follows in the
// instruction section.
struct Code {
    uint8_t type1, size1, mode1;
    uint8_t type2, size2, mode2;
};
using CodeTable = std::array<Code, 256>;

// The default code table, the only one spoken here.
const CodeTable& default_code_table();

// Codes of the default table the encoder picks by arithmetic (see code_table.cpp).
inline constexpr int CODE_RUN = 0;
inline constexpr int CODE_ADD = 1;  // ADD of size s (1 .. 17): CODE_ADD + s
inline constexpr int CODE_ADD_MAX_SIZE = 17;
inline constexpr int CODE_COPY = 19;  // COPY mode m, size s (4 .. 18): CODE_COPY + 16m + s - 3
inline constexpr int CODE_COPY_MIN_SIZE = 4;
inline constexpr int CODE_COPY_MAX_SIZE = 18;
inline constexpr int CODE_ADD_COPY = 163;    // ADD 1..4 then COPY 4..6 of modes 0 .. 5
inline constexpr int CODE_ADD_COPY4 = 235;   // ADD 1..4 then COPY 4 of modes 6 .. 8
inline constexpr int CODE_COPY4_ADD1 = 247;  // COPY 4 of any mode then ADD 1

}  // namespace vcdiff
