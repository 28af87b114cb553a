#include "patchfile/patch_manifest.h"

#include <zlib.h>

#include <cstdio>

#include "patchfile/game_layout.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

namespace {

constexpr unsigned char ITEM_IS_ENTRY = 1;
constexpr unsigned char ITEM_IS_REMOVED = 2;
constexpr unsigned char ITEM_IS_ADDED = 4;
constexpr unsigned char DESCRIBES_RELEASE = 1;
// An item takes at least its flag, an empty path's length and one fingerprint; an entry of a whole
// archive its name's length and its fingerprint; a name its length. A count beyond what the body
// can hold is refused before anything is reserved for it.
constexpr size_t SMALLEST_ITEM = 1 + 4 + 8;
constexpr size_t SMALLEST_WHOLE_ENTRY = 4 + 8;
constexpr size_t SMALLEST_NAME = 4;

void put_u32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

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

uint32_t get_u32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads the body front to back; every read is bounded by what is left.
class BodyReader {
  public:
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

// An entry's name: what the archives' readers can look up and a console line can show.
bool is_entry_name(const std::string& name) {
    return !name.empty() && name.size() <= PATCH_PATH_MAX && !has_control_character(name);
}

// The failure of a body that ends before its records do.
Status cut_short() {
    return Status::failure("its records are cut short");
}

Status read_item(BodyReader& body, ManifestFormat format, ManifestItem& item) {
    const bool first_format = format == ManifestFormat::first;
    unsigned char flags = 0;
    if (!body.byte(flags) || !body.text(item.path)) return cut_short();
    const unsigned char known =
        ITEM_IS_ENTRY | ITEM_IS_REMOVED | (first_format ? 0 : ITEM_IS_ADDED);
    if ((flags & ~known) != 0 ||
        (flags & (ITEM_IS_REMOVED | ITEM_IS_ADDED)) == (ITEM_IS_REMOVED | ITEM_IS_ADDED))
        return Status::failure("an item has unknown flags");
    if ((flags & ITEM_IS_ENTRY) != 0 && !body.text(item.entry)) return cut_short();
    for (const auto& [absent, fingerprint] : {std::pair{ITEM_IS_ADDED, &item.old_release},
                                              std::pair{ITEM_IS_REMOVED, &item.new_release}}) {
        if ((flags & absent) != 0) continue;
        Fingerprint read{};
        if (!body.fingerprint(read)) return cut_short();
        *fingerprint = read;
    }
    // An entry's name is also a path the run writes or deletes in an unpacked archive.
    const bool entry_sound = (flags & ITEM_IS_ENTRY) == 0 ||
                             (is_entry_name(item.entry) && vfs_entry_name_is_safe(item.entry.c_str()));
    if (!is_game_path(item.path) || !entry_sound)
        return Status::failure("an item's name is no name in the game");
    return Status();
}

// A count, then that many paths in the game; `what` names them in a problem.
Status read_game_paths(BodyReader& body, std::vector<std::string>& paths, const char* what) {
    uint32_t count = 0;
    if (!body.u32(count) || count > body.left() / SMALLEST_NAME) return cut_short();
    paths.resize(count);
    for (std::string& path : paths) {
        if (!body.text(path)) return cut_short();
        if (!is_game_path(path))
            return Status::failure(std::string(what) + " is no name in the game");
    }
    return Status();
}

// The second format's archives shipped whole (a path, then each entry's name and fingerprint):
// read to be sure of the body, and passed over. How many there were is `count`.
Status pass_over_whole_archives(BodyReader& body, uint32_t& count) {
    if (!body.u32(count) || count > body.left() / (SMALLEST_NAME + 4)) return cut_short();
    for (uint32_t archive = 0; archive < count; ++archive) {
        std::string path, name;
        uint32_t entries = 0;
        if (!body.text(path) || !body.u32(entries) ||
            entries > body.left() / SMALLEST_WHOLE_ENTRY)
            return cut_short();
        bool names_sound = is_game_path(path);
        for (uint32_t entry = 0; entry < entries; ++entry) {
            Fingerprint fingerprint{};
            if (!body.text(name) || !body.fingerprint(fingerprint)) return cut_short();
            names_sound = names_sound && is_entry_name(name);
        }
        if (!names_sound)
            return Status::failure(
                "an archive shipped whole has a name that is no name in the game");
    }
    return Status();
}

// A count, then that many indexes below `limit`.
bool read_indexes(BodyReader& body, uint32_t limit, std::vector<uint32_t>& indexes) {
    uint32_t count = 0;
    if (!body.u32(count) || count > body.left() / 4) return false;
    indexes.resize(count);
    for (uint32_t& index : indexes)
        if (!body.u32(index) || index >= limit) return false;
    return true;
}

Status read_delta_stream(BodyReader& body, const std::vector<ManifestItem>& items,
                         DeltaStream& deltas) {
    const uint32_t item_count = static_cast<uint32_t>(items.size());
    if (!body.u32(deltas.size)) return cut_short();
    if (!read_indexes(body, item_count, deltas.sources))
        return Status::failure("its delta stream's sources are no items of it");
    uint32_t count = 0;
    if (!body.u32(count) || count > body.left() / 12) return cut_short();
    deltas.targets.resize(count);
    for (DeltaStream::Target& target : deltas.targets) {
        if (!body.u32(target.item) || !body.u32(target.delta_size)) return cut_short();
        if (target.item >= item_count ||
            !read_indexes(body, static_cast<uint32_t>(deltas.sources.size()), target.draws_on))
            return Status::failure("its delta stream's targets are no items of it");
    }
    // Each source is old content the run checks, each target new content it makes, each once.
    std::vector<unsigned char> used(items.size(), 0);
    uint64_t source_bytes = 0;
    for (uint32_t source : deltas.sources) {
        if (!items[source].old_release || (used[source] & 1) != 0)
            return Status::failure("its delta stream draws on an item twice or on none it replaces");
        used[source] |= 1;
        source_bytes += items[source].old_release->size;
    }
    uint64_t stream_bytes = 0;
    for (const DeltaStream::Target& target : deltas.targets) {
        if (!items[target.item].new_release || (used[target.item] & 2) != 0)
            return Status::failure("its delta stream rebuilds an item twice or one it removes");
        used[target.item] |= 2;
        stream_bytes += target.delta_size;
    }
    if (source_bytes > DELTA_SOURCE_LIMIT)
        return Status::failure("its delta stream draws on more than " +
                               std::to_string(DELTA_SOURCE_LIMIT) + " bytes");
    if (stream_bytes > deltas.size)
        return Status::failure("its delta stream's targets take more than the stream");
    return Status();
}

}  // namespace

Status read_manifest_body(const unsigned char* bytes, size_t size, ManifestFormat format,
                          PatchManifest& manifest) {
    const bool first_format = format == ManifestFormat::first;
    BodyReader body(bytes, size);
    uint32_t count = 0;
    if (!body.text(manifest.label)) return cut_short();
    if (!label_is_acceptable(manifest.label))
        return Status::failure("its label is no line of text");
    if (!first_format) {
        unsigned char flags = 0;
        if (!body.byte(flags) || !body.text(manifest.signer)) return cut_short();
        if ((flags & ~DESCRIBES_RELEASE) != 0) return Status::failure("it has unknown flags");
        manifest.describes_release = (flags & DESCRIBES_RELEASE) != 0;
        if (!signer_is_acceptable(manifest.signer))
            return Status::failure("its signer is no line of text");
    }
    if (!body.u32(count) || count > body.left() / SMALLEST_ITEM) return cut_short();
    manifest.items.resize(count);
    for (ManifestItem& item : manifest.items)
        if (Status read = read_item(body, format, item); !read) return read;
    if (!first_format)
        if (Status read = read_game_paths(body, manifest.added_folders, "an added folder's name");
            !read)
            return read;
    if (Status read = read_game_paths(body, manifest.kept_removals, "a kept file's name"); !read)
        return read;
    if (!first_format) {
        if (Status read = read_game_paths(body, manifest.kept_folders, "a kept folder's name");
            !read)
            return read;
    }
    uint32_t whole_archives = 0;
    if (format == ManifestFormat::second)
        if (Status read = pass_over_whole_archives(body, whole_archives); !read) return read;
    if (format == ManifestFormat::third)
        if (Status read = read_delta_stream(body, manifest.items, manifest.deltas); !read)
            return read;
    if (!manifest.describes_release &&
        (!manifest.items.empty() || !manifest.added_folders.empty() ||
         !manifest.kept_removals.empty() || !manifest.kept_folders.empty() ||
         whole_archives != 0 || !manifest.deltas.empty() || manifest.deltas.size != 0 ||
         !manifest.label.empty()))
        return Status::failure("it describes no release but holds records of one");
    // Written only to name a signer: one without is no manifest mkpatch writes.
    if (!manifest.describes_release && manifest.signer.empty())
        return Status::failure("it describes no release and names no signer");
    if (body.left() != 0) return Status::failure("bytes follow its end");
    return Status();
}

std::vector<unsigned char> manifest_body(const PatchManifest& manifest) {
    std::vector<unsigned char> body;
    put_text(body, manifest.label);
    body.push_back(manifest.describes_release ? DESCRIBES_RELEASE : 0);
    put_text(body, manifest.signer);
    put_u32(body, static_cast<uint32_t>(manifest.items.size()));
    for (const ManifestItem& item : manifest.items) {
        const bool is_entry = !item.entry.empty();
        body.push_back(static_cast<unsigned char>((is_entry ? ITEM_IS_ENTRY : 0) |
                                                  (item.new_release ? 0 : ITEM_IS_REMOVED) |
                                                  (item.old_release ? 0 : ITEM_IS_ADDED)));
        put_text(body, item.path);
        if (is_entry) put_text(body, item.entry);
        if (item.old_release) put_fingerprint(body, *item.old_release);
        if (item.new_release) put_fingerprint(body, *item.new_release);
    }
    put_names(body, manifest.added_folders);
    put_names(body, manifest.kept_removals);
    put_names(body, manifest.kept_folders);
    put_u32(body, manifest.deltas.size);
    put_u32(body, static_cast<uint32_t>(manifest.deltas.sources.size()));
    for (uint32_t source : manifest.deltas.sources) put_u32(body, source);
    put_u32(body, static_cast<uint32_t>(manifest.deltas.targets.size()));
    for (const DeltaStream::Target& target : manifest.deltas.targets) {
        put_u32(body, target.item);
        put_u32(body, target.delta_size);
        put_u32(body, static_cast<uint32_t>(target.draws_on.size()));
        for (uint32_t source : target.draws_on) put_u32(body, source);
    }
    return body;
}

bool label_is_acceptable(const std::string& label) {
    return label.size() <= MANIFEST_LABEL_LIMIT && !has_control_character(label);
}

bool signer_is_acceptable(const std::string& signer) {
    return signer.size() <= MANIFEST_SIGNER_LIMIT && !has_control_character(signer);
}

std::string manifest_summary(const PatchManifest& manifest) {
    const std::string signer = manifest.signer.empty() ? "" : "signed by " + manifest.signer;
    if (!manifest.describes_release) return "for no release, " + signer;
    size_t files = 0, entries = 0, added_files = 0, added_entries = 0, removed = 0;
    for (const ManifestItem& item : manifest.items) {
        if (!item.new_release)
            ++removed;
        else if (!item.old_release)
            ++(item.entry.empty() ? added_files : added_entries);
        else
            ++(item.entry.empty() ? files : entries);
    }
    const auto counted = [](size_t count, const char* one, const char* more) {
        return std::to_string(count) + " " + (count == 1 ? one : more);
    };
    std::string summary = "\"" + manifest.label + "\": " + counted(files, "file", "files") +
                          " and " + counted(entries, "entry", "entries") + " replaced, " +
                          counted(added_files, "file", "files") + " and " +
                          counted(added_entries, "entry", "entries") + " added, " +
                          counted(removed, "entry", "entries") + " removed, " +
                          counted(manifest.kept_removals.size(), "removed file", "removed files") +
                          " kept";
    // What most patches have none of is named only where there is some.
    if (!manifest.added_folders.empty())
        summary += ", " + counted(manifest.added_folders.size(), "empty folder", "empty folders") +
                   " added";
    if (!manifest.kept_folders.empty())
        summary += ", " +
                   counted(manifest.kept_folders.size(), "removed folder", "removed folders") +
                   " kept";
    if (!manifest.deltas.empty()) {
        size_t from_old = 0;
        for (const DeltaStream::Target& target : manifest.deltas.targets)
            from_old += target.draws_on.empty() ? 0 : 1;
        summary += ", " + counted(from_old, "item", "items") + " rebuilt from deltas";
    }
    return signer.empty() ? summary : summary + ", " + signer;
}

std::string describe_item(const ManifestItem& item) {
    return item.entry.empty() ? item.path : "entry " + item.entry + " of " + item.path;
}

std::string item_path(const ManifestItem& item) {
    return item.entry.empty() ? item.path : item.path + "\\" + item.entry;
}

Expected<Fingerprint> file_fingerprint(const std::string& path) {
    std::FILE* file = os::open_buffered(path.c_str(), "rb");
    if (file == nullptr) return failure_f("could not read %s", path.c_str());
    uint64_t size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned char chunk[1 << 16];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        crc = crc32(crc, chunk, static_cast<uInt>(count));
        size += count;
    }
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    if (!read || size > UINT32_MAX) return failure_f("could not read %s", path.c_str());
    return Fingerprint{static_cast<uint32_t>(size), static_cast<uint32_t>(crc)};
}
