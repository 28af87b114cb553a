// libFuzzer target: what a patch program carries besides its payload, read as the patch run, mkpatch
// and kwv list read it from any file. The first byte picks the reader:
// - 0: the rest as a manifest's body, wrapped in a sound trailer (its checksum right), so that the
//   body's records are reached; a body that loads must write back to a trailer that loads to the
//   same manifest;
// - 1: the rest as the bytes that end at the payload offset, footer and all;
// - otherwise: the rest as an Authenticode signature (DER), read for its signer.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/patch_manifest.h"
#include "driver/program_signature.h"

namespace {

void put_u32(std::vector<unsigned char>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// `body` in a trailer whose footer is sound, as mkpatch writes one.
std::vector<unsigned char> sound_trailer(const uint8_t* body, size_t size) {
    uLongf stream_size = compressBound(static_cast<uLong>(size));
    std::vector<unsigned char> trailer(stream_size);
    compress2(trailer.data(), &stream_size, body, static_cast<uLong>(size), 1);
    trailer.resize(stream_size);
    for (char c : std::string("KWVMNF01")) trailer.push_back(static_cast<unsigned char>(c));
    put_u32(trailer, static_cast<uint32_t>(stream_size));
    put_u32(trailer, static_cast<uint32_t>(size));
    put_u32(trailer, static_cast<uint32_t>(crc32(0L, trailer.data(), static_cast<uInt>(stream_size))));
    return trailer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > MANIFEST_BODY_LIMIT) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode > 1) {
        ProgramSignature signature;
        read_signature_blob(data, size, signature);
        return 0;
    }
    const std::vector<unsigned char> trailer =
        mode == 0 ? sound_trailer(data, size) : std::vector<unsigned char>(data, data + size);
    PatchManifest manifest;
    std::string problem;
    if (parse_manifest_trailer(trailer.data(), trailer.size(), manifest, problem) !=
        ManifestLoad::loaded)
        return 0;
    manifest_summary(manifest);
    for (const ManifestItem& item : manifest.items) describe_item(item);
    // What loads, mkpatch could have written: written again, it reads back the same.
    const std::vector<unsigned char> again = manifest_trailer(manifest);
    PatchManifest reread;
    if (parse_manifest_trailer(again.data(), again.size(), reread, problem) !=
            ManifestLoad::loaded ||
        !(reread == manifest))
        std::abort();
    return 0;
}
