// A patch program's manifest as bytes, after the payload and in the padding of a patch made before:
// what mkpatch writes reads back the same, and a manifest that is damaged, oversized or crafted is
// refused, never trusted. (Where load_manifest finds it in a file: patch_layout_test.cpp; whole
// patch runs against it are in tests/e2e.)
#include "patchfile/patch_manifest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "patchfile/patch_layout.h"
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

// SAMPLE, drawing also on an entry the patch leaves as it stands and on a removed file it keeps.
PatchManifest drawing_on_untouched() {
    PatchManifest manifest = SAMPLE;
    ManifestItem entry{"game_common.kwv", "music\\theme.ogg", Fingerprint{9000, 77u}, Fingerprint{9000, 77u}};
    entry.source_only = true;
    ManifestItem kept{"readme_1.0.txt", "", Fingerprint{20, 78u}, Fingerprint{20, 78u}};
    kept.source_only = true;
    manifest.items.push_back(entry);
    manifest.items.push_back(kept);
    manifest.deltas.sources = {0, 5, 1, 6};
    manifest.deltas.targets[1].draws_on = {1, 3};
    return manifest;
}

// A manifest of `label` with nothing in it.
PatchManifest empty_manifest(const std::string& label) {
    PatchManifest manifest;
    manifest.label = label;
    return manifest;
}

// Where the manifest begins in the cases below: after an empty payload.
constexpr uint64_t START = PAYLOAD_OFFSET + 68;

// A trailer of a patch made before in a zero-padded image, as it lay before the payload.
std::vector<unsigned char> in_padding(const std::vector<unsigned char>& trailer,
                                      size_t padding = 4096) {
    std::vector<unsigned char> image(padding, 0);
    std::memcpy(image.data() + padding - trailer.size(), trailer.data(), trailer.size());
    return image;
}

// The manifest around a hand-made body, its checksum right: what only a crafted file holds.
std::vector<unsigned char> wrap_body(const std::vector<unsigned char>& body) {
    return wrap_manifest_body(body, START);
}
std::vector<unsigned char> after_payload(const PatchManifest& manifest) {
    return manifest_after_payload(manifest, START);
}

// What the readers make of `bytes`, as the cases below check it: the manifest (empty unless one
// was read) and, for a damaged one, what is wrong with it. `bytes` follow the payload from START,
// or, `in_the_padding`, end at the payload offset.
enum class Found { none, loaded, damaged };
Found parse(const std::vector<unsigned char>& bytes, PatchManifest& manifest, std::string& problem,
            bool in_the_padding = false, uint64_t start = START) {
    const LoadedManifest loaded =
        in_the_padding ? parse_manifest_trailer(bytes.data(), bytes.size())
                       : parse_manifest_after_payload(bytes.data(), bytes.size(), start);
    manifest = loaded && *loaded ? **loaded : PatchManifest{};
    problem = loaded.status().message();
    return !loaded ? Found::damaged : *loaded ? Found::loaded : Found::none;
}

}  // namespace

// Wherever the payload ends, the manifest ends on a multiple of 8 bytes and reads back the same.
TEST(PatchManifest, ReadsBackWhatWasWritten) {
    PatchManifest signer_only;
    signer_only.describes_release = false;
    signer_only.signer = "CN=Test Signer";
    PatchManifest long_signer = SAMPLE;  // a publisher's whole address
    long_signer.signer = std::string(MANIFEST_SIGNER_LIMIT, 'S');
    for (const PatchManifest& written :
         {SAMPLE, drawing_on_untouched(), empty_manifest("x to y"), signer_only, long_signer}) {
        for (uint64_t start = START; start < START + MANIFEST_ALIGNMENT; ++start) {
            const std::vector<unsigned char> bytes = manifest_after_payload(written, start);
            EXPECT_EQ((start + bytes.size()) % MANIFEST_ALIGNMENT, 0u) << start;
            PatchManifest read;
            std::string problem;
            ASSERT_EQ(parse(bytes, read, problem, false, start), Found::loaded) << problem;
            EXPECT_EQ(read, written);
        }
    }
}

