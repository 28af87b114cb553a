// The blocks of one entry on their way to the archive: read by the walk, compressed by a worker,
// written by the job's finish. One per place in the work window, reused from pack to pack.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace packing {

// Blocks of one entry handed to a worker together, up to this much input and this many blocks:
// small blocks cost the hand-over once per job rather than once per block.
inline constexpr size_t PACK_JOB_INPUT_SIZE = 65536;
inline constexpr size_t PACK_JOB_MAX_BLOCKS = 1024;

struct BlockJob {
    std::shared_ptr<const std::string> input_path;  // for messages
    int level = 0;
    size_t block_size = 0;
    size_t output_room = 0;  // compressBound(block_size): deflate never runs short
    size_t blocks = 0;       // blocks read into `input`, block_size apart
    std::vector<unsigned char> input;
    std::vector<int> counts;            // bytes read for each block
    std::vector<unsigned char> output;  // block i at i * output_room
    std::vector<unsigned long> lengths;
    std::vector<int> results;

    // Empties the job for `capacity` blocks of `size` bytes.
    void prepare(size_t size, size_t capacity) {
        block_size = size;
        output_room = compressBound(static_cast<uLong>(size));
        blocks = 0;
        if (input.size() < size * capacity) input.resize(size * capacity);
        if (output.size() < output_room * capacity) output.resize(output_room * capacity);
        if (counts.size() < capacity) {
            counts.resize(capacity);
            lengths.resize(capacity);
            results.resize(capacity);
        }
    }
};

}  // namespace packing
