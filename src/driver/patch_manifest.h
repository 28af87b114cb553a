// A patch program's manifest: the release it was made for. For every file and merged-archive entry
// the patch replaces or removes, its size and CRC-32 in the old release and in the new one; the
// files removed from the new release that the patch leaves in place; and a label for people.
//
// It travels in the program image's zero padding, as a trailer that ends at PAYLOAD_OFFSET:
//
//   [zlib stream of the body][magic "KWVMNF01"][u32 stream size][u32 body size][u32 CRC-32 of the
//   stream]
//
// (little-endian). The magic carries the format's version. Zeros where the footer goes mean no
// manifest (a patch assembled from a payload alone). The body holds, with u32 lengths and counts:
// the label; the items (a flag byte: 1 an archive entry, 2 absent from the new release; the path;
// the entry's name for an entry; the old size and CRC; the new ones unless absent); the kept files.
// A trailer is read as untrusted input: its CRC, sizes, counts, names and label are all checked
// before anything of it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The footer at the trailer's end: magic, stream size, body size, CRC.
inline constexpr size_t MANIFEST_FOOTER_SIZE = 20;
// Far more than thousands of entries need; a footer claiming more is damaged, not trusted.
inline constexpr uint32_t MANIFEST_BODY_LIMIT = 16u << 20;
// A label is one line of the console.
inline constexpr size_t MANIFEST_LABEL_LIMIT = 200;

struct Fingerprint {
    uint32_t size;
    uint32_t crc32;
    bool operator==(const Fingerprint&) const = default;
};

struct ManifestItem {
    std::string path;   // a file relative to the game folder, or a merged archive for an entry
    std::string entry;  // the entry's name; empty for a file
    Fingerprint old_release;
    std::optional<Fingerprint> new_release;  // none: the patch removes it
    bool operator==(const ManifestItem&) const = default;
};

struct PatchManifest {
    std::string label;
    std::vector<ManifestItem> items;
    std::vector<std::string> kept_removals;  // files relative to the game folder
    bool operator==(const PatchManifest&) const = default;
};

// The trailer's bytes: they end at PAYLOAD_OFFSET.
std::vector<unsigned char> manifest_trailer(const PatchManifest& manifest);

enum class ManifestLoad { none, loaded, damaged };

// Reads the trailer from `tail`, the `size` bytes that end at PAYLOAD_OFFSET. `none` when the
// footer is all zeros; `damaged`, with what is wrong in `problem` (no full stop), for anything
// else that is not a sound manifest.
ManifestLoad parse_manifest_trailer(const unsigned char* tail, size_t size, PatchManifest& manifest,
                                    std::string& problem);
// The same from the patch program at `program_path`; `damaged` also when it cannot be read.
ManifestLoad load_manifest(const char* program_path, PatchManifest& manifest, std::string& problem);

// Whether mkpatch may write `label`: at most MANIFEST_LABEL_LIMIT bytes, no control characters.
bool label_is_acceptable(const std::string& label);

// One line for people: the label quoted, then how many files and entries the patch replaces and
// removes and how many removed files it keeps.
std::string manifest_summary(const PatchManifest& manifest);

// An item as messages name it: "maps\a.txt", or "entry units.txt of game_common.kwv".
std::string describe_item(const ManifestItem& item);

// The size and CRC-32 of the file at `path`, read whole; false when it cannot be read or is 4 GiB
// or more.
bool file_fingerprint(const std::string& path, Fingerprint& fingerprint);
