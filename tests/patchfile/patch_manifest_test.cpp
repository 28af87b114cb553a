// A patch program's manifest as bytes: what mkpatch writes reads back the same, and a trailer that
// is damaged, oversized or crafted is refused, never trusted. (Whole patch runs against it are in
// tests/e2e.)
#include "patchfile/patch_manifest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "run/manifest_check.h"

namespace {

// Every kind of record: files and entries replaced, added and removed, added and kept folders,
// kept files, a delta stream (an item rebuilt from two old ones, one carried whole), a signer.
const PatchManifest SAMPLE = {
    "release 1.0 to 1.1",
    true,
    "CN=Test Signer, O=Kellmarsh Test",
    {{"maps\\campaign.txt", "", Fingerprint{8, 0x12345678u}, Fingerprint{13, 0x9abcdef0u}},
     {"menu_common.kwv", "layout.txt", Fingerprint{14, 1u}, Fingerprint{15, 2u}},
     {"game_common.kwv", "ui\\old.txt", Fingerprint{4000000000u, 0xffffffffu}, std::nullopt},
     {"maps\\act2.txt", "", std::nullopt, Fingerprint{7, 3u}},
     {"menu_common.kwv", "credits.txt", std::nullopt, Fingerprint{7, 4u}}},
    {"saves"},
    {"readme_1.0.txt", "docs\\old notes.txt"},
    {"music"},
    {300, {0, 1}, {{0, 96, {0, 1}}, {3, 120, {}}}}};

// A manifest of `label` with nothing in it.
PatchManifest empty_manifest(const std::string& label) {
    PatchManifest manifest;
    manifest.label = label;
    return manifest;
}

// The trailer in a zero-padded image, as it lies before the payload.
std::vector<unsigned char> in_padding(const std::vector<unsigned char>& trailer,
                                      size_t padding = 4096) {
    std::vector<unsigned char> image(padding, 0);
    std::memcpy(image.data() + padding - trailer.size(), trailer.data(), trailer.size());
    return image;
}

// A trailer around a hand-made body, its checksum right: what only a crafted file holds.
std::vector<unsigned char> wrap_body(const std::vector<unsigned char>& body) {
    return wrap_manifest_body(body);
}

// What parse_manifest_trailer makes of `image`, as the cases below check it: the manifest (empty
// unless one was read) and, for a damaged one, what is wrong with it.
enum class Found { none, loaded, damaged };
Found parse(const std::vector<unsigned char>& image, PatchManifest& manifest,
            std::string& problem) {
    const LoadedManifest loaded = parse_manifest_trailer(image.data(), image.size());
    manifest = loaded && *loaded ? **loaded : PatchManifest{};
    problem = loaded.status().message();
    return !loaded ? Found::damaged : *loaded ? Found::loaded : Found::none;
}

}  // namespace

TEST(PatchManifest, ReadsBackWhatWasWritten) {
    PatchManifest signer_only;
    signer_only.describes_release = false;
    signer_only.signer = "CN=Test Signer";
    PatchManifest long_signer = SAMPLE;  // a publisher's whole address
    long_signer.signer = std::string(MANIFEST_SIGNER_LIMIT, 'S');
    for (const PatchManifest& written :
         {SAMPLE, empty_manifest("x to y"), signer_only, long_signer}) {
        PatchManifest read;
        std::string problem;
        ASSERT_EQ(parse(in_padding(manifest_trailer(written)), read, problem), Found::loaded)
            << problem;
        EXPECT_EQ(read, written);
    }
}

