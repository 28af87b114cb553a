// An entry's content into the archive: compressed blocks through the workers, or stored. The
// per-block loops and their helpers stay in this one file so that they inline into each other.
#include "archive/pack_content.h"

#include <algorithm>
#include <cstddef>

#include "archive/pack_block_job.h"
#include "archive/pack_messages.h"
#include "archive/pack_state.h"
#include "archive/pack_tables.h"
#include "format/archive_format.h"

namespace packing {

namespace {

// Why an input could not be read to its end.
std::string read_failure(const PackInput& input, const char* input_path) {
    if (!input.too_large()) return "ERROR: could not read " + std::string(input_path) + "\n";
    return "ERROR: " + std::string(input_path) + " is too large: it " +
           (input.inflates() ? "inflates to" : "holds") + " more than " +
           std::to_string(ARCHIVE_MAX_ENTRY_SIZE) + " bytes, the most an archive entry holds\n";
}

// On a worker: each block of the job compressed on its own, up to the first that fails.
void compress_blocks(BlockJob& job, int worker) {
    BlockDeflater& deflater = g_pack.deflaters[static_cast<size_t>(worker)];
    for (size_t i = 0; i < job.blocks; ++i) {
        unsigned char* output = job.output.data() + i * job.output_room;
        const unsigned char* input = job.input.data() + i * job.block_size;
        const unsigned long count = static_cast<unsigned long>(job.counts[i]);
        job.lengths[i] = static_cast<unsigned long>(job.output_room);
        job.results[i] = g_pack.compressor != nullptr
                             ? g_pack.compressor(output, &job.lengths[i], input, count, job.level)
                             : deflater.compress(output, &job.lengths[i], input, count, job.level);
        if (job.results[i] != Z_OK) return;
    }
}

// In order: the job's blocks into the archive.
bool write_blocks(const BlockJob& job) {
    const char* input_path = job.input_path->c_str();
    for (size_t i = 0; i < job.blocks; ++i) {
        if (job.results[i] != Z_OK) return fail_now("ERROR: could not compress %s\n", input_path);
        if (!store_block_offset(input_path)) return false;
        if (!g_pack.output.write(job.output.data() + i * job.output_room,
                                 static_cast<uint32_t>(job.lengths[i])))
            return fail_write();
    }
    return true;
}

}  // namespace

// The blocks are read into the job of the window place it will occupy.
bool hand_on_blocks(PackInput& input, const std::shared_ptr<const std::string>& input_path,
                    int block_size, uint32_t& total) {
    const size_t size = static_cast<size_t>(block_size);
    const size_t blocks_per_job =
        std::clamp<size_t>(PACK_JOB_INPUT_SIZE / size, 1, PACK_JOB_MAX_BLOCKS);
    while (!input.at_end()) {
        const int place = g_pack.work->make_room();
        if (place < 0) return false;
        BlockJob& job = g_pack.jobs[static_cast<size_t>(place)];
        job.prepare(size, blocks_per_job);
        job.level = g_pack.options->level;
        job.input_path = input_path;
        bool read_failed = false;
        while (job.blocks < blocks_per_job && !input.at_end()) {
            const int count = input.read(job.input.data() + job.blocks * size, block_size);
            if (count < 0) {
                read_failed = true;
                break;
            }
            job.counts[job.blocks++] = count;
            total += static_cast<uint32_t>(count);
            ++g_pack.planned_block_count;
        }
        // The blocks read before a failure are written before it is reported.
        if (job.blocks > 0 &&
            !g_pack.work->add([&job](int worker) { compress_blocks(job, worker); },
                              [&job] { return write_blocks(job); }))
            return false;
        if (read_failed) return fail("%s", read_failure(input, input_path->c_str()).c_str());
    }
    ++g_pack.planned_block_count;  // the end offset closes the entry's run
    return true;
}

bool write_stored(PackInput& input, const char* input_path, uint32_t& total) {
    while (!input.at_end()) {
        int count = input.read(g_pack.read_buffer.data(), PACK_READ_BUFFER_SIZE);
        if (count < 0) return fail_now("%s", read_failure(input, input_path).c_str());
        if (!g_pack.output.write(g_pack.read_buffer.data(), static_cast<uint32_t>(count)))
            return fail_write();
        total += static_cast<uint32_t>(count);
    }
    return true;
}

}  // namespace packing