// The formats of before, in the padding, still read: each a body as its writer made it, under its
// magic.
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
        // The third: the body of the patches made before items kept only to be drawn on.
        {'3', manifest_body(SAMPLE, ManifestFormat::third), SAMPLE},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> trailer = wrap_manifest_body_in_padding(c.body);
        trailer[trailer.size() - MANIFEST_FOOTER_SIZE + 7] = static_cast<unsigned char>(c.version);
        PatchManifest read;
        std::string problem;
        ASSERT_EQ(parse(in_padding(trailer), read, problem, true), Found::loaded)
            << c.version << problem;
        EXPECT_EQ(read, c.expected) << c.version;
    }
}

TEST(PatchManifest, ZeroPaddingMeansNone) {
    PatchManifest read = SAMPLE;
    std::string problem;
    EXPECT_EQ(parse(std::vector<unsigned char>(4096, 0), read, problem, true), Found::none);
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
    const std::vector<unsigned char> bytes = after_payload(large);
    // Every download of the patch carries it.
    EXPECT_LT(bytes.size(), 150u * 1024);
    PatchManifest read;
    std::string problem;
    ASSERT_EQ(parse(bytes, read, problem), Found::loaded);
    EXPECT_EQ(read, large);
}

// A byte changed, bytes added or gone: in either place, refused with what is wrong.
TEST(PatchManifest, DamagedManifestsAreRefused) {
    // SAMPLE's manifest where four zero bytes lie between its stream and its footer: four more
    // than where the payload's end leaves none.
    size_t least = SIZE_MAX;
    for (uint64_t shift = 0; shift < MANIFEST_ALIGNMENT; ++shift)
        least = std::min(least, manifest_after_payload(SAMPLE, START + shift).size());
    uint64_t start = START;
    while (manifest_after_payload(SAMPLE, start).size() != least + 4) ++start;
    const std::vector<unsigned char> sound = manifest_after_payload(SAMPLE, start);
    const std::vector<unsigned char> sound_before =
        in_padding(wrap_manifest_body_in_padding(manifest_body(SAMPLE, ManifestFormat::third)));
    const size_t footer = sound.size() - MANIFEST_FOOTER_SIZE;
    const size_t footer_before = sound_before.size() - MANIFEST_FOOTER_SIZE;
    const size_t zeros = footer - 4;
    std::vector<unsigned char> appended = sound;
    appended.insert(appended.end(), 8, 0);
    std::vector<unsigned char> no_zeros = sound;
    no_zeros.erase(no_zeros.begin() + static_cast<std::ptrdiff_t>(zeros),
                   no_zeros.begin() + static_cast<std::ptrdiff_t>(footer));
    const std::vector<unsigned char> second_half(
        sound.begin() + static_cast<std::ptrdiff_t>(sound.size() / 2), sound.end());
    const std::vector<unsigned char> footer_cut(sound.begin(), sound.end() - 3);
    std::vector<unsigned char> old_magic_after = sound;
    old_magic_after[footer + 7] = '3';
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        size_t position;  // of a byte changed (SIZE_MAX: none)
        unsigned char value;
        const char* problem;
        bool in_the_padding = false;
        uint64_t shift = 0;  // of where the manifest begins
    };
    const Case cases[] = {
        {"a byte of the stream", sound, 5, 0x5a, "its checksum does not match"},
        {"the magic's version", sound, footer + 7, '9', "it is no manifest this program reads"},
        {"the stream size, past the bytes", sound, footer + 11, 0x7f, "it is cut short"},
        {"the body size, past the limit", sound, footer + 15, 0x7f, "a manifest may hold"},
        {"the body size, smaller", sound, footer + 12, 1, "it does not inflate to its stated size"},
        {"the checksum", sound, footer + 16, 0, "its checksum does not match"},
        {"a zero byte before the footer", sound, zeros, 1, "as mkpatch writes it"},
        {"the zero bytes gone", no_zeros, SIZE_MAX, 0, "as mkpatch writes it"},
        {"an end off the alignment", sound, SIZE_MAX, 0, "as mkpatch writes it", false, 1},
        {"the first half gone", second_half, SIZE_MAX, 0, "it is cut short"},
        {"the footer cut short", footer_cut, SIZE_MAX, 0,
         "bytes after the payload end in no footer"},
        {"bytes after the footer", appended, SIZE_MAX, 0, "8 bytes follow its footer"},
        {"a magic of before, after the payload", old_magic_after, SIZE_MAX, 0,
         "it is no manifest this program reads"},
        {"before: a byte of the stream", sound_before, footer_before - 5, 0x5a,
         "its checksum does not match", true},
        {"before: today's magic", sound_before, footer_before + 7, '4',
         "it is no manifest this program reads", true},
        {"before: the stream size, past the image", sound_before, footer_before + 11, 0x7f,
         "it is cut short", true},
        {"before: the body size, past the limit", sound_before, footer_before + 15, 0x7f,
         "a manifest may hold", true},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = c.bytes;
        if (c.position != SIZE_MAX)
            bytes[c.position] = bytes[c.position] == c.value ? c.value ^ 1 : c.value;
        PatchManifest read;
        std::string problem;
        EXPECT_EQ(parse(bytes, read, problem, c.in_the_padding, start + c.shift), Found::damaged)
            << c.what;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        EXPECT_EQ(read, PatchManifest{}) << c.what;
    }
}