// The formats before the third, still read: each a body as its writer made it, under its magic.
TEST(PatchManifest, TheEarlierFormatsAreStillRead) {
    PatchManifest first = empty_manifest("a");
    first.items.push_back({"b", "", Fingerprint{4, 5}, Fingerprint{6, 7}});
    first.kept_removals.push_back("c");
    PatchManifest second = empty_manifest("a");
    second.items.push_back({"c.kwv", "b", Fingerprint{1, 2}, Fingerprint{3, 4}});
    struct Case {
        char version;
        std::vector<unsigned char> body;
        PatchManifest expected;
    };
    const Case cases[] = {
        // The label "a", one replaced file "b" (4 bytes, CRC 5 to 6 bytes, CRC 7), one kept file
        // "c".
        {'1',
         {1, 0, 0, 0, 'a', 1, 0, 0, 0, 0, 1, 0, 0, 0, 'b', 4, 0, 0, 0, 5,
          0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'c'},
         first},
        // The label "a", no signer, one replaced entry "b" of "c.kwv" (sizes and CRCs 1 to 4), and
        // the archive "c.kwv" shipped whole with its entry "b": read, the whole archive passed over.
        {'2',
         {1, 0, 0, 0, 'a', 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0, 0, 'c', '.', 'k', 'w', 'v',
          1, 0, 0, 0, 'b', 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'c', '.', 'k', 'w', 'v', 1, 0, 0, 0, 1,
          0, 0, 0, 'b', 1, 0, 0, 0, 2, 0, 0, 0},
         second},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> trailer = wrap_body(c.body);
        trailer[trailer.size() - MANIFEST_FOOTER_SIZE + 7] = static_cast<unsigned char>(c.version);
        PatchManifest read;
        std::string problem;
        ASSERT_EQ(parse(in_padding(trailer), read, problem), Found::loaded) << c.version << problem;
        EXPECT_EQ(read, c.expected) << c.version;
    }
}

TEST(PatchManifest, ZeroPaddingMeansNone) {
    PatchManifest read = SAMPLE;
    std::string problem;
    EXPECT_EQ(parse(std::vector<unsigned char>(4096, 0), read, problem), Found::none);
    EXPECT_EQ(read, PatchManifest{});
}

TEST(PatchManifest, ThousandsOfEntriesStayCompact) {
    PatchManifest large = empty_manifest("old to new");
    for (uint32_t i = 0; i < 5000; ++i) {
        const std::string name = "maps\\region" + std::to_string(i) + ".map";
        large.items.push_back({"game_common.kwv", name, Fingerprint{i * 7, i * 2654435761u},
                               Fingerprint{i * 7 + 1, i * 40503u}});
        large.deltas.sources.push_back(i);
        large.deltas.targets.push_back({i, 40 + i % 100, {i}});
        large.deltas.size += 40 + i % 100;
    }
    const std::vector<unsigned char> trailer = manifest_trailer(large);
    // Beside the i686 program (about 900 KB) the padding leaves some 200 KB.
    EXPECT_LT(trailer.size(), 150u * 1024);
    PatchManifest read;
    std::string problem;
    ASSERT_EQ(parse(in_padding(trailer, 200 * 1024), read, problem), Found::loaded);
    EXPECT_EQ(read, large);
}

