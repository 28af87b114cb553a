/*
 * Reads an archive's header and its entry, name and block-offset tables into memory, checks every
 * entry record against them, and works out which bytes of the data area the entries use. The path
 * and handle overloads of read_archive_tables each wrap their source in a stream and hand over to
 * the Stream overload, which does the work. The span functions index the tables with no checks of
 * their own, so they need tables for which that read returned TablesRead::read. They build on each
 * other: a block run's end gives an entry's span, and the merged spans give the archive's unused
 * space.
 */
#include "vfs/archive_tables.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "stream/native_stream.h"
#include "vfs/vfs.h"

namespace {

// A table claiming more than this is damage, not an archive (the builder's tables stay far below).
constexpr uint64_t TABLE_SIZE_LIMIT = uint64_t{1} << 30;

bool read_exactly(Stream& stream, void* buffer, uint32_t length) {
    // An empty read succeeds without touching the stream; a short read counts as a failure.
    // Callers keep `length` within TABLE_SIZE_LIMIT, so the cast to int cannot turn it negative.
    return length == 0 || stream.Read(buffer, static_cast<int>(length)) == static_cast<int>(length);
}

// One compressed table: its header, then a zlib stream that must inflate to exactly
// element_count * element_size bytes. `left`: the file's bytes from the header on, less what this
// table takes on return. Null on any shortfall.
std::unique_ptr<unsigned char[]> read_compressed_table(Stream& stream, ArchiveTableHeader& header,
                                                       int64_t& left) {
    if (!read_exactly(stream, &header, sizeof header)) return nullptr;
    left -= static_cast<int64_t>(sizeof header);
    // Multiplied in 64 bits because both factors come from the file: 65536 elements of 65536 bytes
    // would wrap to 0 in 32 bits and pass the limit below.
    const uint64_t raw_size = uint64_t{header.element_count} * header.element_size;
    if (raw_size > TABLE_SIZE_LIMIT || header.compressed_size > TABLE_SIZE_LIMIT) return nullptr;
    // Sizes a few damaged bytes could claim are refused before anything is reserved for them: the
    // compressed bytes must be in the file, and deflate cannot expand them more than its ratio.
    if (header.compressed_size > left ||
        raw_size > uint64_t{header.compressed_size} * DEFLATE_MAX_RATIO)
        return nullptr;
    std::unique_ptr<unsigned char[]> compressed(
        new (std::nothrow) unsigned char[header.compressed_size + 1]);
    // The extra byte holds the NUL written once the table is inflated. A failed allocation gives
    // null, not an exception, and so ends as a damaged archive.
    std::unique_ptr<unsigned char[]> table(new (std::nothrow) unsigned char[raw_size + 1]);
    if (compressed == nullptr || table == nullptr) return nullptr;
    if (!read_exactly(stream, compressed.get(), header.compressed_size)) return nullptr;
    // Taken off only after the read, so that the next table is measured against what really
    // remains of the file.
    left -= header.compressed_size;
    if (!vfs_inflate_block(compressed.get(), header.compressed_size, table.get(),
                           static_cast<uint32_t>(raw_size)))
        return nullptr;
    table[raw_size] = 0;
    return table;
}

// The checks that let every later access trust the tables.
bool entry_is_sound(const ArchiveEntryRecord& record, const ArchiveTables& tables) {
    const char* names = tables.name_bytes();
    if (record.name_offset >= tables.names_size) return false;
    // The search stops at names_size, so the NUL appended past the table does not count: a last
    // name without its own terminator is refused.
    if (std::memchr(names + record.name_offset, '\0', tables.names_size - record.name_offset) ==
        nullptr)
        return false;
    const uint32_t data_end = tables.data_end();
    // The size is compared with the room left after `start`, not added to it, since start + size
    // could wrap around 32 bits.
    if (record.kind == ENTRY_KIND_STORED)
        return record.start >= ARCHIVE_HEADER_SIZE && record.start <= data_end &&
               record.size <= data_end - record.start;
    // Other kinds have no content in the data area, so a sound name is all they need.
    if (record.kind != ENTRY_KIND_BLOCKS) return true;
    // Must come before the block count, here and in archive_block_run_end, which both divide by
    // block_size.
    if (record.block_size == 0) return false;
    const uint32_t* offsets = tables.offset_values();
    // Rounds up: 100000 bytes in blocks of 65536 make 2 blocks. An empty entry has 0 blocks but
    // still needs its one offset.
    const uint64_t blocks = (uint64_t{record.size} + record.block_size - 1) / record.block_size;
    if (uint64_t{record.start} + blocks >= tables.offset_count) return false;  // the end offset too
    // A run of n blocks has n + 1 offsets: start 5 with 2 blocks checks 5, 6 and 7. Equal
    // neighbours pass, as an empty block; a step back would make a block's length wrap when the
    // offsets are subtracted.
    for (uint64_t k = record.start; k <= record.start + blocks; ++k) {
        if (offsets[k] < ARCHIVE_HEADER_SIZE || offsets[k] > data_end) return false;
        if (k > record.start && offsets[k] < offsets[k - 1]) return false;
    }
    return true;
}

// A file open in a caller's handle, read by position: the tables' reader asks no more of it.
class PositionedReadStream : public Stream {
  public:
    // The handle is borrowed: Close leaves it open, and the caller must keep it open for as long
    // as the stream is used.
    explicit PositionedReadStream(os::FileHandle handle) : handle_(handle) {}
    int IsOpen() override { return 1; }
    int Open(const char*, uint32_t) override { return 0; }
    int Close() override { return 1; }
    int ReadWithBase(void* buffer, int length, int) override { return Read(buffer, length); }
    int Read(void* buffer, int length) override {
        const int32_t count = os::read_file_at(handle_, position_, buffer, length);
        position_ += static_cast<uint32_t>(count);
        return count;
    }
    int Write(const void*, int) override { return 0; }
    int Flush() override { return 0; }
    int Seek(int offset, int origin) override {
        const int64_t from = origin == SEEK_ORIGIN_START     ? 0
                             : origin == SEEK_ORIGIN_CURRENT ? int64_t{position_}
                                                             : int64_t{Size()};
        // The offset is added for every origin, so going back from the end takes a negative one:
        // -10 in a file of 100 bytes gives 90. A refused seek leaves the position as it was.
        const int64_t to = from + offset;
        if (to < 0 || to > INT32_MAX) return -1;
        position_ = static_cast<uint32_t>(to);
        return static_cast<int>(to);
    }
    int Tell() override { return static_cast<int>(position_); }
    int Size() override { return os::file_size(handle_); }
    FileSystem* GetFileSystem() override { return nullptr; }