TEST(PatchManifest, CraftedRecordsAreRefused) {
    const auto with_item = [](const std::string& path, const std::string& entry) {
        PatchManifest manifest = SAMPLE;
        manifest.items.push_back({path, entry, Fingerprint{1, 1}, Fingerprint{2, 2}});
        return after_payload(manifest);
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
        return after_payload(manifest);
    };
    PatchManifest no_release_with_items = SAMPLE;
    no_release_with_items.describes_release = false;
    // An item kept to be drawn on is a source, and only that.
    const auto drawing_on = [](void (*change)(PatchManifest&)) {
        PatchManifest manifest = drawing_on_untouched();
        change(manifest);
        return after_payload(manifest);
    };
    PatchManifest added_folder_outside = SAMPLE;
    added_folder_outside.added_folders.push_back("..\\startup");
    // An empty label, the flag of a release, an empty signer: the start of every body below.
    const std::vector<unsigned char> start = {0, 1, 0};
    const auto body = [&](std::vector<unsigned char> rest) {
        rest.insert(rest.begin(), start.begin(), start.end());
        return wrap_body(rest);
    };
    // One item of a file both added and removed (flags 6), or added and kept to be drawn on (12):
    // the path "a" (nothing shared with the one before, one byte), fingerprints' room.
    const auto one_item = [](unsigned char flags) {
        return std::vector<unsigned char>{1, flags, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    };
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
        {"a kept file out of the game", after_payload(kept_outside)},
        {"a label of two lines", after_payload(control_label)},
        {"a signer of two lines", after_payload(control_signer)},
        {"a signer past its limit", after_payload(signer_too_long)},
        {"neither a release nor a signer", after_payload(no_release_no_signer)},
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
        {"an added folder out of the game", after_payload(added_folder_outside)},
        {"records of a release in a manifest of none", after_payload(no_release_with_items)},
        {"an item count beyond the body", body({0xff, 0xff, 0xff, 0x7f})},
        {"an item both added and removed", body(one_item(6))},
        {"an item added and kept to be drawn on", body(one_item(12))},
        {"an item of unknown flags", body(one_item(16))},
        {"unknown flags of the manifest", wrap_body({0, 3, 0})},
        {"bytes after the records", body({0, 0, 0, 0, 0, 0, 0, 'x'})},
        {"records cut short", body({1})},
        {"a number past 32 bits", body({0xff, 0xff, 0xff, 0xff, 0x7f})},
        {"a path sharing more than the one before", body({1, 0, 3, 1, 'a'})},
        {"an item kept to be drawn on that nothing draws on",
         drawing_on([](PatchManifest& m) { m.deltas.sources.pop_back(); })},
        {"an item kept to be drawn on that the stream rebuilds",
         drawing_on([](PatchManifest& m) { m.deltas.targets[0].item = 5; })},
        {"an item kept to be drawn on that the patch removes",
         drawing_on([](PatchManifest& m) { m.items[5].new_release.reset(); })},
    };
    for (const Case& c : cases) {
        PatchManifest read;
        std::string problem;
        EXPECT_EQ(parse(c.trailer, read, problem), Found::damaged) << c.what;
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
