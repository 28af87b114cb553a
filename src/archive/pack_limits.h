// The builder's limits and start-up switches, shared by its public header and its parts.
#pragma once

#include <cstdint>

// Limits of the builder's fixed tables.
inline constexpr uint32_t PACK_MAX_ENTRIES = 4096;
inline constexpr uint32_t PACK_NAMES_CAPACITY = 524288;  // names blob, NULs included
inline constexpr uint32_t PACK_MAX_BLOCK_OFFSETS = 1048576;
inline constexpr uint32_t PACK_READ_BUFFER_SIZE = 262144;  // largest block; stored-entry chunk
inline constexpr int PACK_PATH_SIZE = 256;  // built paths and names: 255 characters at most

inline constexpr int PACK_DEFAULT_LEVEL = 9;
inline constexpr int PACK_DEFAULT_BLOCK_SIZE = 16384;
