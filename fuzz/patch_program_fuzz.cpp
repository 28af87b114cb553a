// libFuzzer target: what a patch program carries besides its payload, read as the patch run,
// mkpatch and kwv list read it from any file. The first byte picks the reader:
// - 0, 4 and 6: the rest as a manifest's body in a sound footer (its checksum right), after the
//   payload in today's format, (4) in the padding in the first, or (6) after the payload in the
//   third, as the first patches that carried it there, so that the body's records are reached; a
//   body that loads must write back to a manifest that loads the same;
// - 1: the rest as the bytes that end at the payload offset, footer and all (a patch made before);
// - 2: the rest as a program file, read for its signature as kwv list reads it, then without its
//   certificate table as mkpatch takes a signed PROGRAM (which must then read as unsigned);
// - 3: the rest as an Authenticode signature (DER), read for its signer;
// - 5: a whole patch program's file (patch_layout.h), read by load_manifest, the locator the run,
//   mkpatch and kwv list share: a PE image, a payload, then a byte of choices (below), a byte of a
//   count, and the rest as the manifest's body (in today's format after the payload, in the third
//   in the padding), which goes after the payload, in the padding, in both or nowhere, with a certificate table after it or not, its end cut or bytes added. What
//   the choices damaged must be refused; a sound file must load as its body reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive_bytes.h"
#include "fuzz_folder.h"
#include "patch_file_bytes.h"
#include "patchfile/patch_layout.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/program_signature.h"
#include "signing/signature_check.h"

namespace {

// Where the manifest of modes 0 and 4 begins: after an empty payload.
constexpr uint64_t START = PAYLOAD_OFFSET + 68;

// Mode 5's choices.
constexpr uint8_t SIGNED = 1;          // a certificate table after the rest
constexpr uint8_t IN_THE_PADDING = 2;  // the manifest in the padding, as a patch made before
constexpr uint8_t AFTER_TOO = 4;       // with IN_THE_PADDING: after the payload as well
constexpr uint8_t NO_MANIFEST = 8;
constexpr uint8_t CUT = 16;    // the count of bytes gone from the end of the manifest
constexpr uint8_t ADDED = 32;  // the count of bytes added after it
// The two high bits: bytes of a payload entry, which move where the manifest begins.

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

const std::string& patch_path() {
    static const std::string path =
        (fuzz::scratch_folder("patch_program_fuzz") / "qvrt_uk_patch1.exe").string();
    return path;
}

void read_whole_patch(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const uint8_t choices = data[0], count = data[1];
    const std::vector<unsigned char> body(data + 2, data + size);
    ArchiveBytes archive;
    archive.add_stored("version.txt", std::string(choices >> 6, 'v'));
    patch_file_bytes::Parts parts;
    parts.payload = archive.build();
    const bool in_padding = (choices & (NO_MANIFEST | IN_THE_PADDING)) == IN_THE_PADDING;
    const bool after = (choices & NO_MANIFEST) == 0 && (!in_padding || (choices & AFTER_TOO) != 0);
    if (in_padding) {
        const std::string trailer = text(wrap_manifest_body_in_padding(body));
        if (trailer.size() > PAYLOAD_OFFSET - parts.program.size()) return;  // past the headers
        parts.program.resize(PAYLOAD_OFFSET - trailer.size(), '\0');
        parts.program += trailer;
    }
    if (after)
        parts.after_payload = text(wrap_manifest_body(body, PAYLOAD_OFFSET + parts.payload.size()));
    // All of it gone is a patch without one, which is sound.
    const size_t cut = (choices & CUT) != 0 && !parts.after_payload.empty()
                           ? std::min<size_t>(count, parts.after_payload.size() - 1)
                           : 0;
    parts.after_payload.resize(parts.after_payload.size() - cut);
    const size_t added = (choices & ADDED) != 0 ? count : 0;
    parts.after_payload += std::string(added, '\xA5');  // never what a signing tool aligns with
    if ((choices & SIGNED) != 0) parts.certificate_table = std::string(16, 'T');
    fuzz::write_file(patch_path(), patch_file_bytes::patch_file(parts));

    const LoadedManifest loaded = load_manifest(patch_path().c_str());
    PatchManifest expected;
    const bool sound_body =
        read_manifest_body(body.data(), body.size(),
                           in_padding ? ManifestFormat::third : ManifestFormat::fourth, expected)
            .ok();
    const bool damaged = cut != 0 || added != 0 || (in_padding && after);
    if (damaged || ((in_padding || after) && !sound_body)) {
        if (loaded) std::abort();
    } else if (!loaded || loaded->has_value() != (in_padding || after) ||
               (loaded->has_value() && !(**loaded == expected))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > MANIFEST_BODY_LIMIT) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode == 2) {
        static const std::string program =
            (fuzz::scratch_folder("patch_program_fuzz") / "program.exe").string();
        fuzz::write_file(program, std::string_view(reinterpret_cast<const char*>(data), size));
        const Expected<ProgramSignature> signature = read_program_signature(program.c_str());
        if (!signature) return 0;
        signature_problem(*signature, PatchManifest{});
        std::vector<unsigned char> image(data, data + size);
        if (remove_certificate_table(image)) {
            fuzz::write_file(program, std::string_view(reinterpret_cast<const char*>(image.data()),
                                                       image.size()));
            const Expected<ProgramSignature> unsigned_one = read_program_signature(program.c_str());
            if (!unsigned_one || unsigned_one->kind != ProgramSignature::Kind::not_signed)
                std::abort();
        }
        return 0;
    }
    if (mode == 3) {
        ProgramSignature signature;
        read_signature_blob(data, size, signature);
        return 0;
    }
    if (mode == 5) {
        read_whole_patch(data, size);
        return 0;
    }
    const std::vector<unsigned char> bytes(data, data + size);
    if (mode > 6) return 0;
    LoadedManifest loaded = std::optional<PatchManifest>();
    if (mode == 0 || mode == 6) {
        const std::vector<unsigned char> after = wrap_manifest_body(
            bytes, START, mode == 0 ? ManifestFormat::fourth : ManifestFormat::third);
        loaded = parse_manifest_after_payload(after.data(), after.size(), START);
    } else {
        std::vector<unsigned char> trailer =
            mode == 1 ? bytes : wrap_manifest_body_in_padding(bytes);
        if (mode == 4) trailer[trailer.size() - MANIFEST_FOOTER_SIZE + 7] = '1';  // "KWVMNF01"
        loaded = parse_manifest_trailer(trailer.data(), trailer.size());
    }
    if (!loaded || !*loaded) return 0;
    const PatchManifest& manifest = **loaded;
    manifest_summary(manifest);
    for (const ManifestItem& item : manifest.items) describe_item(item);
    // What loads, mkpatch could have written: written again, it reads back the same.
    const std::vector<unsigned char> again = manifest_after_payload(manifest, START);
    const LoadedManifest reread = parse_manifest_after_payload(again.data(), again.size(), START);
    if (!reread || !*reread || !(**reread == manifest)) std::abort();
    return 0;
}