  private:
    os::FileHandle handle_;
    uint32_t position_ = 0;
};

}  // namespace

TablesRead read_archive_tables(os::FileHandle handle, ArchiveTables& tables) {
    // Asked first, because the Stream overload has no result for a file whose length cannot be
    // told.
    if (os::file_size(handle) < 0) return TablesRead::cannot_open;
    PositionedReadStream stream(handle);
    return read_archive_tables(stream, 0, tables);
}

uint32_t archive_block_run_end(const ArchiveTables& tables, uint32_t index) {
    const ArchiveEntryRecord& record = tables.records()[index];
    uint32_t run_end = tables.offset_count - 1;
    // Only the nearest later block-compressed entry bounds the run. If it does not start past this
    // entry's start, the end of the offset table stays the bound.
    for (uint32_t next = index + 1; next < tables.entry_count; ++next) {
        if (tables.records()[next].kind != ENTRY_KIND_BLOCKS) continue;
        if (tables.records()[next].start > record.start) run_end = tables.records()[next].start - 1;
        break;
    }
    const uint32_t blocks_end = static_cast<uint32_t>(
        record.start + (uint64_t{record.size} + record.block_size - 1) / record.block_size);
    // The mount checked the run up to its data blocks' end offset. Past it a writer puts one
    // trailing empty block at most, and only an offset that holds counts.
    const uint32_t* offsets = tables.offset_values();
    // With start 5 and 2 blocks, blocks_end is 7. If the next run starts at 9, run_end is 8 and
    // offset 8 may be taken as well; if it starts at 8, run_end is 7 and the answer stays 7. The
    // first test also keeps blocks_end + 1 inside the table.
    if (run_end > blocks_end && offsets[blocks_end + 1] >= offsets[blocks_end] &&
        offsets[blocks_end + 1] <= tables.data_end())
        return blocks_end + 1;
    return blocks_end;
}

