#include "patchfile/patch_manifest.h"

#include <zlib.h>

#include <cstdio>

#include "patchfile/game_layout.h"
#include "patchfile/manifest_records.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

namespace {

// The cast keeps bytes from 0x80 up out of the test where char is signed, as they would otherwise
// be negative and count as below 0x20. A zero byte inside the text is found too, since the loop
// goes by the string's length.
bool has_control_character(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// A path the run opens in the game folder: relative, inside it, by the extractor's rules.
bool is_game_path(const std::string& path) {
    // The control character test must come before the call with c_str(): a name with a zero byte
    // inside would end early there, and only its first part would be judged.
    return !path.empty() && path.size() <= PATCH_PATH_MAX && !has_control_character(path) &&
           vfs_entry_name_is_safe(path.c_str());
}

// An entry's name: what the archives' readers can look up and a console line can show.
bool is_entry_name(const std::string& name) {
    // Looser than is_game_path, as it does not ask whether the name is safe as a path. read_item
    // adds that test for its entries.
    return !name.empty() && name.size() <= PATCH_PATH_MAX && !has_control_character(name);
}

}  // namespace

namespace manifest_records {

// The failure of a body that ends before its records do.
Status cut_short() {
    return Status::failure("its records are cut short");
}

unsigned char item_flags(const ManifestItem& item) {
    return static_cast<unsigned char>((item.entry.empty() ? 0 : ITEM_IS_ENTRY) |
                                      (item.new_release ? 0 : ITEM_IS_REMOVED) |
                                      (item.old_release ? 0 : ITEM_IS_ADDED) |
                                      (item.source_only ? ITEM_IS_SOURCE_ONLY : 0));
}

bool item_flags_sound(unsigned char flags, unsigned char known) {
    const unsigned char absent = ITEM_IS_REMOVED | ITEM_IS_ADDED;
    return (flags & ~known) == 0 && (flags & absent) != absent &&
           ((flags & ITEM_IS_SOURCE_ONLY) == 0 || (flags & absent) == 0);
}

Status check_item_names(const ManifestItem& item, bool is_entry) {
    // An entry's name is also a path the run writes or deletes in an unpacked archive.
    const bool entry_sound =
        !is_entry || (is_entry_name(item.entry) && vfs_entry_name_is_safe(item.entry.c_str()));
    if (!is_game_path(item.path) || !entry_sound)
        return Status::failure("an item's name is no name in the game");
    return Status();
}

Status check_game_paths(const std::vector<std::string>& paths, const char* what) {
    for (const std::string& path : paths)
        if (!is_game_path(path)) return Status::failure(std::string(what) + " is no name in the game");
    return Status();
}

Status check_label_and_signer(const PatchManifest& manifest) {
    if (!label_is_acceptable(manifest.label))
        return Status::failure("its label is no line of text");
    if (!signer_is_acceptable(manifest.signer))
        return Status::failure("its signer is no line of text");
    return Status();
}

Status check_delta_stream(const std::vector<ManifestItem>& items, const DeltaStream& deltas) {
    const size_t count = items.size();
    for (uint32_t source : deltas.sources)
        if (source >= count) return Status::failure("its delta stream's sources are no items of it");
    for (const DeltaStream::Target& target : deltas.targets) {
        bool known = target.item < count;
        for (uint32_t source : target.draws_on) known = known && source < deltas.sources.size();
        if (!known) return Status::failure("its delta stream's targets are no items of it");
    }
    // Each source is old content the run checks, each target new content it makes, each once.
    std::vector<unsigned char> used(count, 0);
    uint64_t source_bytes = 0;
    for (uint32_t source : deltas.sources) {
        if (!items[source].old_release || (used[source] & 1) != 0)
            return Status::failure("its delta stream draws on an item twice or on none it replaces");
        used[source] |= 1;
        source_bytes += items[source].old_release->size;
    }
    uint64_t stream_bytes = 0;
    for (const DeltaStream::Target& target : deltas.targets) {
        const ManifestItem& item = items[target.item];
        if (!item.new_release || item.source_only || (used[target.item] & 2) != 0)
            return Status::failure("its delta stream rebuilds an item twice or one it removes");
        used[target.item] |= 2;
        stream_bytes += target.delta_size;
    }
    // An item kept only to be drawn on that nothing draws on is none mkpatch writes.
    for (size_t at = 0; at < count; ++at)
        if (items[at].source_only && (used[at] & 1) == 0)
            return Status::failure("it keeps an item to draw on that its delta stream does not");
    if (source_bytes > DELTA_SOURCE_LIMIT)
        return Status::failure("its delta stream draws on more than " +
                               std::to_string(DELTA_SOURCE_LIMIT) + " bytes");
    if (stream_bytes > deltas.size)
        return Status::failure("its delta stream's targets take more than the stream");
    return Status();
}

Status check_release_records(const PatchManifest& manifest, uint32_t whole_archives) {
    if (Status sound = check_game_paths(manifest.added_folders, "an added folder's name"); !sound)
        return sound;
    if (Status sound = check_game_paths(manifest.kept_removals, "a kept file's name"); !sound)
        return sound;
    if (Status sound = check_game_paths(manifest.kept_folders, "a kept folder's name"); !sound)
        return sound;
    if (Status sound = check_delta_stream(manifest.items, manifest.deltas); !sound) return sound;
    if (!manifest.describes_release &&
        (!manifest.items.empty() || !manifest.added_folders.empty() ||
         !manifest.kept_removals.empty() || !manifest.kept_folders.empty() ||
         whole_archives != 0 || !manifest.deltas.empty() || manifest.deltas.size != 0 ||
         !manifest.label.empty()))
        return Status::failure("it describes no release but holds records of one");
    // Written only to name a signer: one without is no manifest mkpatch writes.
    if (!manifest.describes_release && manifest.signer.empty())
        return Status::failure("it describes no release and names no signer");
    return Status();
}

}  // namespace manifest_records

Status read_manifest_body(const unsigned char* bytes, size_t size, ManifestFormat format,
                          PatchManifest& manifest) {
    if (format == ManifestFormat::fourth)
        return manifest_codecs::read_compact_body(bytes, size, manifest);
    return manifest_codecs::read_fixed_body(bytes, size, format, manifest);
}

std::vector<unsigned char> manifest_body(const PatchManifest& manifest, ManifestFormat format) {
    return format == ManifestFormat::fourth ? manifest_codecs::write_compact_body(manifest)
                                            : manifest_codecs::write_third_body(manifest);
}

// The limit counts bytes, not characters. An empty label passes.
bool label_is_acceptable(const std::string& label) {
    return label.size() <= MANIFEST_LABEL_LIMIT && !has_control_character(label);
}

// An empty signer passes, as for an unsigned patch; read_body refuses it separately where the
// manifest describes no release.
bool signer_is_acceptable(const std::string& signer) {
    return signer.size() <= MANIFEST_SIGNER_LIMIT && !has_control_character(signer);
}

std::string manifest_summary(const PatchManifest& manifest) {
    const std::string signer = manifest.signer.empty() ? "" : "signed by " + manifest.signer;
    if (!manifest.describes_release) return "for no release, " + signer;
    size_t files = 0, entries = 0, added_files = 0, added_entries = 0, removed = 0, drawn_on = 0;
    for (const ManifestItem& item : manifest.items) {
        if (item.source_only)
            ++drawn_on;
        else if (!item.new_release)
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
    if (drawn_on != 0)
        summary += ", " + counted(drawn_on, "item", "items") + " drawn on as they stand";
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
    // Wider than the fingerprint's own field, so that a file of 4 GiB and 10 bytes is seen as too
    // large instead of wrapping to 10.
    uint64_t size = 0;
    // With a null buffer crc32 returns its starting value, so an empty file ends with size 0 and
    // CRC 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned char chunk[1 << 16];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        crc = crc32(crc, chunk, static_cast<uInt>(count));
        size += count;
    }
    // fread returns 0 both at the end and on an error, so only ferror tells a whole read from a
    // broken one, and it must be asked before the file is closed.
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    if (!read || size > UINT32_MAX) return failure_f("could not read %s", path.c_str());
    return Fingerprint{static_cast<uint32_t>(size), static_cast<uint32_t>(crc)};
}
