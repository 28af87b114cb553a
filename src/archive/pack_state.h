// The builder's process-wide state, shared by its parts: the switches in force, the archive being
// written, the fixed tables, and the buffers kept from one pack to the next. Only the builder's
// own files include this.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "archive/block_deflater.h"
#include "archive/pack_block_job.h"
#include "archive/pack_compressor.h"
#include "archive/pack_limits.h"
#include "archive/pack_options.h"
#include "archive/pack_output.h"
#include "format/archive_format.h"
#include "work/ordered_work.h"

namespace packing {

// The switches of pack_run that stay in force from one call to the next (-q, -m, -n, -b, -j).
struct PersistentSwitches {
    int level = PACK_DEFAULT_LEVEL;
    int block_size = PACK_DEFAULT_BLOCK_SIZE;
    int threads = 0;  // 0: one per processor
    bool quiet = false;
    bool plain_input = false;
};

// Process-wide, as the builder's tables are fixed storage set aside once.
struct PackState {
    PersistentSwitches switches;
    // The pack under way's options, its level, block size and threads within their ranges.
    const PackOptions* options = nullptr;
    ArchiveOutput output;
    const char* archive_path = "";
    const char* archive_label = "";  // the archive as messages name it
    bool input_missing = false;      // an input could not be read: the archive is not put in place
    bool output_too_large = false;   // the pack failed as its archive would reach 2 GiB
    std::string failure;             // the first failure's message, as printed
    std::array<ArchiveEntryRecord, PACK_MAX_ENTRIES> entries;
    uint32_t entry_count = 0;
    std::array<char, PACK_NAMES_CAPACITY> names;
    uint32_t names_end = 0;
    std::array<uint32_t, PACK_MAX_BLOCK_OFFSETS> block_offsets;
    uint32_t block_count = 0;                                      // offsets written
    std::array<unsigned char, PACK_READ_BUFFER_SIZE> read_buffer;  // stored entries
    PackCompressFunction compressor = nullptr;  // null: each worker's own BlockDeflater
    // Kept from one pack to the next in the process (the patch program packs twice, tests and
    // fuzzing many times), so that a pack of a few small files does not set up zlib and its
    // buffers afresh: the jobs, one per place in the largest work window a pack has had; a deflate
    // state per worker, as many as the most workers a pack has had; one for the tables on the
    // calling thread.
    std::vector<BlockJob> jobs;
    std::deque<BlockDeflater> deflaters;  // grows in place: a stream never moves
    BlockDeflater table_deflater;

    // For the length of one pack. The walk (folders, inputs, reading) runs ahead of the writing:
    // blocks are compressed by the workers and written, with every message of the walk, by the
    // finishes of `work`, in the order the walk handed them on.
    OrderedWork* work = nullptr;
    uint32_t planned_block_count = 0;  // offsets the walk has handed on; block_count catches up
    uint32_t content_start = 0;        // output position where the entry being written began
};

extern PackState g_pack;

}  // namespace packing