ArchiveSpan archive_entry_span(const ArchiveTables& tables, uint32_t index) {
    const ArchiveEntryRecord& record = tables.records()[index];
    if (record.kind == ENTRY_KIND_STORED) return {record.start, record.start + record.size};
    if (record.kind != ENTRY_KIND_BLOCKS) return {};
    const uint32_t* offsets = tables.offset_values();
    return {offsets[record.start], offsets[archive_block_run_end(tables, index)]};
}

uint64_t covered_bytes(std::vector<ArchiveSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const ArchiveSpan& a, const ArchiveSpan& b) { return a.begin < b.begin; });
    uint64_t covered = 0;
    uint32_t reached = 0;
    for (const ArchiveSpan& span : spans) {
        // `reached` is the furthest end counted so far, which works only on spans sorted by begin.
        // For 10-30, 20-25 and 25-40 the first adds 20, the second nothing and the third 10, from
        // 30 on: 30 in all.
        const uint32_t from = std::max(span.begin, reached);
        if (span.end > from) {
            covered += span.end - from;
            reached = span.end;
        }
    }
    return covered;
}

ArchiveSpace archive_space(const ArchiveTables& tables, uint64_t file_length) {
    std::vector<ArchiveSpan> spans;
    spans.reserve(tables.entry_count);
    for (uint32_t i = 0; i < tables.entry_count; ++i)
        spans.push_back(archive_entry_span(tables, i));
    ArchiveSpace space;
    space.data_length = tables.header.data_length;
    // Cannot go below zero: every checked span lies inside the data area, and overlaps are counted
    // once.
    space.unused = tables.header.data_length - static_cast<uint32_t>(covered_bytes(spans));
    space.after_tables = file_length > tables.tables_end ? file_length - tables.tables_end : 0;
    return space;
}

TablesRead read_archive_tables(const char* path, int32_t base_offset, ArchiveTables& tables) {
    NativeFileStream stream;
    if (!stream.Open(path, STREAM_MODE_READ)) return TablesRead::cannot_open;
    return read_archive_tables(stream, base_offset, tables);
}

TablesRead read_archive_tables(Stream& stream, int32_t base_offset, ArchiveTables& tables) {
    ArchiveHeader& header = tables.header;
    // The header is read straight into `tables`, and later steps fill in the rest as they go, so
    // after any result but `read` the contents are not to be used.
    if (base_offset < 0 || stream.Seek(base_offset, SEEK_ORIGIN_START) != base_offset ||
        !read_exactly(stream, &header, sizeof header) || header.magic != ARCHIVE_MAGIC)
        return TablesRead::no_archive;
    const int64_t tables_at = int64_t{base_offset} + ARCHIVE_HEADER_SIZE + header.data_length;
    // The limit is tested before the seek so that data_length fits an int. It also keeps
    // data_end() from wrapping in the entry checks.
    if (tables_at > INT32_MAX ||
        stream.Seek(static_cast<int>(header.data_length), SEEK_ORIGIN_CURRENT) != tables_at)
        return TablesRead::damaged;
    // What the tables may take: the file's size is asked for once, not for each table.
    const int64_t file_size = stream.Size();
    int64_t left = file_size - tables_at;

    ArchiveTableHeader entry_header{}, names_header{}, offsets_header{};
    // The tables lie back to back and each one's length stands in its own header, so they can only
    // be read in this order. The element sizes must match because records() and offset_values()
    // view the raw bytes as arrays.
    tables.entries = read_compressed_table(stream, entry_header, left);
    if (tables.entries == nullptr || entry_header.element_size != ARCHIVE_ENTRY_RECORD_SIZE)
        return TablesRead::damaged;
    tables.names = read_compressed_table(stream, names_header, left);
    if (tables.names == nullptr) return TablesRead::damaged;
    tables.offsets = read_compressed_table(stream, offsets_header, left);
    if (tables.offsets == nullptr || offsets_header.element_size != ARCHIVE_BLOCK_OFFSET_SIZE)
        return TablesRead::damaged;
    tables.entry_count = entry_header.element_count;
    tables.names_size = names_header.element_count * names_header.element_size;
    tables.offset_count = offsets_header.element_count;
    // `left` now holds only what follows the third table: with base 0, a file of 1000 bytes and 60
    // left, the tables end at 940.
    tables.tables_end = static_cast<uint32_t>(file_size - left - base_offset);

    // Runs last because the checks use the counts set above as their bounds.
    for (uint32_t i = 0; i < tables.entry_count; ++i)
        if (!entry_is_sound(tables.records()[i], tables)) return TablesRead::damaged;
    return TablesRead::read;
}
