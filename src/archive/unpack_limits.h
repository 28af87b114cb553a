// The extractor's path and copy sizes, shared by its entry writers and its entry point.
#pragma once

inline constexpr int UNPACK_PATH_SIZE = 4096;  // output folder, entry name, output path
inline constexpr int UNPACK_COPY_SIZE = 4096;
