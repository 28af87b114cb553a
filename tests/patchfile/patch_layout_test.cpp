// Where load_manifest finds a patch program's manifest in its file: after the payload, before a
// certificate table, or in the padding of a patch made before; and what it refuses there (a file
// cut short, bytes added, the padding of a signature taken off, a manifest in both places).
#include "patchfile/patch_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "patch_file_bytes.h"
#include "test_files.h"

namespace fs = std::filesystem;
using patch_file_bytes::Parts;
using patch_file_bytes::patch_file;
using test_files::write;

namespace {

PatchManifest sample_manifest() {
    PatchManifest manifest;
    manifest.label = "1.0 to 1.1";
    manifest.signer = "CN=Test Signer";
    manifest.items = {{"version.txt", "", Fingerprint{3, 1}, Fingerprint{3, 2}}};
    return manifest;
}

// A payload whose end lies off the alignment, so that a signing tool puts zero bytes after it.
std::string odd_payload() {
    ArchiveBytes archive;
    archive.add_stored("version.txt", "1.1");
    std::string payload = archive.build();
    if (payload.size() % MANIFEST_ALIGNMENT == 0) {
        archive.add_stored("x", "x");
        payload = archive.build();
    }
    return payload;
}

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A patch of the small program image: `payload`, `after` it, and a certificate table when `table`
// is not empty.
std::string patch_of(const std::string& payload, const std::string& after = "",
                     const std::string& table = "") {
    Parts parts;
    parts.payload = payload;
    parts.after_payload = after;
    parts.certificate_table = table;
    return patch_file(parts);
}

// `file` with its headers' security directory naming `size` bytes at `offset`, whatever is there.
std::string with_table_at(std::string file, size_t offset, uint32_t size) {
    patch_file_bytes::put_u32(file, patch_file_bytes::SECURITY_ENTRY_AT,
                              static_cast<uint32_t>(offset));
    patch_file_bytes::put_u32(file, patch_file_bytes::SECURITY_ENTRY_AT + 4, size);
    return file;
}

std::string cut(const std::string& bytes, size_t less) {
    return bytes.substr(0, bytes.size() - less);
}

class PatchLayoutTest : public test_files::ScratchTest {};

}  // namespace

