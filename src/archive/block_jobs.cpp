/*
 * Fills a job in two steps that may run on different threads: one gathers block lengths and
 * compressed bytes, the other inflates them by walking the same lengths. A failure in either marks
 * the job damaged but keeps the blocks before it.
 */
#include "archive/block_jobs.h"

#include <new>

#include "vfs/vfs.h"

// Growing discards the old bytes rather than copying them, so a buffer must be sized before it is
// filled.
bool ByteBuffer::hold(size_t size) {
    if (size <= capacity) return true;
    bytes.reset(new (std::nothrow) unsigned char[size]);
    capacity = bytes != nullptr ? size : 0;
    return bytes != nullptr;
}

void read_block_job(int slot, uint32_t block, uint32_t count, int32_t base_offset,
                    ContentJob& job) {
    size_t compressed_size = 0;
    size_t content_size = 0;
    // The size is tested before a block is added, so the last one may overshoot: two blocks of
    // 40,000 bytes make a job of 80,000.
    while (block + job.blocks < count &&
           (job.blocks == 0 || content_size < BLOCK_JOB_CONTENT_SIZE)) {
        uint32_t compressed_length = 0, length = 0;
        if (!vfs_block_lengths(slot, block + static_cast<uint32_t>(job.blocks), compressed_length,
                               length)) {
            job.damaged = true;
            break;
        }
        // The vectors never shrink on reuse; only their first `blocks` values belong to this job.
        if (job.lengths.size() <= job.blocks) {
            job.compressed_lengths.resize(job.blocks + 1);
            job.lengths.resize(job.blocks + 1);
        }
        job.compressed_lengths[job.blocks] = compressed_length;
        job.lengths[job.blocks] = length;
        compressed_size += compressed_length;
        content_size += length;
        ++job.blocks;
    }
    if (!job.compressed.hold(compressed_size) || !job.content.hold(content_size)) {
        job.blocks = 0;
        job.damaged = true;
    }
    size_t compressed_at = 0;
    for (size_t i = 0; i < job.blocks; ++i) {
        if (!vfs_read_compressed_block(slot, block + static_cast<uint32_t>(i),
                                       job.compressed.data() + compressed_at, base_offset)) {
            job.blocks = i;
            job.damaged = true;
            break;
        }
        compressed_at += job.compressed_lengths[i];
    }
}

// Expects `content_length` to be 0, as reset leaves it. It grows only after a block succeeds, so
// it always marks the end of good content.
void inflate_blocks(ContentJob& job) {
    size_t compressed_at = 0;
    for (size_t i = 0; i < job.blocks; ++i) {
        if (!vfs_inflate_block(job.compressed.data() + compressed_at, job.compressed_lengths[i],
                               job.content.data() + job.content_length, job.lengths[i])) {
            job.damaged = true;
            return;
        }
        compressed_at += job.compressed_lengths[i];
        job.content_length += job.lengths[i];
    }
}
