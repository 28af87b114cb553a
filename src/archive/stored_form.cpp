/*
 * Decides from catalog fields first, and only then by reading, whether two entries are stored
 * identically. The open call gives each side its base offset and buffer; same rejects differing
 * layouts before any disk access, then walks both stored ranges in step, read_at leaving each
 * piece in its side's buffer for memcmp. Successive calls reuse those buffers and file positions,
 * so one object cannot run two comparisons at once.
 */
#include "archive/stored_form.h"

#include <algorithm>
#include <cstring>

#include "format/archive_format.h"

namespace {

// Stored bytes are compared in pieces of this size from each file: large reads, two buffers.
constexpr int STORED_FORM_PIECE = 1 << 20;

bool same_layout(const VfsCatalogEntry& older, const VfsCatalogEntry& newer, bool shadowed_too) {
    if ((!shadowed_too && (older.shadowed || newer.shadowed)) || older.kind != newer.kind ||
        older.size != newer.size || older.stored_size != newer.stored_size)
        return false;
    if (older.kind == ENTRY_KIND_STORED) return true;
    // Block places count from each entry's own data: a block at 150 with data at 100 matches one
    // at 950 with data at 900.
    if (older.kind != ENTRY_KIND_BLOCKS || older.block_size != newer.block_size ||
        older.block_offsets.size() != newer.block_offsets.size())
        return false;
    // The same bytes cut at other places are other blocks: inflating ignores what follows the end
    // of a block's stream.
    for (size_t i = 0; i < older.block_offsets.size(); ++i)
        if (older.block_offsets[i] - older.data_offset != newer.block_offsets[i] - newer.data_offset)
            return false;
    return true;
}

}  // namespace

bool StoredForms::open(const std::string& older, int32_t older_base, const std::string& newer,
                       int32_t newer_base) {
    const std::string* paths[2] = {&older, &newer};
    const int32_t bases[2] = {older_base, newer_base};
    for (int i = 0; i < 2; ++i) {
        Side& side = sides_[i];
        side.base = bases[i];
        if (side.buffer == nullptr) side.buffer = std::make_unique<unsigned char[]>(STORED_FORM_PIECE);
        if (!side.file.Open(paths[i]->c_str(), STREAM_MODE_READ)) return false;
    }
    return true;
}

bool StoredForms::read_at(Side& side, int64_t position, int length) {
    // The files' positions are 32-bit, as everywhere in the system.
    const int64_t in_file = side.base + position;
    // Checked before the cast, so the narrowing loses nothing and the piece's end also stays
    // within INT32_MAX.
    if (in_file > INT32_MAX - int64_t{length} ||
        side.file.Seek(static_cast<int>(in_file), SEEK_ORIGIN_START) != in_file)
        return false;
    // A short read is continued where it stopped; end of file before the full length is a failure.
    for (int done = 0; done < length;) {
        const int count = side.file.Read(side.buffer.get() + done, length - done);
        if (count <= 0) return false;
        done += count;
    }
    return true;
}

bool StoredForms::same(const VfsCatalogEntry& older, const VfsCatalogEntry& newer,
                       bool shadowed_too) {
    if (!same_layout(older, newer, shadowed_too) || !sides_[0].file.IsOpen() || !sides_[1].file.IsOpen())
        return false;
    // 2,500,000 stored bytes go as 1,048,576 twice, then 402,848; with none, the layouts alone
    // decide.
    for (uint32_t done = 0; done < older.stored_size;) {
        const int piece =
            static_cast<int>(std::min<uint32_t>(older.stored_size - done, STORED_FORM_PIECE));
        if (!read_at(sides_[0], int64_t{older.data_offset} + done, piece) ||
            !read_at(sides_[1], int64_t{newer.data_offset} + done, piece) ||
            std::memcmp(sides_[0].buffer.get(), sides_[1].buffer.get(),
                        static_cast<size_t>(piece)) != 0)
            return false;
        done += static_cast<uint32_t>(piece);
    }
    return true;
}
