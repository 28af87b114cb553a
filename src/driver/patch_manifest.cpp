/*
 * Turns a manifest into its compressed trailer and back, and takes the fingerprints of files.
 * Writing builds the body field by field, deflates it and appends the footer. Reading starts from
 * the end: the footer gives the stream's place, and the records are read once the checksum and the
 * inflated size agree. The writer and the record readers must keep the same field order. A reader
 * that returns false with `problem` still empty has run out of bytes, which is reported as records
 * cut short; otherwise `problem` already says what is wrong.
 */
#include "driver/patch_manifest.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "driver/patch_folders.h"
#include "driver/patch_program.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

namespace {

// The version lives in the magic: a reader meets a newer format as "not a manifest it knows".
constexpr unsigned char MAGIC[8] = {'K', 'W', 'V', 'M', 'N', 'F', '0', '1'};
// The flags combine: 3 is an archive entry that the patch removes.
constexpr unsigned char ITEM_IS_ENTRY = 1;
constexpr unsigned char ITEM_IS_REMOVED = 2;
// An item takes at least its flag, an empty path's length and the old fingerprint: a count beyond
// what the body can hold is refused before anything is reserved for it.
constexpr size_t SMALLEST_ITEM = 1 + 4 + 8;

uint32_t crc_of(const unsigned char* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(size)));
}

// Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void put_text(std::vector<unsigned char>& out, const std::string& text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

uint32_t get_u32(const unsigned char* bytes) {
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads the body front to back; every read is bounded by what is left.
class BodyReader {
  public:
    // Keeps pointers into the caller's bytes, which must outlive the reader.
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
        // The length is compared with what remains after its own 4 bytes, before anything is
        // copied: a length of 5 with 3 bytes left is refused.
        if (!u32(length) || length > left()) return false;
        value.assign(reinterpret_cast<const char*>(next_), length);
        next_ += length;
        return true;
    }
    bool fingerprint(Fingerprint& value) { return u32(value.size) && u32(value.crc32); }
    size_t left() const { return static_cast<size_t>(end_ - next_); }

  private:
    const unsigned char* next_;
    const unsigned char* end_;
};

bool has_control_character(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// A path the run opens in the game folder: relative, inside it, by the extractor's rules.
bool is_game_path(const std::string& path) {
    return !path.empty() && path.size() <= PATCH_PATH_MAX && !has_control_character(path) &&
           vfs_entry_name_is_safe(path.c_str());
}

// True needs `problem` to be empty on entry, since the final result is read from it.
bool read_item(BodyReader& body, ManifestItem& item, std::string& problem) {
    unsigned char flags = 0;
    if (!body.byte(flags) || !body.text(item.path)) return false;
    if ((flags & ~(ITEM_IS_ENTRY | ITEM_IS_REMOVED)) != 0) {
        problem = "an item has unknown flags";
        return false;
    }
    if ((flags & ITEM_IS_ENTRY) != 0 && !body.text(item.entry)) return false;
    if (!body.fingerprint(item.old_release)) return false;
    if ((flags & ITEM_IS_REMOVED) == 0) {
        Fingerprint added{};
        if (!body.fingerprint(added)) return false;
        item.new_release = added;
    }
    // An entry flag with an empty name is refused, because an empty `entry` marks an item as a
    // plain file everywhere else.
    const bool entry_sound = (flags & ITEM_IS_ENTRY) == 0 ||
                             (!item.entry.empty() && !has_control_character(item.entry) &&
                              item.entry.size() <= PATCH_PATH_MAX);
    if (!is_game_path(item.path) || !entry_sound) problem = "an item's name is no name in the game";
    return problem.empty();
}

bool read_body(const unsigned char* bytes, size_t size, PatchManifest& manifest,
               std::string& problem) {
    BodyReader body(bytes, size);
    uint32_t count = 0;
    if (!body.text(manifest.label) || !body.u32(count)) return false;
    if (!label_is_acceptable(manifest.label)) {
        problem = "its label is no line of text";
        return false;
    }
    // Dividing instead of multiplying keeps the check from overflowing. With 130 bytes left, at
    // most 10 items of 13 bytes can follow, so a false count cannot cause a huge resize.
    if (count > body.left() / SMALLEST_ITEM) return false;
    manifest.items.resize(count);
    for (ManifestItem& item : manifest.items)
        if (!read_item(body, item, problem)) return false;
    // `count` now serves the kept files; each takes at least the 4 bytes of its length.
    if (!body.u32(count) || count > body.left() / 4) return false;
    manifest.kept_removals.resize(count);
    for (std::string& kept : manifest.kept_removals) {
        if (!body.text(kept)) return false;
        if (!is_game_path(kept)) {
            problem = "a kept file's name is no name in the game";
            return false;
        }
    }
    if (body.left() != 0) problem = "bytes follow its end";
    return problem.empty();
}

ManifestLoad damaged(std::string& problem, const std::string& what) {
    problem = what;
    return ManifestLoad::damaged;
}

}  // namespace

