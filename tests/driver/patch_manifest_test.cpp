// A patch program's manifest as bytes: what mkpatch writes reads back the same, and a trailer that
// is damaged, oversized or crafted is refused, never trusted. (Whole patch runs against it are in
// tests/e2e.)
#include "driver/patch_manifest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/manifest_check.h"

namespace {

// The items cover the forms a record can take: with and without an entry name, with and without a
// second fingerprint, and a size and checksum too large for a signed 32-bit number.
const PatchManifest SAMPLE = {
    "release 1.0 to 1.1",
    {{"maps\\campaign.txt", "", {8, 0x12345678u}, Fingerprint{13, 0x9abcdef0u}},
     {"menu_common.kwv", "layout.txt", {14, 1u}, Fingerprint{15, 2u}},
     {"game_common.kwv", "ui\\old.txt", {4000000000u, 0xffffffffu}, std::nullopt}},
    {"readme_1.0.txt", "docs\\old notes.txt"}};

// The trailer in a zero-padded image, as it lies before the payload.
std::vector<unsigned char> in_padding(const std::vector<unsigned char>& trailer,
                                      size_t padding = 4096) {
    // The trailer ends at the image's last byte, where the parser looks for its footer. It must
    // not be longer than `padding`: the subtraction is unsigned and would wrap.
    std::vector<unsigned char> image(padding, 0);
    std::memcpy(image.data() + padding - trailer.size(), trailer.data(), trailer.size());
    return image;
}

// A trailer around a hand-made body, its checksum right: what only a crafted file holds.
std::vector<unsigned char> wrap_body(const std::vector<unsigned char>& body) {
    // compressBound gives the largest size the stream can need; compress then sets `size` to the
    // true one, and the buffer is cut to it before anything is appended.
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    std::vector<unsigned char> trailer(size);
    compress(trailer.data(), &size, body.data(), static_cast<uLong>(body.size()));
    trailer.resize(size);
    // The checksum covers the compressed stream alone, not the body or the footer.
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, trailer.data(), static_cast<uInt>(size)));
    const char magic[] = "KWVMNF01";
    // Eight characters, without the literal's closing NUL. Three little-endian 32-bit numbers
    // follow: stream size, body size and checksum, which makes a footer of 20 bytes.
    trailer.insert(trailer.end(), magic, magic + 8);
    for (uint32_t value : {static_cast<uint32_t>(size), static_cast<uint32_t>(body.size()), crc})
        for (int shift = 0; shift < 32; shift += 8)
            trailer.push_back(static_cast<unsigned char>(value >> shift));
    return trailer;
}

ManifestLoad parse(const std::vector<unsigned char>& image, PatchManifest& manifest,
                   std::string& problem) {
    return parse_manifest_trailer(image.data(), image.size(), manifest, problem);
}

}  // namespace

TEST(PatchManifest, ReadsBackWhatWasWritten) {
    // The second manifest has a label but empty lists, so counts of zero are read back as well.
    for (const PatchManifest& written : {SAMPLE, PatchManifest{"x to y", {}, {}}}) {
        PatchManifest read;
        std::string problem;
        ASSERT_EQ(parse(in_padding(manifest_trailer(written)), read, problem), ManifestLoad::loaded)
            << problem;
        EXPECT_EQ(read, written);
    }
}

TEST(PatchManifest, ZeroPaddingMeansNone) {
    // Starting from a filled manifest shows that the parser empties it even when it finds no
    // trailer.
    PatchManifest read = SAMPLE;
    std::string problem;
    EXPECT_EQ(parse(std::vector<unsigned char>(4096, 0), read, problem), ManifestLoad::none);
    EXPECT_EQ(read, PatchManifest{});
}

TEST(PatchManifest, ThousandsOfEntriesStayCompact) {
    PatchManifest large{"old to new", {}, {}};
    // The multiplier wraps modulo 2^32 and scatters the checksums: 1 gives 2654435761 and 2 gives
    // 1013904226. They compress poorly, as real checksums would, so the size limit below is not
    // met merely by repetitive data.
    for (uint32_t i = 0; i < 5000; ++i)
        large.items.push_back({"game_common.kwv",
                               "maps\\region" + std::to_string(i) + ".map",
                               {i * 7, i * 2654435761u},
                               Fingerprint{i * 7 + 1, i * 40503u}});
    const std::vector<unsigned char> trailer = manifest_trailer(large);
    // Beside the i686 program (about 800 KB) the padding leaves some 300 KB.
    EXPECT_LT(trailer.size(), 100u * 1024);
    PatchManifest read;
    std::string problem;
    // The image is larger than the default 4096 bytes because the trailer must fit in it whole.
    ASSERT_EQ(parse(in_padding(trailer, 200 * 1024), read, problem), ManifestLoad::loaded);
    EXPECT_EQ(read, large);
}

