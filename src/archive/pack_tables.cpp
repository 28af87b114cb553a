// The archive's frame and fixed tables: begun, filled entry by entry, written at the end.
#include "archive/pack_tables.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace packing {

namespace {

// Extra room zlib may need beyond the raw size of a table.
constexpr uint32_t TABLE_COMPRESS_SLACK = 32768;

// Each table goes out as a header followed by its compressed bytes. With no elements the raw size
// is 0, but the slack still gives a buffer of 32768 bytes and the header is still written, so the
// archive has all its tables.
bool pack_write_table(const void* data, uint32_t element_count, uint32_t element_size) {
    const uint32_t raw_size = element_count * element_size;
    // Goes in as the room in the buffer and comes back as the bytes used: 100 raw bytes get room
    // for 32868. The header can therefore be filled in only after compressing.
    unsigned long compressed_size = raw_size + TABLE_COMPRESS_SLACK;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[compressed_size]);
    if (buffer == nullptr ||
        g_pack.table_deflater.compress(buffer.get(), &compressed_size,
                                       static_cast<const unsigned char*>(data), raw_size,
                                       Z_DEFAULT_COMPRESSION) != Z_OK)
        return fail_now("ERROR: could not compress the tables of %s\n", g_pack.archive_label);
    const ArchiveTableHeader header = {static_cast<uint32_t>(compressed_size), element_count,
                                       element_size};
    if (!g_pack.output.write(&header, sizeof header) ||
        !g_pack.output.write(buffer.get(), static_cast<uint32_t>(compressed_size)))
        return fail_write();
    return true;
}

// Resetting the counts is enough: the arrays keep old bytes, but only what lies below the counts
// is written out. The two strings are kept as pointers, so the caller must keep them alive for the
// whole pack.
void empty_tables(const char* archive_path, const char* archive_label) {
    g_pack.block_count = 0;
    g_pack.planned_block_count = 0;
    g_pack.entry_count = 0;
    g_pack.names_end = 0;
    g_pack.archive_path = archive_path;
    g_pack.archive_label = archive_label;
    g_pack.input_missing = false;
}

}  // namespace

bool pack_begin(const char* archive_path, const char* archive_label) {
    empty_tables(archive_path, archive_label);
    if (!g_pack.output.create(archive_path))
        return fail_now("ERROR: could not create output file %s\n", archive_label);
    progress_now("Compressing to %s\n\n", archive_label);
    // The second copy of the magic holds the place of data_length until pack_finish.
    const uint32_t provisional[2] = {ARCHIVE_MAGIC, ARCHIVE_MAGIC};
    if (!g_pack.output.write(provisional, sizeof provisional)) return fail_write();
    return true;
}

bool pack_begin_in_place(os::FileHandle handle, uint32_t end, const char* archive_label) {
    empty_tables(archive_label, archive_label);
    g_pack.output.append_in_place(handle, end);
    progress_now("Compressing to %s\n\n", archive_label);
    return true;
}

bool entry_fits(const char* input_path, uint32_t name_length) {
    if (g_pack.entry_count >= PACK_MAX_ENTRIES)
        return fail("ERROR: too many entries (%u at most) adding %s\n", PACK_MAX_ENTRIES,
                    input_path);
    // One byte more than the name, for its terminating zero: with 5 bytes left a name of 4 fits
    // and one of 5 does not. names_end never passes the capacity, so the subtraction cannot wrap.
    if (name_length + 1 > PACK_NAMES_CAPACITY - g_pack.names_end)
        return fail("ERROR: too many names (%u bytes at most) adding %s\n", PACK_NAMES_CAPACITY,
                    input_path);
    return true;
}

// Relies on entry_fits having passed, and on the caller having set kind and start in this same
// slot. The count goes up last, once the record is whole.
void take_entry(const char* entry_name, uint32_t name_length, uint32_t size, int block_size) {
    ArchiveEntryRecord& record = g_pack.entries[g_pack.entry_count];
    record.name_offset = g_pack.names_end;
    record.size = size;
    record.block_size = static_cast<uint32_t>(block_size);
    std::memcpy(&g_pack.names[g_pack.names_end], entry_name, name_length + 1);
    g_pack.names_end += name_length + 1;
    ++g_pack.entry_count;
}

bool take_record(const ArchiveEntryRecord& record, const char* entry_name) {
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(entry_name));
    if (!entry_fits(entry_name, name_length)) return false;
    // Brings over kind and start, which take_entry leaves alone; it then replaces the name offset.
    g_pack.entries[g_pack.entry_count] = record;
    take_entry(entry_name, name_length, record.size, static_cast<int>(record.block_size));
    return true;
}

bool pack_finish(uint32_t files_written) {
    // Taken before the tables are written, as they move the position on. The block count used
    // below is that of offsets already stored, so the ordered work must have finished by now.
    const uint32_t data_length = g_pack.output.position() - ARCHIVE_HEADER_SIZE;
    if (!pack_write_table(g_pack.entries.data(), g_pack.entry_count, ARCHIVE_ENTRY_RECORD_SIZE) ||
        !pack_write_table(g_pack.names.data(), 1, g_pack.names_end) ||
        !pack_write_table(g_pack.block_offsets.data(), g_pack.block_count,
                          ARCHIVE_BLOCK_OFFSET_SIZE))
        return false;
    // Patched in only once the tables are out, and the commit comes last, so a failure earlier
    // never reaches it.
    if (!g_pack.output.write_u32_at(offsetof(ArchiveHeader, data_length), data_length) ||
        !g_pack.output.commit())
        return fail_write();
    progress_now("\nTotal files:                             %u\n", files_written);
    g_pack.entry_count = 0;
    return true;
}

}  // namespace packing
