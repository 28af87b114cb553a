// libFuzzer target: what a patch program carries besides its payload, read as the patch run,
// mkpatch and kwv list read it from any file. The first byte picks the reader:
// - 0 and 4: the rest as a manifest's body, wrapped in a sound trailer (its checksum right) of the
//   current format or (4) of the first, so that the body's records are reached; a body that loads
//   must write back to a trailer that loads to the same manifest;
// - 1: the rest as the bytes that end at the payload offset, footer and all;
// - 2: the rest as a program file, read for its signature as kwv list reads it, then without its
//   certificate table as mkpatch takes a signed PROGRAM (which must then read as unsigned);
// - 3: the rest as an Authenticode signature (DER), read for its signer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_folder.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/program_signature.h"
#include "signing/signature_check.h"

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
    const std::vector<unsigned char> bytes(data, data + size);
    if (mode > 4) return 0;
    std::vector<unsigned char> trailer = mode == 1 ? bytes : wrap_manifest_body(bytes);
    if (mode == 4) trailer[trailer.size() - MANIFEST_FOOTER_SIZE + 7] = '1';  // "KWVMNF01"
    const LoadedManifest loaded = parse_manifest_trailer(trailer.data(), trailer.size());
    if (!loaded || !*loaded) return 0;
    const PatchManifest& manifest = **loaded;
    manifest_summary(manifest);
    for (const ManifestItem& item : manifest.items) describe_item(item);
    // What loads, mkpatch could have written: written again, it reads back the same.
    const std::vector<unsigned char> again = manifest_trailer(manifest);
    const LoadedManifest reread = parse_manifest_trailer(again.data(), again.size());
    if (!reread || !*reread || !(**reread == manifest)) std::abort();
    return 0;
}
