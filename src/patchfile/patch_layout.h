// The parts of a patch program's file, in order (positions count from the file's first byte):
//
//   1. The program image (a Windows program, or the Linux one), from byte 0. It ends at most
//      PATCH_PROGRAM_SIZE_LIMIT bytes in: the last MANIFEST_FOOTER_SIZE bytes before the payload
//      are where a patch made before ended its manifest, and they hold zeros in every patch made
//      now, which is how a reader tells the two apart.
//   2. Zero bytes, up to PAYLOAD_OFFSET. In a patch made before, the manifest's trailer ended the
//      padding: [zlib stream of the body][magic "KWVMNF01", "02" or "03"][u32 stream size]
//      [u32 body size][u32 CRC-32 of the stream], ending at PAYLOAD_OFFSET.
//   3. The payload: an archive (format/archive_format.h), unchanged by what follows it, from
//      PAYLOAD_OFFSET to the end of its third table, which its tables say: 8 + data_length + the
//      three tables, each a 12-byte header and compressed_size bytes.
//   4. The manifest (patch_manifest.h), from the payload's end: the zlib stream of its body, zero
//      bytes (fewer than MANIFEST_ALIGNMENT) and its footer, [magic "KWVMNF05"][u32 stream size]
//      [u32 body size][u32 CRC-32 of the stream], whose end the zero bytes put on a multiple of
//      MANIFEST_ALIGNMENT. "KWVMNF05" names the body's fourth format; "KWVMNF04", of the patches
//      made before it, the third. A patch assembled from a payload alone and unsigned has none.
//   5. In a signed patch, the certificate table (program_signature.h), where the PE headers'
//      security directory says: at the manifest's end, which signing tools align to 8 bytes (a
//      patch without a manifest signed by hand gets fewer than 8 zero bytes before it). It ends
//      the file. The signature covers every part before it, the manifest included.
//
// All integers little-endian. The whole file ends below 2 GiB (PATCH_FILE_LIMIT): the patch
// program reads it with signed 32-bit positions. Whatever follows the payload and is not one sound
// manifest ending where the file or its certificate table begins is damage, never "no manifest":
// a download cut short, bytes added after it, the zero bytes a signature taken off left behind,
// a manifest in both places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"
#include "patchfile/patch_manifest.h"

// Where the payload archive begins in the patch program: the program image is padded to this.
inline constexpr int32_t PAYLOAD_OFFSET = 1114112;
// The manifest's footer, in both places: magic, stream size, body size, CRC.
inline constexpr size_t MANIFEST_FOOTER_SIZE = 20;
// The most a program image takes: it stays off the place of a manifest of before.
inline constexpr uint32_t PATCH_PROGRAM_SIZE_LIMIT = PAYLOAD_OFFSET - MANIFEST_FOOTER_SIZE;
// Where the manifest's footer ends in the file: signing tools align the certificate table.
inline constexpr uint64_t MANIFEST_ALIGNMENT = 8;
// The most a manifest takes after the payload: its body's stream (zlib's bound for the largest
// body stays within 1/1024 more), the zero bytes and its footer.
inline constexpr uint64_t MANIFEST_SIZE_LIMIT =
    MANIFEST_BODY_LIMIT + MANIFEST_BODY_LIMIT / 1024 + MANIFEST_ALIGNMENT + MANIFEST_FOOTER_SIZE;
// The patch program's file ends here at the latest: its positions are signed 32-bit.
inline constexpr uint64_t PATCH_FILE_LIMIT = 0x7FFFFFFF;

// Where the parts after the program image lie in a patch program's file.
struct PatchParts {
    uint64_t file_size = 0;
    uint32_t payload_end = 0;  // where the payload's third table ends: the manifest's start
    // Where a manifest after the payload ends: at the certificate table, or at the file's end.
    uint32_t manifest_end = 0;
    bool certificate_table = false;  // one begins at manifest_end
};

// The parts of the patch program at `path`. A certificate table that does not begin between the
// payload's end and the file's end is none a signing tool put there: the manifest then ends the
// file. Fails with "could not open <path>" or "could not read <path>", or with what is wrong as a
// clause about the manifest, which cannot be found ("the payload runs past the end of the file",
// no full stop): the file 2 GiB or more, or no archive at PAYLOAD_OFFSET.
Expected<PatchParts> locate_patch_parts(const char* path);

// The manifest of the patch program at `path`: the one after its payload, or one in its padding
// (a patch made before), or std::nullopt for neither. Fails as locate_patch_parts fails, and with
// what is wrong as a clause about the manifest for anything after the payload that is not one
// sound manifest taking it all, a damaged manifest in the padding, or one in both places.
LoadedManifest load_manifest(const char* path);

// The bytes the archive at the start of the `size` bytes at `bytes` takes, to the end of its third
// table, which may leave bytes after it; 0 when no archive begins there or its tables say it runs
// past them.
uint64_t archive_extent(const unsigned char* bytes, size_t size);

// The manifest as mkpatch writes it after a payload that ends `start` bytes into the file, ending
// on a multiple of MANIFEST_ALIGNMENT.
std::vector<unsigned char> manifest_after_payload(const PatchManifest& manifest, uint64_t start);
// The same around the body `body` as it stands, sound in its footer, which names `format` (the
// fourth, or the third); and the trailer a patch made before carried in its padding around it
// ("KWVMNF03", to end at PAYLOAD_OFFSET): for a reader's tests, with bodies no writer makes and in
// the places and formats of before.
std::vector<unsigned char> wrap_manifest_body(const std::vector<unsigned char>& body,
                                              uint64_t start,
                                              ManifestFormat format = ManifestFormat::fourth);
std::vector<unsigned char> wrap_manifest_body_in_padding(const std::vector<unsigned char>& body);

// Each reads a manifest from bytes load_manifest found, failing, with what is wrong as a clause
// about the manifest ("its checksum does not match", no full stop) for the caller to name the
// manifest before, for anything that is not a sound manifest.
//
// The trailer of a patch made before, from `tail`, the `size` bytes that end at PAYLOAD_OFFSET:
// the manifest, or std::nullopt when its footer is all zeros.
LoadedManifest parse_manifest_trailer(const unsigned char* tail, size_t size);
// The manifest that follows the payload, from `bytes`, all the `size` bytes from the payload's end
// (`start` bytes into the file) to manifest_end: it must take them all.
LoadedManifest parse_manifest_after_payload(const unsigned char* bytes, size_t size,
                                            uint64_t start);
