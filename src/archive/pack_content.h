// An entry's content on its way into the archive: as blocks compressed each on its own by the
// pack's workers and written in order, or stored as it is read. `total` gets the input's length;
// false, reported, ends the pack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/pack_input.h"

namespace packing {

// Reads `input` into jobs of `block_size`-byte blocks and hands them on; the blocks read before a
// read failure are written before it is reported. Every block, and the end offset that closes the
// entry's run, counts in g_pack.planned_block_count.
bool hand_on_blocks(PackInput& input, const std::shared_ptr<const std::string>& input_path,
                    int block_size, uint32_t& total);

// Copies `input` into the archive as it is read: nothing may be under way when it starts.
bool write_stored(PackInput& input, const char* input_path, uint32_t& total);

}  // namespace packing