std::vector<unsigned char> manifest_trailer(const PatchManifest& manifest) {
    std::vector<unsigned char> body;
    put_text(body, manifest.label);
    put_u32(body, static_cast<uint32_t>(manifest.items.size()));
    for (const ManifestItem& item : manifest.items) {
        const bool is_entry = !item.entry.empty();
        body.push_back(static_cast<unsigned char>((is_entry ? ITEM_IS_ENTRY : 0) |
                                                  (item.new_release ? 0 : ITEM_IS_REMOVED)));
        put_text(body, item.path);
        if (is_entry) put_text(body, item.entry);
        put_u32(body, item.old_release.size);
        put_u32(body, item.old_release.crc32);
        if (item.new_release) {
            put_u32(body, item.new_release->size);
            put_u32(body, item.new_release->crc32);
        }
    }
    put_u32(body, static_cast<uint32_t>(manifest.kept_removals.size()));
    for (const std::string& kept : manifest.kept_removals) put_text(body, kept);

    // compressBound gives the worst case, so the stream fits the buffer. compress2 then replaces
    // stream_size with the real length, to which the trailer is cut.
    uLongf stream_size = compressBound(static_cast<uLong>(body.size()));
    std::vector<unsigned char> trailer(stream_size);
    compress2(trailer.data(), &stream_size, body.data(), static_cast<uLong>(body.size()),
              Z_BEST_COMPRESSION);
    trailer.resize(stream_size);
    trailer.insert(trailer.end(), MAGIC, MAGIC + sizeof MAGIC);
    put_u32(trailer, static_cast<uint32_t>(stream_size));
    put_u32(trailer, static_cast<uint32_t>(body.size()));
    // Covers the first stream_size bytes, so the stream alone and not the footer. A stream of 300
    // bytes makes a trailer of 320.
    put_u32(trailer, crc_of(trailer.data(), stream_size));
    return trailer;
}

// `problem` must come in empty, because the record readers take an empty one as success. The sizes
// in the footer are checked before they are used to allocate or to find the stream.
ManifestLoad parse_manifest_trailer(const unsigned char* tail, size_t size, PatchManifest& manifest,
                                    std::string& problem) {
    manifest = PatchManifest{};
    if (size < MANIFEST_FOOTER_SIZE) return damaged(problem, "it is cut short");
    const unsigned char* footer = tail + size - MANIFEST_FOOTER_SIZE;
    bool all_zero = true;
    for (size_t i = 0; i < MANIFEST_FOOTER_SIZE; ++i) all_zero = all_zero && footer[i] == 0;
    // Tested before the magic, so that plain padding means no manifest instead of a damaged one.
    if (all_zero) return ManifestLoad::none;
    if (std::memcmp(footer, MAGIC, sizeof MAGIC) != 0)
        return damaged(problem, "it is no manifest this program reads");
    const uint32_t stream_size = get_u32(footer + 8);
    const uint32_t body_size = get_u32(footer + 12);
    const uint32_t stated_crc = get_u32(footer + 16);
    if (body_size > MANIFEST_BODY_LIMIT)
        return damaged(problem, "it states " + std::to_string(body_size) +
                                    " bytes, more than the " + std::to_string(MANIFEST_BODY_LIMIT) +
                                    " a manifest may hold");
    // The subtraction cannot wrap, as `size` was found above to be at least the footer's size.
    if (stream_size > size - MANIFEST_FOOTER_SIZE) return damaged(problem, "it is cut short");
    const unsigned char* stream = footer - stream_size;
    if (crc_of(stream, stream_size) != stated_crc)
        return damaged(problem, "its checksum does not match");
    std::vector<unsigned char> body(body_size);
    // Passes the buffer's capacity in and brings the bytes produced out. A stream that inflates to
    // more than stated makes uncompress fail; one that gives less is caught by the comparison.
    uLongf inflated = body_size;
    // A zero-length buffer still needs a valid pointer for zlib.
    unsigned char none = 0;
    if (uncompress(body_size != 0 ? body.data() : &none, &inflated, stream, stream_size) != Z_OK ||
        inflated != body_size)
        return damaged(problem, "it does not inflate to its stated size");
    if (!read_body(body.data(), body.size(), manifest, problem)) {
        // Drops the items read before the fault, so that a caller never sees half a manifest.
        manifest = PatchManifest{};
        return damaged(problem, problem.empty() ? "its records are cut short" : problem);
    }
    return ManifestLoad::loaded;
}

