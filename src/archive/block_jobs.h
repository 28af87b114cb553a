// Blocks of one block-compressed entry handed to a worker together: read in order from the mounted
// archive by the thread that owns the file table, inflated on a worker (OrderedWork) into a buffer
// of the job's own. Shared by the extractor and the whole-archive reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A job takes blocks up to this much inflated content, and one at least: the hand-over is paid
// once per job rather than once per block.
inline constexpr size_t BLOCK_JOB_CONTENT_SIZE = 65536;

// Room for bytes that grows and never clears what it holds: a damaged archive may claim blocks of
// any length, and a claim that cannot be met is a block that cannot be read, not the end.
struct ByteBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;

    // False when `size` bytes cannot be had (the buffer is empty then).
    bool hold(size_t size);
    unsigned char* data() { return bytes.get(); }
    const unsigned char* data() const { return bytes.get(); }
};

// A piece of one entry's content: blocks read by the reading thread and inflated by a worker, or
// bytes read as they are. One per place in the work window, reused.
struct ContentJob {
    size_t blocks = 0;
    std::vector<uint32_t> compressed_lengths;
    std::vector<uint32_t> lengths;
    ByteBuffer compressed;  // the blocks' bytes back to back
    ByteBuffer content;     // the content, back to back
    size_t content_length = 0;
    // The block after the content could not be read (found by the reading thread) or inflated (by
    // the worker): the entry is damaged there.
    bool damaged = false;

    // Empties the job for reuse, keeping its buffers.
    void reset() {
        blocks = 0;
        content_length = 0;
        damaged = false;
    }
};

// Reads into `job` the compressed bytes of the blocks of the entry in `slot` from `block` on (of
// `count`), up to BLOCK_JOB_CONTENT_SIZE of content; a block whose lengths or bytes cannot be had
// ends the job there, damaged. Touches the file table: only on the thread that owns it.
void read_block_job(int slot, uint32_t block, uint32_t count, int32_t base_offset,
                    ContentJob& job);

// On a worker: the job's blocks inflated one after the other into its content, up to the first
// that fails (the job is damaged then).
void inflate_blocks(ContentJob& job);
