/*
 * Assembles an archive in memory. The add methods append to the data area, the names blob, the
 * records and the block offsets, and build joins them into the file's bytes: magic, data length,
 * data, then the compressed entry, name and offset tables. File positions include the 8 bytes
 * ahead of the data area. Since build changes none of the parts, a caller can alter them between
 * calls to produce damaged archives.
 */
#include "archive_bytes.h"

#include <zlib.h>

namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void append_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

// The count and size go into the 12-byte table header as given and are not checked against raw,
// which lets a header disagree with its contents.
void append_table(std::string& out, const void* data, uint32_t count, uint32_t size, uint32_t raw,
                  z_stream* deflater) {
    uLongf length = compressBound(raw);
    std::string compressed(length, '\0');
    if (deflater == nullptr) {
        compress(reinterpret_cast<Bytef*>(compressed.data()), &length,
                 static_cast<const Bytef*>(data), raw);
    } else {
        // The reset also sets total_out back to 0, so afterwards it holds this table's length
        // alone. The compressBound room lets a single Z_FINISH call complete the stream.
        deflateReset(deflater);
        deflater->next_in = static_cast<Bytef*>(const_cast<void*>(data));
        deflater->avail_in = raw;
        deflater->next_out = reinterpret_cast<Bytef*>(compressed.data());
        deflater->avail_out = static_cast<uInt>(length);
        deflate(deflater, Z_FINISH);
        length = deflater->total_out;
    }
    append_u32(out, static_cast<uint32_t>(length));
    append_u32(out, count);
    append_u32(out, size);
    out.append(compressed, 0, length);
}

}  // namespace

// The offset is taken before appending: after "ab" and its NUL, the next name starts at 3.
uint32_t ArchiveBytes::add_name(const std::string& name) {
    uint32_t offset = static_cast<uint32_t>(names.size());
    names += name;
    names += '\0';
    return offset;
}

void ArchiveBytes::add_stored(const std::string& name, const std::string& content) {
    // The start must be computed before the content is appended, as it is the position of the
    // content's first byte.
    records.push_back({add_name(name), ENTRY_KIND_STORED, static_cast<uint32_t>(8 + data.size()),
                       static_cast<uint32_t>(content.size()), 0});
    data += content;
}

// Here the record's start is an index into the offset table, not a file position. Ten bytes in
// blocks of 4 give blocks of 4, 4 and 2 and four offsets, the last marking the end. Empty content
// adds the end offset alone.
void ArchiveBytes::add_blocks(const std::string& name, const std::string& content,
                              uint32_t block_size) {
    records.push_back({add_name(name), ENTRY_KIND_BLOCKS, static_cast<uint32_t>(offsets.size()),
                       static_cast<uint32_t>(content.size()), block_size});
    for (size_t at = 0; at < content.size(); at += block_size) {
        offsets.push_back(static_cast<uint32_t>(8 + data.size()));
        uLongf length = compressBound(block_size);
        std::string block(length, '\0');
        compress2(reinterpret_cast<Bytef*>(block.data()), &length,
                  reinterpret_cast<const Bytef*>(content.data() + at),
                  std::min<size_t>(block_size, content.size() - at), 9);
        data.append(block, 0, length);
    }
    offsets.push_back(static_cast<uint32_t>(8 + data.size()));
}

void ArchiveBytes::add_empty_blocks(const std::string& name, uint32_t size, uint32_t block_size) {
    records.push_back({add_name(name), ENTRY_KIND_BLOCKS, static_cast<uint32_t>(offsets.size()),
                       size, block_size});
    // Rounds up in 64 bits, so a size near the 32-bit limit cannot wrap. Size 10 with blocks of 4
    // gives 3 blocks, hence four equal offsets.
    const uint64_t blocks = (uint64_t{size} + block_size - 1) / block_size;
    offsets.insert(offsets.end(), blocks + 1, static_cast<uint32_t>(8 + data.size()));
}

void ArchiveBytes::add_disk_file(const std::string& name) {
    records.push_back({add_name(name), ENTRY_KIND_DISK_FILE, 0, 0, 0});
}

std::string ArchiveBytes::build() const {
    std::string out = "KRBX";
    append_u32(out, static_cast<uint32_t>(data.size()));
    out += data;
    // A delta of -1 on three records declares two, while the table still carries all three.
    const uint32_t count =
        static_cast<uint32_t>(static_cast<int32_t>(records.size()) + entry_count_delta);
    append_table(out, records.data(), count, entry_element_size,
                 static_cast<uint32_t>(records.size() * sizeof(ArchiveEntryRecord)),
                 table_deflater);
    // The blob counts as one element whose size is its whole length.
    append_table(out, names.data(), 1, static_cast<uint32_t>(names.size()),
                 static_cast<uint32_t>(names.size()), table_deflater);
    append_table(out, offsets.data(), static_cast<uint32_t>(offsets.size()), offset_element_size,
                 static_cast<uint32_t>(offsets.size() * 4), table_deflater);
    return out;
}
