/*
 * Takes an archive file apart and checks its layout on the way. load_archive reads the header,
 * inflates the three tables in file order, then walks the entry records, rebuilding each entry's
 * name, offsets and content. Most violations are recorded as non-fatal test failures and the walk
 * goes on; a file too short for its header or tables returns early with a partly filled image.
 */
#include "archive_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "test_files.h"

namespace {

// Returns 0 when the four bytes would pass the end. The copy through memcpy is needed because
// tables can start at unaligned positions.
uint32_t u32_at(const std::string& bytes, size_t position) {
    uint32_t value = 0;
    if (position + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + position, 4);
    return value;
}

// Inflates exactly `length` bytes from bytes[from, to); fails the test on anything else.
std::string inflate_exactly(const std::string& bytes, size_t from, size_t to, size_t length,
                            const std::string& what) {
    std::string out(length, '\0');
    // On input this is the room available, on return the bytes produced. Data that inflates to
    // more than length fails in uncompress, and data that inflates to less fails the length
    // comparison.
    uLongf out_length = static_cast<uLongf>(length);
    // Gives uncompress a real byte to point at when nothing is expected.
    std::string scratch(1, '\0');
    int result = uncompress(
        length ? reinterpret_cast<Bytef*>(out.data()) : reinterpret_cast<Bytef*>(scratch.data()),
        &out_length, reinterpret_cast<const Bytef*>(bytes.data() + from),
        static_cast<uLong>(to - from));
    EXPECT_EQ(result, Z_OK) << what;
    EXPECT_EQ(out_length, length) << what;
    // The string keeps the requested length even after a failure, so sizes derived from it still
    // agree with the table headers.
    return out;
}

}  // namespace