TEST_F(PatchLayoutTest, TheManifestIsFoundWhereverThePatchWasMadeToCarryIt) {
    const std::string payload = odd_payload();
    const PatchManifest manifest = sample_manifest();
    const std::string after =
        text(manifest_after_payload(manifest, PAYLOAD_OFFSET + payload.size()));
    const std::string table(24, 'T');
    // A patch made before: its manifest's trailer ends the padding.
    const std::string trailer =
        text(wrap_manifest_body_in_padding(manifest_body(manifest, ManifestFormat::third)));
    // A patch made with its manifest after the payload, before items kept only to be drawn on.
    const std::string after_in_third = text(wrap_manifest_body(
        manifest_body(manifest, ManifestFormat::third), PAYLOAD_OFFSET + payload.size(),
        ManifestFormat::third));
    Parts made_before;
    made_before.program.resize(PAYLOAD_OFFSET - trailer.size(), '\0');
    made_before.program += trailer;
    made_before.payload = payload;
    Parts signed_made_before = made_before;
    signed_made_before.certificate_table = table;

    const std::string unsigned_patch = patch_of(payload, after);
    const std::string signed_patch = patch_of(payload, after, table);
    const std::string no_manifest = patch_of(payload);
    const std::string signed_by_hand = patch_of(payload, "", table);
    // What a signing tool leaves when it takes its signature off: the zero bytes that aligned it.
    std::string taken_off = no_manifest;
    taken_off.resize((taken_off.size() + 7) / 8 * 8, '\0');
    std::string both = patch_file(made_before) + after;
    struct Case {
        const char* what;
        std::string file;
        bool loads;  // the manifest; else none, or the problem
        const char* problem;
    };
    const Case cases[] = {
        {"unsigned", unsigned_patch, true, ""},
        {"signed", signed_patch, true, ""},
        {"signed, bytes after its signature", signed_patch + "tail", false,
         "4 bytes follow its signature, which covers none of them"},
        // The directory lies: its table would hide the manifest, or run past the end.
        {"a table named over the manifest",
         with_table_at(unsigned_patch, PAYLOAD_OFFSET + payload.size(), 8), false,
         "which does not end the file after the payload"},
        {"a table named past the end", with_table_at(unsigned_patch, unsigned_patch.size(), 16),
         false, "which does not end the file after the payload"},
        {"no manifest", no_manifest, false, ""},
        {"no manifest, signed by hand", signed_by_hand, false, ""},
        {"made before", patch_file(made_before), true, ""},
        {"made before, after the payload", patch_of(payload, after_in_third), true, ""},
        {"made before, signed", patch_file(signed_made_before), true, ""},
        {"cut short in the manifest", cut(unsigned_patch, 30), false, "it is cut short"},
        {"cut short in the footer", cut(unsigned_patch, 2), false, "it is cut short"},
        {"cut short in the payload", cut(no_manifest, 5), false,
         "it cannot be found: the payload runs past the end of the file"},
        {"cut short before the payload", no_manifest.substr(0, PAYLOAD_OFFSET + 4), false,
         "it cannot be found: no payload begins at byte 1114112"},
        {"bytes added", unsigned_patch + "tail", false, "4 bytes follow its footer"},
        {"bytes added to a patch without one", no_manifest + "tail", false,
         "the 4 bytes after the payload end in no footer"},
        {"a signature taken off, its padding left", taken_off, false,
         "zero bytes and no certificate table, as a signature taken off leaves it"},
        {"in both places", both, false,
         "it lies both in the padding before the payload and after it"},
    };
    ASSERT_NE(no_manifest.size(), taken_off.size()) << "the payload leaves room for zero bytes";
    for (const Case& c : cases) {
        write("qvrt_uk_patch1.exe", c.file);
        const LoadedManifest loaded = load_manifest("qvrt_uk_patch1.exe");
        if (*c.problem != '\0') {
            ASSERT_FALSE(loaded) << c.what;
            EXPECT_NE(loaded.status().message().find(c.problem), std::string::npos)
                << c.what << ": " << loaded.status().message();
            continue;
        }
        ASSERT_TRUE(loaded) << c.what << ": " << loaded.status().message();
        ASSERT_EQ(loaded->has_value(), c.loads) << c.what;
        if (c.loads) {
            EXPECT_EQ(**loaded, manifest) << c.what;
        }
    }

    // Each part where the headers and the tables say.
    write("qvrt_uk_patch1.exe", signed_patch);
    const Expected<PatchParts> parts = locate_patch_parts("qvrt_uk_patch1.exe");
    ASSERT_TRUE(parts) << parts.status().message();
    EXPECT_EQ(parts->payload_end, PAYLOAD_OFFSET + payload.size());
    EXPECT_EQ(parts->manifest_end, parts->payload_end + after.size());
    EXPECT_TRUE(parts->certificate_table);
    EXPECT_EQ(parts->file_size, signed_patch.size());
}

// What no manifest could be is refused before it is read: more bytes after the payload than any
// manifest takes, a file the patch program's positions cannot reach.
TEST_F(PatchLayoutTest, WhatNoManifestCouldBeIsRefusedUnread) {
    const test_files::LargeFileFolder large;
    const std::string path = (large.path() / "qvrt_uk_patch1.exe").string();
    const std::string no_manifest = patch_of(odd_payload());
    struct Case {
        uint64_t size;
        std::string problem;
    };
    const Case cases[] = {
        {no_manifest.size() + MANIFEST_SIZE_LIMIT + 1,
         std::to_string(MANIFEST_SIZE_LIMIT + 1) +
             " bytes follow the payload, more than any manifest takes"},
        {PATCH_FILE_LIMIT + 1, "it cannot be found in a file of 2 GiB or more"},
    };
    for (const Case& c : cases) {
        write(path, no_manifest);
        fs::resize_file(path, c.size);
        const LoadedManifest loaded = load_manifest(path.c_str());
        ASSERT_FALSE(loaded) << c.problem;
        EXPECT_EQ(loaded.status().message(), c.problem);
    }
}
