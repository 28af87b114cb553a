// Writes a patch program as the patches made before today's manifest format carried it, for the
// tests that prove such patches still list, check and run:
//
//   manifest_of_before --padding PATCH OUT      its manifest in the padding before the payload, in
//                                               the third format ("KWVMNF03"), nothing after it
//   manifest_of_before --after-third PATCH OUT  its manifest after the payload in the third format
//                                               ("KWVMNF04")
//
// PATCH must be unsigned, and its manifest one the third format holds. Exit status 0, or 1 with
// what failed on standard error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patchfile/patch_layout.h"

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "manifest_of_before: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool padding = argc == 4 && std::strcmp(argv[1], "--padding") == 0;
    if (argc != 4 || (!padding && std::strcmp(argv[1], "--after-third") != 0))
        return fail("usage: manifest_of_before --padding|--after-third PATCH OUT");
    const LoadedManifest loaded = load_manifest(argv[2]);
    if (!loaded) return fail(loaded.status().message());
    if (!*loaded) return fail(std::string(argv[2]) + " has no manifest");
    for (const ManifestItem& item : (*loaded)->items)
        if (item.source_only) return fail("the third format holds no item kept to be drawn on");
    const Expected<PatchParts> parts = locate_patch_parts(argv[2]);
    if (!parts) return fail(parts.status().message());
    if (parts->certificate_table) return fail(std::string(argv[2]) + " is signed");
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    file.resize(parts->payload_end);  // the image, the padding and the payload
    const std::vector<unsigned char> body = manifest_body(**loaded, ManifestFormat::third);
    if (padding) {
        const std::vector<unsigned char> trailer = wrap_manifest_body_in_padding(body);
        std::copy(trailer.begin(), trailer.end(), file.begin() + (PAYLOAD_OFFSET - trailer.size()));
    } else {
        const std::vector<unsigned char> after =
            wrap_manifest_body(body, parts->payload_end, ManifestFormat::third);
        file.insert(file.end(), after.begin(), after.end());
    }
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return out.flush() ? 0 : fail(std::string("could not write ") + argv[3]);
}