// Returns the first entry whose name matches exactly, case included, or null. The pointer refers
// into entries and lasts only as long as that vector is unchanged.
const ArchiveImage::Entry* ArchiveImage::find(const std::string& name) const {
    for (const Entry& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::vector<std::string> ArchiveImage::names() const {
    std::vector<std::string> result;
    for (const Entry& entry : entries) result.push_back(entry.name);
    return result;
}

ArchiveImage load_archive(const std::string& path) {
    ArchiveImage image;
    image.bytes = test_files::read(path);
    const std::string& bytes = image.bytes;
    EXPECT_GE(bytes.size(), 68u) << path;
    // The expectation above only records a failure, so this return is what keeps the parsing off a
    // short file.
    if (bytes.size() < 68) return image;
    EXPECT_EQ(u32_at(bytes, 0), ARCHIVE_MAGIC);
    image.data_length = u32_at(bytes, 4);

    std::string tables[3];
    const uint32_t element_sizes[3] = {20, 0, 4};
    // Widened to size_t so that a large data length cannot wrap around 32 bits.
    size_t position = 8 + size_t{image.data_length};
    for (int t = 0; t < 3; ++t) {
        uint32_t compressed = u32_at(bytes, position);
        uint32_t count = u32_at(bytes, position + 4);
        uint32_t size = u32_at(bytes, position + 8);
        // The names table is exempt because its element size is the blob's length; its count must
        // be 1 instead.
        if (t != 1) {
            EXPECT_EQ(size, element_sizes[t]) << "table " << t;
        }
        if (t == 1) {
            EXPECT_EQ(count, 1u);
        }
        EXPECT_LE(position + 12 + compressed, bytes.size()) << "table " << t;
        // Leaves before reading past the end of the file. The image then has its bytes and data
        // length but no entries.
        if (position + 12 + compressed > bytes.size()) return image;
        tables[t] = inflate_exactly(bytes, position + 12, position + 12 + compressed,
                                    size_t{count} * size, "table " + std::to_string(t));
        position += 12 + compressed;
    }
    EXPECT_EQ(position, bytes.size()) << "the block-offset table ends the archive";

    image.block_offsets.resize(tables[2].size() / 4);
    if (!tables[2].empty())
        std::memcpy(image.block_offsets.data(), tables[2].data(), tables[2].size());
    const std::string& names = tables[1];
    const size_t count = tables[0].size() / 20;
    std::vector<ArchiveEntryRecord> records(count);
    if (count) std::memcpy(records.data(), tables[0].data(), count * 20);

    // Three cursors hold where the next name, content and offset run must begin. Content starts at
    // 8, behind the header. Comparing each record with them reveals gaps and overlaps.
    uint32_t next_name = 0;
    uint32_t next_content = 8;
    uint32_t next_run = 0;
    for (size_t i = 0; i < count; ++i) {
        ArchiveImage::Entry entry;
        entry.record = records[i];
        const ArchiveEntryRecord& r = entry.record;
        EXPECT_EQ(r.name_offset, next_name) << "names follow each other";
        // Clamping the offset to the blob's size makes a bad offset yield an empty name instead of
        // a read outside the blob.
        entry.name = std::string(names.c_str() + std::min<size_t>(r.name_offset, names.size()));
        next_name = r.name_offset + static_cast<uint32_t>(entry.name.size()) + 1;
        if (r.kind == ENTRY_KIND_STORED) {
            EXPECT_EQ(r.start, next_content) << entry.name;
            entry.content = bytes.substr(r.start, r.size);
            next_content = r.start + r.size;
            image.entries.push_back(entry);
            // Stored entries own no offsets, so next_run stays as it is.
            continue;
        }
        EXPECT_EQ(r.kind, ENTRY_KIND_BLOCKS) << entry.name;
        EXPECT_EQ(r.start, next_run) << entry.name;
        EXPECT_GE(r.block_size, 1u) << entry.name;
        // A run ends where the next block-compressed entry's run begins.
        size_t run_end = image.block_offsets.size();
        // The record does not state its run's length, because an extra empty block may follow the
        // data. The end comes from the next block entry, or from the table's end for the last one.
        for (size_t j = i + 1; j < count; ++j)
            if (records[j].kind == ENTRY_KIND_BLOCKS) {
                run_end = records[j].start;
                break;
            }
        EXPECT_LE(run_end, image.block_offsets.size());
        run_end = std::min(run_end, image.block_offsets.size());
        for (size_t k = r.start; k < run_end; ++k) entry.run.push_back(image.block_offsets[k]);
        next_run = static_cast<uint32_t>(run_end);
        // Rounds up: size 10 in blocks of 4 gives 3. A block size of 0 has already failed above
        // and must not reach the division.
        const uint32_t data_blocks = r.block_size ? (r.size + r.block_size - 1) / r.block_size : 0;
        // Three data blocks need four offsets, or five when an empty block follows them.
        EXPECT_TRUE(entry.run.size() == data_blocks + 1 || entry.run.size() == data_blocks + 2)
            << entry.name << ": " << entry.run.size() << " offsets for " << data_blocks
            << " blocks";
        EXPECT_TRUE(!entry.run.empty() && entry.run[0] == next_content) << entry.name;
        // Each block lies between two neighbouring offsets, so the last offset is only an end.
        for (size_t k = 0; k + 1 < entry.run.size(); ++k) {
            EXPECT_LE(entry.run[k], entry.run[k + 1]) << entry.name;
            // The last data block may be short: with size 10 and blocks of 4, block 2 has 10 - 8 =
            // 2 bytes.
            if (k < data_blocks) {
                uint32_t length =
                    std::min(r.block_size, r.size - static_cast<uint32_t>(k) * r.block_size);
                entry.content += inflate_exactly(bytes, entry.run[k], entry.run[k + 1], length,
                                                 entry.name + " block " + std::to_string(k));
            } else {
                inflate_exactly(bytes, entry.run[k], entry.run[k + 1], 0,
                                entry.name + " empty block");
                // An empty zlib stream takes 8 bytes, so the extra block must have just that
                // length.
                EXPECT_EQ(entry.run[k + 1] - entry.run[k], 8u) << entry.name << " empty block";
            }
        }
        // The end offset is where the next entry's content has to start.
        if (!entry.run.empty()) next_content = entry.run.back();
        image.entries.push_back(entry);
    }
    // Catches bytes left over behind the last entry, which the comparisons inside the loop cannot
    // see.
    EXPECT_EQ(next_content, 8 + image.data_length) << "content fills the data area";
    EXPECT_EQ(next_run, image.block_offsets.size()) << "runs fill the block-offset table";
    return image;
}
