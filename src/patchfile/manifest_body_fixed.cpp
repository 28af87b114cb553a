// The manifest's first three body formats: u32 lengths and counts, one record after another.
#include <utility>

#include "patchfile/manifest_records.h"

using namespace manifest_records;

namespace {

// An item takes at least its flag, an empty path's length and one fingerprint; an entry of a whole
// archive its name's length and its fingerprint; a name its length. A count beyond what the body
// can hold is refused before anything is reserved for it.
constexpr size_t SMALLEST_ITEM = 1 + 4 + 8;
constexpr size_t SMALLEST_WHOLE_ENTRY = 4 + 8;
constexpr size_t SMALLEST_NAME = 4;

// Least significant byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02
// 01, which get_u32 puts back together.
void put_u32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The length counts bytes and no terminator follows, so an empty text is four zero bytes.
void put_text(std::vector<unsigned char>& out, const std::string& text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void put_fingerprint(std::vector<unsigned char>& out, const Fingerprint& fingerprint) {
    put_u32(out, fingerprint.size);
    put_u32(out, fingerprint.crc32);
}

void put_names(std::vector<unsigned char>& out, const std::vector<std::string>& names) {
    put_u32(out, static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) put_text(out, name);
}

void put_indexes(std::vector<unsigned char>& out, const std::vector<uint32_t>& indexes) {
    put_u32(out, static_cast<uint32_t>(indexes.size()));
    for (uint32_t index : indexes) put_u32(out, index);
}

// The caller must have four bytes at `bytes`; nothing is checked here. Each byte is widened before
// its shift, since a plain unsigned char would become a signed int and a top byte of 0x80 or more
// would reach its sign bit.
uint32_t get_u32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads the body front to back; every read is bounded by what is left.
class BodyReader {
  public:
    // Only borrows the bytes, which must outlive the reader.
    BodyReader(const unsigned char* bytes, size_t size) : next_(bytes), end_(bytes + size) {}

    bool u32(uint32_t& value) {
        if (left() < 4) return false;
        value = get_u32(next_);
        next_ += 4;
        return true;
    }
    bool byte(unsigned char& value) {
        if (left() < 1) return false;
        value = *next_++;
        return true;
    }
    bool text(std::string& value) {
        uint32_t length = 0;
        // left() is asked after u32 has moved past the length, so it counts only what can be text:
        // a length of 5 with 3 bytes behind it fails. The length stays consumed then, so a caller
        // has to give up on the body, not try again.
        if (!u32(length) || length > left()) return false;
        value.assign(reinterpret_cast<const char*>(next_), length);
        next_ += length;
        return true;
    }
    bool fingerprint(Fingerprint& value) { return u32(value.size) && u32(value.crc32); }
    // A count, then that many numbers.
    bool indexes(std::vector<uint32_t>& values) {
        uint32_t count = 0;
        // Dividing what is left, not multiplying the count, leaves no product to overflow. With 11
        // bytes left, 11 / 4 allows 2 numbers and a count of 3 is refused before the resize.
        if (!u32(count) || count > left() / 4) return false;
        values.resize(count);
        for (uint32_t& value : values)
            if (!u32(value)) return false;
        return true;
    }
    // The cast relies on next_ never passing end_, which holds because each read checks left()
    // before it moves.
    size_t left() const { return static_cast<size_t>(end_ - next_); }

  private:
    const unsigned char* next_;
    const unsigned char* end_;
};

Status read_item(BodyReader& body, ManifestFormat format, ManifestItem& item) {
    unsigned char flags = 0;
    if (!body.byte(flags) || !body.text(item.path)) return cut_short();
    // The bits this format may set. The first format has no added items, so ITEM_IS_ADDED is
    // outside its mask, and ITEM_IS_SOURCE_ONLY is outside the mask of all three.
    const unsigned char known = ITEM_IS_ENTRY | ITEM_IS_REMOVED |
                                (format == ManifestFormat::first ? 0 : ITEM_IS_ADDED);
    if (!item_flags_sound(flags, known)) return Status::failure("an item has unknown flags");
    const bool is_entry = (flags & ITEM_IS_ENTRY) != 0;
    if (is_entry && !body.text(item.entry)) return cut_short();
    // The old fingerprint comes first, and each is there unless the flags say otherwise: flags of
    // 0 bring both (16 bytes), ITEM_IS_REMOVED the old one alone, ITEM_IS_ADDED the new one alone.
    for (const auto& [absent, fingerprint] : {std::pair{ITEM_IS_ADDED, &item.old_release},
                                              std::pair{ITEM_IS_REMOVED, &item.new_release}}) {
        if ((flags & absent) != 0) continue;
        // Read into a local first, so that the item's own field stays unset unless the whole
        // fingerprint was there.
        Fingerprint read{};
        if (!body.fingerprint(read)) return cut_short();
        *fingerprint = read;
    }
    return check_item_names(item, is_entry);
}

// A count, then that many names.
bool read_names(BodyReader& body, std::vector<std::string>& names) {
    uint32_t count = 0;
    if (!body.u32(count) || count > body.left() / SMALLEST_NAME) return false;
    names.resize(count);
    for (std::string& name : names)
        if (!body.text(name)) return false;
    return true;
}

// The second format's archives shipped whole (a path, then each entry's name and fingerprint):
// read to be sure of the body, and passed over. How many there were is `count`.
Status pass_over_whole_archives(BodyReader& body, uint32_t& count) {
    // Each archive takes at least its path's length and its entry count, 8 bytes: 20 bytes left
    // allow 2 archives.
    if (!body.u32(count) || count > body.left() / (SMALLEST_NAME + 4)) return cut_short();
    for (uint32_t archive = 0; archive < count; ++archive) {
        ManifestItem whole;
        uint32_t entries = 0;
        if (!body.text(whole.path) || !body.u32(entries) ||
            entries > body.left() / SMALLEST_WHOLE_ENTRY)
            return cut_short();
        // An unsound name is remembered, not reported at once: the archive's remaining entries are
        // read first, so a body that ends within them fails as cut short even when an earlier name
        // was bad.
        bool names_sound = check_item_names(whole, false).ok();
        for (uint32_t entry = 0; entry < entries; ++entry) {
            Fingerprint fingerprint{};
            if (!body.text(whole.entry) || !body.fingerprint(fingerprint)) return cut_short();
            names_sound = names_sound && check_item_names(whole, true).ok();
        }
        if (!names_sound)
            return Status::failure(
                "an archive shipped whole has a name that is no name in the game");
    }
    return Status();
}

// Checks the layout only. Whether the indexes name items that exist, and suitable ones, is
// check_delta_stream's to say.
Status read_delta_stream(BodyReader& body, DeltaStream& deltas) {
    if (!body.u32(deltas.size) || !body.indexes(deltas.sources)) return cut_short();
    uint32_t count = 0;
    // A target takes at least 12 bytes: its item, its delta size and the count of what it draws
    // on. 30 bytes left allow 2 targets.
    if (!body.u32(count) || count > body.left() / 12) return cut_short();
    deltas.targets.resize(count);
    for (DeltaStream::Target& target : deltas.targets)
        if (!body.u32(target.item) || !body.u32(target.delta_size) ||
            !body.indexes(target.draws_on))
            return cut_short();
    return Status();
}

}  // namespace

namespace manifest_codecs {

// Fills `manifest` as it goes, so after a failure it may hold part of the body and must not be
// used. Fields a format lacks are left as they came, so the caller passes a fresh manifest, as
// decode does.
Status read_fixed_body(const unsigned char* bytes, size_t size, ManifestFormat format,
                       PatchManifest& manifest) {
    const bool first_format = format == ManifestFormat::first;
    BodyReader body(bytes, size);
    if (!body.text(manifest.label)) return cut_short();
    if (!first_format) {
        unsigned char flags = 0;
        if (!body.byte(flags) || !body.text(manifest.signer)) return cut_short();
        if ((flags & ~DESCRIBES_RELEASE) != 0) return Status::failure("it has unknown flags");
        manifest.describes_release = (flags & DESCRIBES_RELEASE) != 0;
    }
    if (Status sound = check_label_and_signer(manifest); !sound) return sound;
    uint32_t count = 0;
    // At 13 bytes for the smallest item, 130 bytes left allow 10 items.
    if (!body.u32(count) || count > body.left() / SMALLEST_ITEM) return cut_short();
    manifest.items.resize(count);
    for (ManifestItem& item : manifest.items)
        if (Status read = read_item(body, format, item); !read) return read;
    if (!first_format && !read_names(body, manifest.added_folders)) return cut_short();
    if (!read_names(body, manifest.kept_removals)) return cut_short();
    if (!first_format && !read_names(body, manifest.kept_folders)) return cut_short();
    // Stays 0 except in the second format, the only one with such archives; check_release_records
    // needs the number because the archives themselves are not kept in the manifest.
    uint32_t whole_archives = 0;
    if (format == ManifestFormat::second)
        if (Status read = pass_over_whole_archives(body, whole_archives); !read) return read;
    if (format == ManifestFormat::third)
        if (Status read = read_delta_stream(body, manifest.deltas); !read) return read;
    if (Status sound = check_release_records(manifest, whole_archives); !sound) return sound;
    // The records must take the body exactly: a single byte left over fails it.
    if (body.left() != 0) return Status::failure("bytes follow its end");
    return Status();
}

// Writes the fields in the order read_fixed_body reads the third format. Nothing in the body marks
// where a field begins, so a change of order or width here has to be made there too.
std::vector<unsigned char> write_third_body(const PatchManifest& manifest) {
    std::vector<unsigned char> body;
    put_text(body, manifest.label);
    body.push_back(manifest.describes_release ? DESCRIBES_RELEASE : 0);
    put_text(body, manifest.signer);
    put_u32(body, static_cast<uint32_t>(manifest.items.size()));
    for (const ManifestItem& item : manifest.items) {
        // The reader learns from this byte alone whether an entry name and which fingerprints
        // follow, so it must agree with the three conditions below.
        body.push_back(item_flags(item));
        put_text(body, item.path);
        if (!item.entry.empty()) put_text(body, item.entry);
        if (item.old_release) put_fingerprint(body, *item.old_release);
        if (item.new_release) put_fingerprint(body, *item.new_release);
    }
    put_names(body, manifest.added_folders);
    put_names(body, manifest.kept_removals);
    put_names(body, manifest.kept_folders);
    // Written even when there are no deltas: the size and two zero counts, 12 bytes, which the
    // reader expects in every body of this format.
    put_u32(body, manifest.deltas.size);
    put_indexes(body, manifest.deltas.sources);
    put_u32(body, static_cast<uint32_t>(manifest.deltas.targets.size()));
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        put_u32(body, target.item);
        put_u32(body, target.delta_size);
        put_indexes(body, target.draws_on);
    }
    // The bare body, neither compressed nor framed; wrap_manifest_body adds the stream's footer
    // with its sizes and CRC.
    return body;
}

}  // namespace manifest_codecs