TEST(PatchManifest, DamagedTrailersAreRefused) {
    const std::vector<unsigned char> sound = in_padding(manifest_trailer(SAMPLE));
    // Positions in the cases count from the footer: the magic at 0 to 7, the stream size at 8 to
    // 11, the body size at 12 to 15 and the checksum at 16 to 19, low bytes first. So 0x7f at 11
    // or 15 sets a top byte and makes a size of at least 2130706432.
    const size_t footer = sound.size() - MANIFEST_FOOTER_SIZE;
    struct Case {
        const char* what;
        size_t position;  // of the byte changed
        unsigned char value;
        const char* problem;
    };
    const Case cases[] = {
        {"a byte of the stream", footer - 5, 0x5a, "its checksum does not match"},
        {"the magic's version", footer + 7, '2', "it is no manifest this program reads"},
        {"the stream size, past the image", footer + 11, 0x7f, "it is cut short"},
        {"the body size, past the limit", footer + 15, 0x7f, "a manifest may hold"},
        {"the body size, smaller", footer + 12, 1, "it does not inflate to its stated size"},
        {"the checksum", footer + 16, 0, "its checksum does not match"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> image = sound;
        // A byte that already holds the value gets its lowest bit flipped instead, so every case
        // really changes something: a checksum byte that is already 0 becomes 1.
        image[c.position] = image[c.position] == c.value ? c.value ^ 1 : c.value;
        PatchManifest read;
        std::string problem;
        EXPECT_EQ(parse(image, read, problem), ManifestLoad::damaged) << c.what;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        // A refused trailer must leave no partly read records behind for a caller to act on.
        EXPECT_EQ(read, PatchManifest{}) << c.what;
    }
}

TEST(PatchManifest, CraftedRecordsAreRefused) {
    // These trailers come from manifest_trailer itself, so their sizes and checksums are right and
    // only the contents can be the reason for refusal. The bad item follows three good ones, so
    // the check has to reach past the first record.
    const auto with_item = [](const std::string& path, const std::string& entry) {
        PatchManifest manifest = SAMPLE;
        manifest.items.push_back({path, entry, {1, 1}, Fingerprint{2, 2}});
        return manifest_trailer(manifest);
    };
    PatchManifest kept_outside = SAMPLE;
    kept_outside.kept_removals.push_back("..\\..\\Windows\\win.ini");
    PatchManifest control_label = SAMPLE;
    control_label.label = "old\nCheck passed";
    // The label's length, then an item count that no body of this size can hold.
    const std::vector<unsigned char> huge_count = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    // Three zero numbers stand for an empty label, no items and no kept files, which is complete
    // in 12 bytes; the 'x' is one too many.
    std::vector<unsigned char> trailing = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'};
    struct Case {
        const char* what;
        std::vector<unsigned char> trailer;
    };
    // The path with a NUL is given its length of 10, because a plain literal would end at the NUL
    // and become the harmless "a.txt". The records cut short announce one item and then stop.
    const Case cases[] = {
        {"a path out of the game", with_item("..\\setup.exe", "")},
        {"an absolute path", with_item("C:\\Windows\\win.ini", "")},
        {"a device name", with_item("maps\\con.txt", "")},
        {"a path with a NUL", with_item(std::string("a.txt\0..\\b", 10), "")},
        {"an empty path", with_item("", "")},
        {"a kept file out of the game", manifest_trailer(kept_outside)},
        {"a label of two lines", manifest_trailer(control_label)},
        {"an item count beyond the body", wrap_body(huge_count)},
        {"bytes after the records", wrap_body(trailing)},
        {"records cut short", wrap_body({0, 0, 0, 0, 1, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        PatchManifest read;
        std::string problem;
        EXPECT_EQ(parse(in_padding(c.trailer), read, problem), ManifestLoad::damaged) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

TEST(ManifestCheckNames, TheFirstFewThenHowManyMore) {
    struct Case {
        std::vector<std::string> differing;
        const char* named;
    };
    // Up to three names are written out and the rest only counted: five names give three and "2
    // more".
    const Case cases[] = {
        {{"a.txt"}, "a.txt"},
        {{"a.txt", "entry b.txt of menu_common.kwv"},
         "a.txt (and also entry b.txt of menu_common.kwv)"},
        {{"a", "b", "c"}, "a (and also b, c)"},
        {{"a", "b", "c", "d", "e"}, "a (and also b, c, and 2 more)"},
    };
    for (const Case& c : cases) EXPECT_EQ(name_the_first_few(c.differing), c.named);
}
