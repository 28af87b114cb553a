// What the manifest's body formats share (patch_manifest.h describes them): the item flags, and
// the checks every manifest read passes, whatever its format, before anything of it is used.
// Each check fails with what is wrong as a clause about the manifest, no full stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "patchfile/patch_manifest.h"

namespace manifest_records {

inline constexpr unsigned char ITEM_IS_ENTRY = 1;
inline constexpr unsigned char ITEM_IS_REMOVED = 2;
inline constexpr unsigned char ITEM_IS_ADDED = 4;
inline constexpr unsigned char ITEM_IS_SOURCE_ONLY = 8;
inline constexpr unsigned char DESCRIBES_RELEASE = 1;

// The failure of a body that ends before its records do.
Status cut_short();

// The flags of `item` as the body writes them.
unsigned char item_flags(const ManifestItem& item);
// Whether `flags` (of the formats that have `known` flags) make an item: not both added and
// removed, and source-only only with neither.
bool item_flags_sound(unsigned char flags, unsigned char known);

// The item's path is one in the game and, for an entry (`is_entry`), its name one the run may
// write in an unpacked archive.
Status check_item_names(const ManifestItem& item, bool is_entry);
// Each of `paths` is one in the game; `what` names them in the problem ("a kept file's name").
Status check_game_paths(const std::vector<std::string>& paths, const char* what);
// The label and the signer are lines within their limits.
Status check_label_and_signer(const PatchManifest& manifest);
// The delta stream names items that are there: sources with old content, each once, every
// source-only item among them; targets with new content, none source-only, each once; within
// the source limit and the stream's size.
Status check_delta_stream(const std::vector<ManifestItem>& items, const DeltaStream& deltas);
// A manifest that describes no release holds nothing but its signer (and `whole_archives`, of the
// second format, none).
Status check_release_records(const PatchManifest& manifest, uint32_t whole_archives);

}  // namespace manifest_records

// The body formats' codecs. Each reader fills `manifest` from all of the `size` bytes at `bytes`,
// checking what its own layout holds (lengths, counts and flags within what is left) and leaving
// the checks above to its caller; each fails as the checks do.
namespace manifest_codecs {

// The first three formats: u32 lengths and counts.
Status read_fixed_body(const unsigned char* bytes, size_t size, ManifestFormat format,
                       PatchManifest& manifest);
std::vector<unsigned char> write_third_body(const PatchManifest& manifest);
// The fourth: LEB128 numbers and columns.
Status read_compact_body(const unsigned char* bytes, size_t size, PatchManifest& manifest);
std::vector<unsigned char> write_compact_body(const PatchManifest& manifest);

}  // namespace manifest_codecs