ManifestLoad load_manifest(const char* program_path, PatchManifest& manifest,
                           std::string& problem) {
    manifest = PatchManifest{};
    std::FILE* file = os::open_buffered(program_path, "rb");
    if (file == nullptr) return damaged(problem, std::string("could not open ") + program_path);
    // The trailer lies within the padding: the bytes before the payload are all it can take.
    std::vector<unsigned char> image(static_cast<size_t>(PAYLOAD_OFFSET));
    // A program shorter than PAYLOAD_OFFSET counts as unreadable, since the place where the
    // trailer must end is not in it.
    const bool read = std::fread(image.data(), 1, image.size(), file) == image.size();
    std::fclose(file);
    if (!read) return damaged(problem, std::string("could not read ") + program_path);
    return parse_manifest_trailer(image.data(), image.size(), manifest, problem);
}

// Used for reading too, so a label that could not be written is not accepted from a trailer. An
// empty label passes.
bool label_is_acceptable(const std::string& label) {
    return label.size() <= MANIFEST_LABEL_LIMIT && !has_control_character(label);
}

std::string manifest_summary(const PatchManifest& manifest) {
    size_t files = 0, entries = 0, removed = 0;
    for (const ManifestItem& item : manifest.items) {
        // Tested first, so an item that is removed is not counted as replaced as well.
        if (!item.new_release)
            ++removed;
        else if (item.entry.empty())
            ++files;
        else
            ++entries;
    }
    const auto counted = [](size_t count, const char* one, const char* more) {
        return std::to_string(count) + " " + (count == 1 ? one : more);
    };
    // One file, two entries, nothing removed and one file kept reads: "name": 1 file and 2 entries
    // replaced, 0 entries removed, 1 removed file kept.
    return "\"" + manifest.label + "\": " + counted(files, "file", "files") + " and " +
           counted(entries, "entry", "entries") + " replaced, " +
           counted(removed, "entry", "entries") + " removed, " +
           counted(manifest.kept_removals.size(), "removed file", "removed files") + " kept";
}

std::string describe_item(const ManifestItem& item) {
    return item.entry.empty() ? item.path : "entry " + item.entry + " of " + item.path;
}

bool file_fingerprint(const std::string& path, Fingerprint& fingerprint) {
    std::FILE* file = os::open_buffered(path.c_str(), "rb");
    if (file == nullptr) return false;
    // Counted in 64 bits so that a file of 4 GiB is noticed and refused instead of wrapping to
    // size 0.
    uint64_t size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned char chunk[1 << 16];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // The CRC so far is fed back in, so the chunks give the same value as one pass over the
        // whole file. An empty file has size 0 and CRC 0.
        crc = crc32(crc, chunk, static_cast<uInt>(count));
        size += count;
    }
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    if (!read || size > UINT32_MAX) return false;
    fingerprint = {static_cast<uint32_t>(size), static_cast<uint32_t>(crc)};
    return true;
}
