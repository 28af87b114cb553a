// The manifest's fourth body format: LEB128 numbers and the records in columns, so that what one
// item shares with the next (a folder, an archive's name, a size) costs the compressor almost
// nothing and only the CRCs stay as they are. patch_manifest.h gives the layout.
#include <algorithm>

#include "patchfile/manifest_records.h"

using namespace manifest_records;

namespace {

// Writes seven bits a byte, lowest first, with the top bit set on each byte that another follows.
// 300 goes out as 0xAC 0x02, and any value below 128 takes one byte, zero included.
void put_number(std::vector<unsigned char>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

// A signed difference, small either way: 0, -1, 1, -2 ... as 0, 1, 2, 3 ...
void put_difference(std::vector<unsigned char>& out, uint32_t value, uint32_t from) {
    // Both differences are taken modulo 2^32, and only the one that did not wrap is used. They are
    // held in 64 bits because the shift needs a 33rd bit. With `value` 5 and `from` 8, `down` is 3
    // and 5 is written; BodyReader::difference halves that to 2 and gets back 8 - 2 - 1 = 5.
    const uint64_t up = value - from, down = from - value;
    put_number(out, value >= from ? up << 1 : ((down - 1) << 1) | 1);
}

// Fixed width, low byte first: a CRC's bits are spread evenly, so the seven-bit form would mostly
// take five bytes instead of four.
void put_u32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void put_text(std::vector<unsigned char>& out, const std::string& text) {
    put_number(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// `text` as the bytes it shares with `before` and the rest.
void put_after(std::vector<unsigned char>& out, const std::string& before,
               const std::string& text) {
    // After "data\a.txt", the text "data\b.txt" becomes 5, 5, "b.txt". A text equal to the one
    // before it costs two bytes: its whole length, then a rest of length 0.
    const size_t most = std::min(before.size(), text.size());
    size_t shared = 0;
    while (shared < most && before[shared] == text[shared]) ++shared;
    put_number(out, static_cast<uint32_t>(shared));
    put_text(out, text.substr(shared));
}

// The first name is coded against the empty string, so it shares 0 bytes. BodyReader::names starts
// from the same point.
void put_names(std::vector<unsigned char>& out, const std::vector<std::string>& names) {
    put_number(out, static_cast<uint32_t>(names.size()));
    std::string before;
    for (const std::string& name : names) {
        put_after(out, before, name);
        before = name;
    }
}

// Each index is coded against the one expected next, the previous plus one, so a run of neighbours
// costs one zero byte each. From `first` 0, the indexes 4, 5, 9 differ by 4, 0, 3 and are written
// as 8, 0, 6. A repeated or smaller index still codes, as a negative difference.
void put_indexes(std::vector<unsigned char>& out, const std::vector<uint32_t>& indexes,
                 uint32_t first) {
    put_number(out, static_cast<uint32_t>(indexes.size()));
    uint32_t before = first;
    for (uint32_t index : indexes) {
        put_difference(out, index, before);
        before = index + 1;
    }
}

// Reads the body front to back; every read is bounded by what is left.
class BodyReader {
  public:
    // Keeps pointers into the caller's bytes and copies nothing, so the buffer must outlive the
    // reader. A read that fails may already have moved past some bytes; callers give up at the
    // first failure.
    BodyReader(const unsigned char* bytes, size_t size) : next_(bytes), end_(bytes + size) {}

    // A number of at most 35 bits (a difference takes 33).
    bool wide_number(uint64_t& value) {
        value = 0;
        // Five bytes of seven bits are the limit: a fifth byte that still announces another ends
        // the loop and fails, which also keeps the shift well inside 64 bits.
        for (int shift = 0; shift < 35; shift += 7) {
            if (next_ == end_) return false;
            const unsigned char byte = *next_++;
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }
    bool number(uint32_t& value) {
        uint64_t read = 0;
        if (!wide_number(read) || read > UINT32_MAX) return false;
        value = static_cast<uint32_t>(read);
        return true;
    }
    // Undoes put_difference. The lowest bit tells the direction, and the result must stay within
    // 32 bits either way.
    bool difference(uint32_t& value, uint32_t from) {
        uint64_t coded = 0;
        if (!wide_number(coded)) return false;
        const uint64_t magnitude = coded >> 1;
        if ((coded & 1) == 0) {
            if (magnitude > UINT32_MAX - from) return false;
            value = static_cast<uint32_t>(from + magnitude);
        } else {
            // The step down is `magnitude` + 1, so it has to be smaller than or equal to `from`.
            // From 3, a magnitude of 2 gives 0, while a magnitude of 3 would pass below zero and
            // is refused.
            if (magnitude >= from) return false;
            value = static_cast<uint32_t>(from - magnitude - 1);
        }
        return true;
    }
    bool byte(unsigned char& value) {
        if (next_ == end_) return false;
        value = *next_++;
        return true;
    }
    bool u32(uint32_t& value) {
        if (left() < 4) return false;
        value = static_cast<uint32_t>(next_[0]) | static_cast<uint32_t>(next_[1]) << 8 |
                static_cast<uint32_t>(next_[2]) << 16 | static_cast<uint32_t>(next_[3]) << 24;
        next_ += 4;
        return true;
    }
    bool text(std::string& value) {
        uint32_t length = 0;
        // The length is held against the bytes left before anything is assigned, so a damaged
        // length cannot read past the end or ask for a huge string.
        if (!number(length) || length > left()) return false;
        value.assign(reinterpret_cast<const char*>(next_), length);
        next_ += length;
        return true;
    }
    // A text coded against `before`: the bytes it shares with it, then the rest.
    bool text_after(const std::string& before, std::string& value) {
        uint32_t shared = 0;
        std::string rest;
        // `shared` may not exceed the previous text, or the two sides would no longer agree on
        // what was shared.
        if (!number(shared) || shared > before.size() || !text(rest)) return false;
        value = before.substr(0, shared) + rest;
        return true;
    }
    // A count of records that each take at least `smallest` bytes.
    bool count(uint32_t& value, size_t smallest) {
        // Bounds the count before the caller resizes a vector to it: with 10 bytes left and
        // records of at least 3, a count of 4 is refused. Dividing the bytes left, rather than
        // multiplying the count, cannot overflow.
        return number(value) && value <= left() / smallest;
    }
    bool names(std::vector<std::string>& values) {
        uint32_t count_read = 0;
        // A name takes at least two bytes, its shared count and the length of its rest.
        if (!count(count_read, 2)) return false;
        values.resize(count_read);
        std::string before;
        for (std::string& value : values) {
            if (!text_after(before, value)) return false;
            before = value;
        }
        return true;
    }
    bool indexes(std::vector<uint32_t>& values, uint32_t first) {
        uint32_t count_read = 0;
        if (!count(count_read, 1)) return false;
        values.resize(count_read);
        uint32_t before = first;
        for (uint32_t& value : values) {
            // UINT32_MAX is refused as an index because the next expected index, one more, would
            // wrap to 0.
            if (!difference(value, before) || value == UINT32_MAX) return false;
            before = value + 1;
        }
        return true;
    }
    size_t left() const { return static_cast<size_t>(end_ - next_); }

  private:
    const unsigned char* next_;
    const unsigned char* end_;
};

// An item's columns take at least its flag and its path's two numbers.
constexpr size_t SMALLEST_ITEM = 3;

// Reads the columns in exactly the order write_compact_body puts them. The flags come first
// because they decide which items have a value in each later column.
Status read_items(BodyReader& body, std::vector<ManifestItem>& items) {
    uint32_t count = 0;
    if (!body.count(count, SMALLEST_ITEM)) return cut_short();
    items.resize(count);
    std::vector<unsigned char> flags(count);
    const unsigned char known = ITEM_IS_ENTRY | ITEM_IS_REMOVED | ITEM_IS_ADDED | ITEM_IS_SOURCE_ONLY;
    for (unsigned char& flag : flags) {
        if (!body.byte(flag)) return cut_short();
        if (!item_flags_sound(flag, known)) return Status::failure("an item has unknown flags");
    }
    const auto has = [&](size_t at, unsigned char flag) { return (flags[at] & flag) != 0; };
    std::string path, entry;
    for (ManifestItem& item : items) {
        if (!body.text_after(path, item.path)) return cut_short();
        path = item.path;
    }
    // Items that are not entries have nothing in this column and are passed over, so an entry is
    // coded against the last entry before it, however many files lie between.
    for (size_t at = 0; at < count; ++at) {
        if (!has(at, ITEM_IS_ENTRY)) continue;
        if (!body.text_after(entry, items[at].entry)) return cut_short();
        entry = items[at].entry;
    }
    for (size_t at = 0; at < count; ++at)
        if (!has(at, ITEM_IS_ADDED) && !body.number(items[at].old_release.emplace().size))
            return cut_short();
    // A size that the patch leaves unchanged is a difference of 0, one byte. An added item has no
    // old size to differ from, so its size is written plainly.
    for (size_t at = 0; at < count; ++at) {
        if (has(at, ITEM_IS_REMOVED) || has(at, ITEM_IS_SOURCE_ONLY)) continue;
        Fingerprint& made = items[at].new_release.emplace();
        const bool read = items[at].old_release
                              ? body.difference(made.size, items[at].old_release->size)
                              : body.number(made.size);
        if (!read) return cut_short();
    }
    // The old CRCs form a whole column ahead of the new ones, so every old fingerprint is complete
    // when the next loop copies it for source-only items.
    for (ManifestItem& item : items)
        if (item.old_release && !body.u32(item.old_release->crc32)) return cut_short();
    for (size_t at = 0; at < count; ++at) {
        ManifestItem& item = items[at];
        if (has(at, ITEM_IS_SOURCE_ONLY)) {
            item.source_only = true;
            item.new_release = item.old_release;
        } else if (item.new_release && !body.u32(item.new_release->crc32)) {
            return cut_short();
        }
        // Names are checked only here, once path, entry and both fingerprints of the item are
        // filled in.
        if (Status named = check_item_names(item, has(at, ITEM_IS_ENTRY)); !named) return named;
    }
    return Status();
}

// A target takes at least three bytes: its item, its delta size and the count of what it draws on.
// Target items are coded like put_indexes codes indexes, while each `draws_on` list starts again
// from 0.
Status read_delta_stream(BodyReader& body, DeltaStream& deltas) {
    uint32_t count = 0;
    if (!body.number(deltas.size) || !body.indexes(deltas.sources, 0) ||
        !body.count(count, 3))
        return cut_short();
    deltas.targets.resize(count);
    uint32_t before = 0;
    for (DeltaStream::Target& target : deltas.targets) {
        if (!body.difference(target.item, before) || target.item == UINT32_MAX ||
            !body.number(target.delta_size) || !body.indexes(target.draws_on, 0))
            return cut_short();
        before = target.item + 1;
    }
    return Status();
}

}  // namespace

namespace manifest_codecs {

// Fills `manifest` as it goes, so after a failure it may hold part of the body. The records are
// checked together only once all are read, and a body with bytes left over is refused.
Status read_compact_body(const unsigned char* bytes, size_t size, PatchManifest& manifest) {
    BodyReader body(bytes, size);
    unsigned char flags = 0;
    if (!body.text(manifest.label) || !body.byte(flags) || !body.text(manifest.signer))
        return cut_short();
    if ((flags & ~DESCRIBES_RELEASE) != 0) return Status::failure("it has unknown flags");
    manifest.describes_release = (flags & DESCRIBES_RELEASE) != 0;
    if (Status sound = check_label_and_signer(manifest); !sound) return sound;
    if (Status read = read_items(body, manifest.items); !read) return read;
    if (!body.names(manifest.added_folders) || !body.names(manifest.kept_removals) ||
        !body.names(manifest.kept_folders))
        return cut_short();
    if (Status read = read_delta_stream(body, manifest.deltas); !read) return read;
    if (Status sound = check_release_records(manifest, 0); !sound) return sound;
    if (body.left() != 0) return Status::failure("bytes follow its end");
    return Status();
}

// Checks nothing itself. Any change in the order or the conditions of these columns has to be made
// in read_items, read_delta_stream or read_compact_body as well, since the body carries no marks
// between columns.
std::vector<unsigned char> write_compact_body(const PatchManifest& manifest) {
    std::vector<unsigned char> body;
    put_text(body, manifest.label);
    body.push_back(manifest.describes_release ? DESCRIBES_RELEASE : 0);
    put_text(body, manifest.signer);
    const std::vector<ManifestItem>& items = manifest.items;
    put_number(body, static_cast<uint32_t>(items.size()));
    for (const ManifestItem& item : items) body.push_back(item_flags(item));
    std::string before;
    for (const ManifestItem& item : items) {
        put_after(body, before, item.path);
        before = item.path;
    }
    // The reader starts the entry column from an empty text. Without this the first entry would be
    // coded against the last item's path and read back wrongly.
    before.clear();
    for (const ManifestItem& item : items) {
        if (item.entry.empty()) continue;
        put_after(body, before, item.entry);
        before = item.entry;
    }
    for (const ManifestItem& item : items)
        if (item.old_release) put_number(body, item.old_release->size);
    for (const ManifestItem& item : items) {
        // A source-only item's new fingerprint is left out here and in the CRC column below, as
        // the reader copies it from the old one.
        if (!item.new_release || item.source_only) continue;
        if (item.old_release)
            put_difference(body, item.new_release->size, item.old_release->size);
        else
            put_number(body, item.new_release->size);
    }
    for (const ManifestItem& item : items)
        if (item.old_release) put_u32(body, item.old_release->crc32);
    for (const ManifestItem& item : items)
        if (item.new_release && !item.source_only) put_u32(body, item.new_release->crc32);
    put_names(body, manifest.added_folders);
    put_names(body, manifest.kept_removals);
    put_names(body, manifest.kept_folders);
    put_number(body, manifest.deltas.size);
    put_indexes(body, manifest.deltas.sources, 0);
    put_number(body, static_cast<uint32_t>(manifest.deltas.targets.size()));
    uint32_t target_before = 0;
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        put_difference(body, target.item, target_before);
        target_before = target.item + 1;
        put_number(body, target.delta_size);
        put_indexes(body, target.draws_on, 0);
    }
    return body;
}

}  // namespace manifest_codecs
