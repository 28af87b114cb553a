// The builder's options for one pack and its result, shared by its public header and the state
// that holds the pack under way.
#pragma once

#include <string>
#include <vector>

#include "archive/pack_limits.h"
#include "base/status.h"

// One pack with every switch spelled out; nothing in it outlives the call.
struct PackOptions {
    std::string archive_path{};
    // Files and folders (a folder's name ends in a separator), packed in this order.
    std::vector<std::string> inputs{};
    // Stands for archive_path in every message; empty: archive_path itself. For a caller that
    // packs into a temporary file of its own.
    std::string archive_label{};
    bool quiet = false;                        // -q
    int level = PACK_DEFAULT_LEVEL;            // -m: 0 stores, 9 at most
    bool plain_input = false;                  // -n: no gzip pre-decompression
    int block_size = PACK_DEFAULT_BLOCK_SIZE;  // -b: 0 stores
    int threads = 0;                           // -j: 0 one per processor, 1 the calling thread
    bool skip_subfolders = false;              // -s
    bool flatten = false;                      // -f
    bool empty_folder_entries = false;         // -e (none when flattening)
};

struct PackResult {
    // Success, or what failed, as the message the builder printed said it (without "ERROR: ").
    Status status;
    // The pack failed because its archive would reach 2 GiB.
    bool reached_2_gib = false;
};
