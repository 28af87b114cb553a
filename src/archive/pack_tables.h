// The archive's frame and fixed tables as the builder fills them: the header written at the
// start, the entry records, names and block offsets taken in as the pack goes on, and the tables
// written and the archive put in place at the end. Each returns false, reported, when the pack
// cannot go on.
#pragma once

#include <cstdint>

#include "archive/pack_messages.h"
#include "archive/pack_state.h"
#include "platform/platform.h"

namespace packing {

// Empties the tables, creates the archive's temporary file and writes its header.
bool pack_begin(const char* archive_path, const char* archive_label);
// Empties the tables and appends to the archive open in `handle`, `end` bytes long, in place
// (ArchiveOutput::append_in_place): its header is the one already there.
bool pack_begin_in_place(os::FileHandle handle, uint32_t end, const char* archive_label);

// Room for one more entry with a name of `name_length` bytes in the fixed tables.
bool entry_fits(const char* input_path, uint32_t name_length);
// Completes the record being added under `entry_name` and takes it into the table.
void take_entry(const char* entry_name, uint32_t name_length, uint32_t size, int block_size);
// Takes `record` whole into the table under `entry_name` (its name_offset set here); false,
// reported, when the table has no room.
bool take_record(const ArchiveEntryRecord& record, const char* entry_name);

// The output position as the next block offset. Inline: the writing finishes call it once per
// block.
inline bool store_block_offset(const char* input_path, uint32_t offset) {
    if (g_pack.block_count >= PACK_MAX_BLOCK_OFFSETS)
        return fail_now("ERROR: too many blocks (%u block offsets at most) adding %s\n",
                        PACK_MAX_BLOCK_OFFSETS, input_path);
    g_pack.block_offsets[g_pack.block_count++] = offset;
    return true;
}
inline bool store_block_offset(const char* input_path) {
    return store_block_offset(input_path, g_pack.output.position());
}

// Writes the three tables and the header's data length, and puts the archive in its place; then
// reports `files_written` in the closing total.
bool pack_finish(uint32_t files_written);

}  // namespace packing
