// A patch program's manifest: the release it was made for, and who was to sign it.
//
// For every file and merged-archive entry the patch replaces, removes or adds, its size and CRC-32
// in the old release and in the new one (an added item has no old one, a removed item no new
// one); the files and entries it leaves as they stand but whose old content its delta stream
// draws on (source-only items: one fingerprint, the same in both releases); the empty folders it
// adds; the files and empty folders removed from the new release that it leaves in place; the
// payload's delta stream, which rebuilds items from old content (which items it draws on, and
// which it rebuilds, in order, with the bytes each takes); the signer's subject when mkpatch
// signed it; and a label for people. A patch assembled from a payload alone and signed carries a
// manifest that describes no release and names only its signer.
//
// The body's formats (the footer names one: patch_layout.h says where each lies):
// - the fourth, today's: counts and lengths as LEB128 numbers, the records in columns (every
//   item's flag byte, then the paths, each coded as the bytes it shares with the one before and
//   the rest, then the entries' names alike, the old sizes, the new sizes as their difference from
//   the old, the old CRCs, the new CRCs), then the added folders, kept files and kept folders
//   (a count and names coded alike), then the delta stream (its size, its sources, each target's
//   item, bytes and sources, each index as its difference from the one before). Item flags: 1 an
//   archive entry, 2 absent from the new release, 4 absent from the old one, 8 source-only.
// - the third, with u32 lengths and counts (little-endian): the label; a flag byte (1: it
//   describes a release); the signer; the items (a flag byte: 1, 2 or 4 as above; the path; the
//   entry's name for an entry; the old size and CRC unless added; the new ones unless removed);
//   the added folders; the kept files; the kept folders; the delta stream (its size, the items it
//   draws on, then each item it rebuilds: its index, its bytes of the stream, the sources it
//   draws on);
// - the first held the label, items with no added ones and kept files, and the second also
//   archives shipped whole (read and passed over: no patch ships one now).
//
// A manifest is read as untrusted input: its CRC, sizes, counts, names, indexes and label are all
// checked before anything of it is used, and so are the label and the signer (one line each,
// within their limits) and a manifest that describes no release (it must name a signer and nothing
// else). The manifest is no seal: it is as trustworthy as the signature over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

// Some 800,000 items; a footer claiming more is damaged, not trusted.
inline constexpr uint32_t MANIFEST_BODY_LIMIT = 16u << 20;
// The old content one delta stream draws on: the run joins it in one file, read by position, and
// positions are signed 32-bit on every system the run works on.
inline constexpr uint64_t DELTA_SOURCE_LIMIT = 0x7FFFFFFF;
// A label is one line of the console.
inline constexpr size_t MANIFEST_LABEL_LIMIT = 200;
// A signer is a certificate's subject, which a publisher's address, registration and jurisdiction
// can make several lines of the console long: far more than any real one.
inline constexpr size_t MANIFEST_SIGNER_LIMIT = 1024;

struct Fingerprint {
    uint32_t size;
    uint32_t crc32;
    bool operator==(const Fingerprint&) const = default;
};

struct ManifestItem {
    std::string path;   // a file relative to the game folder, or a merged archive for an entry
    std::string entry;  // the entry's name; empty for a file
    std::optional<Fingerprint> old_release;  // none: the patch adds it
    std::optional<Fingerprint> new_release;  // none: the patch removes it
    // The patch leaves it as it stands and its delta stream draws on its old content: a file or
    // entry the new release has unchanged, or a removed file the patch keeps. Both releases then
    // hold the same fingerprint, and it is a source of the stream, never a target.
    bool source_only = false;
    bool operator==(const ManifestItem&) const = default;
};

// The payload's delta stream (DELTA_STREAM_NAME): one VCDIFF delta whose source is the old
// content of `sources` joined in order, and whose target is the new content of `targets` joined in
// order; a window may span several targets (the run splits what it rebuilds by their sizes).
struct DeltaStream {
    struct Target {
        uint32_t item;        // index into the manifest's items: one with a new release
        // The stream's bytes that rebuild it: its windows. Targets coded together, which share
        // their windows, share those windows' bytes in proportion to their bytes that no copy from
        // the old content makes (and one more for each target with any bytes), so that the
        // targets' bytes still sum to the stream's less its header.
        uint32_t delta_size;
        std::vector<uint32_t> draws_on;  // indexes into `sources`; none: carried whole
        bool operator==(const Target&) const = default;
    };
    uint32_t size = 0;  // the stream's bytes: its header and every target's windows
    // Indexes into the manifest's items, each one with an old release, each once.
    std::vector<uint32_t> sources;
    std::vector<Target> targets;  // each item at most once
    bool empty() const { return targets.empty(); }
    bool operator==(const DeltaStream&) const = default;
};

struct PatchManifest {
    std::string label;
    // False for a manifest that only names its signer (a patch assembled from a payload alone):
    // the run then checks nothing against it.
    bool describes_release = true;
    std::string signer;  // the signing certificate's subject; empty when it was not signed
    std::vector<ManifestItem> items;
    std::vector<std::string> added_folders;  // empty folders, relative to the game folder
    std::vector<std::string> kept_removals;  // files relative to the game folder
    std::vector<std::string> kept_folders;   // empty folders relative to the game folder
    DeltaStream deltas;
    bool operator==(const PatchManifest&) const = default;
};

// A manifest read: the manifest, no manifest (std::nullopt), or a failure saying what is wrong.
using LoadedManifest = Expected<std::optional<PatchManifest>>;

// The body's formats, which a manifest's footer names.
enum class ManifestFormat { first, second, third, fourth };

// The body of `manifest` in `format` (the fourth, or the third for a reader's tests of patches made
// before, which cannot hold source-only items): the bytes the footer's body size counts.
std::vector<unsigned char> manifest_body(const PatchManifest& manifest,
                                         ManifestFormat format = ManifestFormat::fourth);
// Reads `manifest` from the `size` bytes of a body at `bytes` in `format`, all of them. Fails, with
// what is wrong as a clause about the manifest ("its label is no line of text", no full stop) for
// the caller to name the manifest before, for anything else than a body mkpatch could have written.
Status read_manifest_body(const unsigned char* bytes, size_t size, ManifestFormat format,
                          PatchManifest& manifest);

// Whether mkpatch may write `label`: at most MANIFEST_LABEL_LIMIT bytes, no control characters.
bool label_is_acceptable(const std::string& label);
// Whether mkpatch may write `signer`: at most MANIFEST_SIGNER_LIMIT bytes, no control characters.
bool signer_is_acceptable(const std::string& signer);

// One line for people: the label quoted, then how many files and entries the patch replaces, adds
// and removes, how many removed files it keeps, how many items it rebuilds from deltas, and its
// signer; for a manifest that describes no release, its signer alone.
std::string manifest_summary(const PatchManifest& manifest);

// An item as messages name it: "maps\a.txt", or "entry units.txt of game_common.kwv".
std::string describe_item(const ManifestItem& item);
// An item as one path: "maps\a.txt", or "game_common.kwv\units.txt".
std::string item_path(const ManifestItem& item);

// The size and CRC-32 of the file at `path`, read whole. Fails with "could not read <path>" when it
// cannot be read or is 4 GiB or more.
Expected<Fingerprint> file_fingerprint(const std::string& path);