TEST(PatchManifest, DamagedTrailersAreRefused) {
    const std::vector<unsigned char> sound = in_padding(manifest_trailer(SAMPLE));
    const size_t footer = sound.size() - MANIFEST_FOOTER_SIZE;
    struct Case {
        const char* what;
        size_t position;  // of the byte changed
        unsigned char value;
        const char* problem;
    };
    const Case cases[] = {
        {"a byte of the stream", footer - 5, 0x5a, "its checksum does not match"},
        {"the magic's version", footer + 7, '9', "it is no manifest this program reads"},
        {"the stream size, past the image", footer + 11, 0x7f, "it is cut short"},
        {"the body size, past the limit", footer + 15, 0x7f, "a manifest may hold"},
        {"the body size, smaller", footer + 12, 1, "it does not inflate to its stated size"},
        {"the checksum", footer + 16, 0, "its checksum does not match"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> image = sound;
        image[c.position] = image[c.position] == c.value ? c.value ^ 1 : c.value;
        PatchManifest read;
        std::string problem;
        EXPECT_EQ(parse(image, read, problem), Found::damaged) << c.what;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        EXPECT_EQ(read, PatchManifest{}) << c.what;
    }
}

TEST(PatchManifest, CraftedRecordsAreRefused) {
    const auto with_item = [](const std::string& path, const std::string& entry) {
        PatchManifest manifest = SAMPLE;
        manifest.items.push_back({path, entry, Fingerprint{1, 1}, Fingerprint{2, 2}});
        return manifest_trailer(manifest);
    };
    PatchManifest kept_outside = SAMPLE;
    kept_outside.kept_removals.push_back("..\\..\\Windows\\win.ini");
    PatchManifest control_label = SAMPLE;
    control_label.label = "old\nCheck passed";
    PatchManifest control_signer = SAMPLE;
    control_signer.signer = "CN=Someone\nCheck passed";
    PatchManifest signer_too_long = SAMPLE;
    signer_too_long.signer = std::string(MANIFEST_SIGNER_LIMIT + 1, 'S');
    PatchManifest no_release_no_signer;
    no_release_no_signer.describes_release = false;
    // The delta stream's records must name items that are there, old content for its sources and
    // new content for its targets, each once, within the stream's size.
    const auto with_deltas = [](void (*change)(DeltaStream&)) {
        PatchManifest manifest = SAMPLE;
        change(manifest.deltas);
        return manifest_trailer(manifest);
    };
    PatchManifest no_release_with_items = SAMPLE;
    no_release_with_items.describes_release = false;
    PatchManifest added_folder_outside = SAMPLE;
    added_folder_outside.added_folders.push_back("..\\startup");
    // An empty label, the flag of a release, an empty signer: the start of every body below.
    const std::vector<unsigned char> start = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    const auto body = [&](std::vector<unsigned char> rest) {
        rest.insert(rest.begin(), start.begin(), start.end());
        return wrap_body(rest);
    };
    // One item of a file both added and removed: flags 6, the path "a", two fingerprints' room.
    const std::vector<unsigned char> added_and_removed = {1,   0, 0, 0, 6, 1, 0, 0, 0,
                                                          'a', 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<unsigned char> trailer;
    };
    const Case cases[] = {
        {"a path out of the game", with_item("..\\setup.exe", "")},
        {"an absolute path", with_item("C:\\Windows\\win.ini", "")},
        {"a device name", with_item("maps\\con.txt", "")},
        {"a path with a NUL", with_item(std::string("a.txt\0..\\b", 10), "")},
        {"an empty path", with_item("", "")},
        {"a kept file out of the game", manifest_trailer(kept_outside)},
        {"a label of two lines", manifest_trailer(control_label)},
        {"a signer of two lines", manifest_trailer(control_signer)},
        {"a signer past its limit", manifest_trailer(signer_too_long)},
        {"neither a release nor a signer", manifest_trailer(no_release_no_signer)},
        {"an entry's name out of the archive", with_item("game_common.kwv", "..\\..\\x.dll")},
        {"a source past the items", with_deltas([](DeltaStream& d) { d.sources[0] = 9; })},
        {"a source the patch adds", with_deltas([](DeltaStream& d) { d.sources[0] = 3; })},
        {"a source twice", with_deltas([](DeltaStream& d) { d.sources[1] = 0; })},
        {"a target past the items", with_deltas([](DeltaStream& d) { d.targets[0].item = 5; })},
        {"a target the patch removes", with_deltas([](DeltaStream& d) { d.targets[0].item = 2; })},
        {"a target twice", with_deltas([](DeltaStream& d) { d.targets[1].item = 0; })},
        {"a target drawing on no source",
         with_deltas([](DeltaStream& d) { d.targets[0].draws_on = {2}; })},
        {"targets larger than the stream", with_deltas([](DeltaStream& d) { d.size = 200; })},
        {"an added folder out of the game", manifest_trailer(added_folder_outside)},
        {"records of a release in a manifest of none", manifest_trailer(no_release_with_items)},
        {"an item count beyond the body", body({0xff, 0xff, 0xff, 0x7f})},
        {"an item both added and removed", body(added_and_removed)},
        {"unknown flags of the manifest", wrap_body({0, 0, 0, 0, 3, 0, 0, 0, 0})},
        {"bytes after the records", body({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'})},
        {"records cut short", body({1, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        PatchManifest read;
        std::string problem;
        EXPECT_EQ(parse(in_padding(c.trailer), read, problem), Found::damaged) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

TEST(ManifestCheckNames, TheFirstFewThenHowManyMore) {
    struct Case {
        std::vector<std::string> differing;
        const char* named;
    };
    const Case cases[] = {
        {{"a.txt"}, "a.txt"},
        {{"a.txt", "entry b.txt of menu_common.kwv"},
         "a.txt (and also entry b.txt of menu_common.kwv)"},
        {{"a", "b", "c"}, "a (and also b, c)"},
        {{"a", "b", "c", "d", "e"}, "a (and also b, c, and 2 more)"},
    };
    for (const Case& c : cases) EXPECT_EQ(name_the_first_few(c.differing), c.named);
}
