// Writes the seed corpora of the fuzz targets: seed_corpus CORPUS_FOLDER
//
// Archives come from the builder itself (sample trees packed with the switch sets the tools and the
// patch run use) and, for what the builder never writes (disk-file entries, unsafe and duplicate
// names, unknown kinds), from hand-made records. Each target gets them in its own input form:
//   unpack_fuzz/           the archive as it is
//   file_table_fuzz/       the archive, a script, the script's length (see file_table_fuzz.cpp)
//   pack_roundtrip_fuzz/   the sample trees and switch sets as tree descriptions
//   patch_program_fuzz/    manifests: a release's (whole archive, added items, signer), one that
//                          names only its signer, a first-format one, one cut short; whole patch
//                          programs with the manifest in each place, signed or not, damaged;
//                          programs and signatures signed by a real signing tool come from
//                          signed_seeds.sh
// Inputs kept from findings are named finding-* and are not touched.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/archive_bytes.h"
#include "archive/pack.h"
#include "patchfile/patch_layout.h"
#include "patchfile/patch_manifest.h"
#include "tree_description.h"

namespace fs = std::filesystem;

namespace {

std::string gzip_text(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Two small trees in the shape of the game's archives; the second holds the edge cases of the
// builder's rules (empty file, sizes at block multiples, a gzip input, binary bytes).
std::vector<TreeFile> game_tree() {
    return {{"", "lng.txt", false, "english\n"},
            {"maps/", "start.map", false, "tile 1 grass\ntile 2 grass\ntile 3 water\n"},
            {"maps/Campaign/", "act2.txt", false, "act two\n"},
            {"Editor/", "Layout.txt", false, "menu layout v1\n"},
            {"Editor/", "button.txt", false, "button sprite v1\n"}};
}

std::vector<TreeFile> edge_tree() {
    std::string binary;
    for (int i = 0; i < 150; ++i) binary += static_cast<char>(i * 37);
    return {{"", "empty.txt", false, ""},
            {"", "b64.bin", false, std::string(64, 'x')},
            {"", "b100.bin", false, binary.substr(0, 100)},
            {"maps/", "units.gz", true, "unit stats v2\nunit stats v2\n"},
            {"maps/", "A.bin", false, binary},
            {"Editor/", "seven.txt", false, "1234567"}};
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The archive the builder makes of `files` with `switches` (the tree's folder given with "/").
std::string packed(const fs::path& scratch, const std::vector<TreeFile>& files,
                   std::vector<std::string> switches) {
    fs::remove_all(scratch);
    for (const TreeFile& file : files) {
        fs::create_directories(scratch / "tree" / file.folder);
        write(scratch / "tree" / file.folder / file.name,
              file.gzip ? gzip_text(file.content) : file.content);
    }
    std::vector<std::string> arguments = {"kwvpack", "-q"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    arguments.push_back((scratch / "a.kwv").string());
    arguments.push_back((scratch / "tree").string() + "/");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    pack_reset_options();
    if (pack_run(static_cast<int>(argv.size()), argv.data()) != 0) std::exit(1);
    return read(scratch / "a.kwv");
}

// Archives the builder never writes.
std::vector<std::pair<std::string, std::string>> hand_made_archives() {
    std::vector<std::pair<std::string, std::string>> made;
    ArchiveBytes disk;  // "d" and "g" name files beside the file table target's archive
    disk.add_disk_file("d");
    disk.add_disk_file("g");
    disk.add_disk_file("missing");
    disk.add_stored("stored.txt", "stored content\n");
    disk.add_blocks("blocks.txt", std::string(40, 'b') + "end\n", 16);
    made.emplace_back("disk-files", disk.build());

    ArchiveBytes names;  // names that collide in case, leave the folder, or name a device
    names.add_stored("Readme.TXT", "first\n");
    names.add_stored("readme.txt", "second, dropped\n");
    names.add_stored("..\\escape.txt", "outside\n");
    names.add_stored("sub/con.txt", "device\n");
    names.add_blocks("sub\\deep\\ok.txt", "inside\n", 4);
    made.emplace_back("names", names.build());

    ArchiveBytes kinds;  // an unknown kind, and an empty block entry with no block at all
    kinds.add_blocks("exact.bin", std::string(32, 'e'), 16);
    kinds.records.push_back({kinds.add_name("unknown.bin"), 5, 0, 10, 0});
    kinds.add_blocks("empty.bin", "", 16);
    made.emplace_back("kinds", kinds.build());
    return made;
}

std::string bytes(std::initializer_list<int> values) {
    std::string made;
    for (int value : values) made += static_cast<char>(value);
    return made;
}

// Scripts for the file table target: none (every entry read once, base 0), and two that mount a
// second time, pick a base offset and open, seek and read at will.
const std::vector<std::pair<std::string, std::string>>& scripts() {
    static const std::vector<std::pair<std::string, std::string>> made = {
        {"plain", ""},
        // Base 3, a second mount under a prefix, reversed order, 4096-byte pieces; then: seek
        // entry 0 to 100, read 100 bytes, read entry 1 again a byte at a time, read entry 0
        // through a stream and seek it from the end, close and open entry 0, size of entry 1.
        {"prefix", bytes({0x25, 1, 5, 4, 0, 4, 0, 2, 0, 3, 7, 1, 0, 6, 0, 1, 2, 1, 0, 0, 0, 5, 1})},
        // Base 512, a second mount with no prefix that replaces every entry, byte-sized pieces;
        // then: open entry 2, read 4097 bytes, seek one byte back, read two.
        {"replace", bytes({0x3e, 0, 0, 0, 2, 3, 2, 6, 4, 2, 2, 1, 2, 2, 1})}};
    return made;
}

}  // namespace

// The patch program fuzz target's inputs: a mode byte, then what that mode reads.
std::string with_mode(char mode, const std::vector<unsigned char>& bytes) {
    return mode + std::string(bytes.begin(), bytes.end());
}

void write_manifest_seeds(const fs::path& folder) {
    PatchManifest release;
    release.label = "old to new";
    release.signer = "CN=Test Signer, O=Kellmarsh Test";
    release.items = {{"version.txt", "", Fingerprint{3, 1}, Fingerprint{3, 2}},
                     {"maps\\act2.txt", "", std::nullopt, Fingerprint{7, 3}},
                     {"menu_common.kwv", "layout.txt", Fingerprint{7, 4}, Fingerprint{7, 5}},
                     {"menu_common.kwv", "ui\\old.txt", Fingerprint{2, 6}, std::nullopt}};
    release.added_folders = {"saves"};
    release.kept_removals = {"readme.txt"};
    release.kept_folders = {"music"};
    // The stream rebuilds the two items with new content, one from old content, one whole.
    release.deltas = {40, {0, 2, 3}, {{0, 12, {0, 1}}, {1, 14, {}}, {2, 9, {1}}}};
    PatchManifest signer_only;
    signer_only.describes_release = false;
    signer_only.signer = release.signer;
    // Today's body, and the third format's, which patches made before carry in the padding and
    // after the payload.
    PatchManifest drawing = release;
    drawing.items.push_back({"menu_common.kwv", "intro.txt", Fingerprint{5, 7}, Fingerprint{5, 7}});
    drawing.items.back().source_only = true;
    drawing.deltas.sources.push_back(4);
    const std::vector<unsigned char> body = manifest_body(drawing);
    const std::vector<unsigned char> third_body = manifest_body(release, ManifestFormat::third);
    const std::vector<unsigned char> trailer = wrap_manifest_body_in_padding(third_body);
    write(folder / "trailer-release", with_mode(1, trailer));
    write(folder / "trailer-signer-only",
          with_mode(1, wrap_manifest_body_in_padding(
                           manifest_body(signer_only, ManifestFormat::third))));
    // The first format: label "a", a replaced file "b", a kept file "c".
    const std::vector<unsigned char> first_body = {1,   0, 0, 0, 'a', 1, 0, 0, 0, 0, 1, 0,  0, 0,
                                                   'b', 4, 0, 0, 0,   5, 0, 0, 0, 6, 0, 0,  0, 7,
                                                   0,   0, 0, 1, 0,   0, 0, 1, 0, 0, 0, 'c'};
    std::vector<unsigned char> first = wrap_manifest_body_in_padding(first_body);
    first[first.size() - MANIFEST_FOOTER_SIZE + 7] = '1';
    write(folder / "trailer-first-format", with_mode(1, first));
    write(folder / "body-first-format", with_mode(4, first_body));
    // A program cut short in its manifest: the stream's first half gone.
    const size_t stream = trailer.size() - MANIFEST_FOOTER_SIZE;
    write(folder / "trailer-cut-short",
          with_mode(1, std::vector<unsigned char>(trailer.begin() + static_cast<long>(stream / 2),
                                                  trailer.end())));
    // The body itself, for the records.
    write(folder / "body-release", with_mode(0, body));
    write(folder / "body-third-format-after", with_mode(6, third_body));
    // Whole patch programs (mode 5: choices, a count, the body): the manifest after the payload,
    // signed or not, in the padding as a patch made before, in both places, cut short, with bytes
    // added, none at all under a signature; payload entries of 1 and 3 bytes move its start.
    const struct {
        const char* name;
        unsigned char choices, count;
    } patches[] = {{"patch-after-payload", 0, 0},    {"patch-signed", 1 | 0x40, 0},
                   {"patch-made-before", 2, 0},      {"patch-made-before-signed", 3, 0},
                   {"patch-both-places", 6, 0},      {"patch-cut-short", 16 | 0xC0, 25},
                   {"patch-bytes-added", 32 | 1, 4}, {"patch-none-signed", 8 | 1 | 0x40, 0}};
    for (const auto& patch : patches) {
        std::vector<unsigned char> input = {patch.choices, patch.count};
        const std::vector<unsigned char>& in_place = (patch.choices & 2) != 0 ? third_body : body;
        input.insert(input.end(), in_place.begin(), in_place.end());
        write(folder / patch.name, with_mode(5, input));
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path scratch = fs::temp_directory_path() / "kwv-seed-corpus";
    for (const char* target :
         {"unpack_fuzz", "file_table_fuzz", "pack_roundtrip_fuzz", "patch_program_fuzz"})
        fs::create_directories(corpus / target);
    write_manifest_seeds(corpus / "patch_program_fuzz");

    struct Build {
        const char* name;
        std::vector<TreeFile> files;
        std::vector<std::string> switches;
        size_t level_index, block_index;  // the same switches for the round-trip target
    };
    const std::vector<Build> builds = {
        {"game-default", game_tree(), {}, 0, 0},
        {"game-plain", game_tree(), {"-n"}, 0, 0},  // as the patch run packs
        {"game-stored", game_tree(), {"-m0"}, 1, 0},
        {"game-flat", game_tree(), {"-f", "-b0"}, 0, 1},
        {"edge-default", edge_tree(), {}, 0, 0},
        {"edge-plain-b7", edge_tree(), {"-n", "-b7"}, 0, 3},
        {"edge-b64-m1", edge_tree(), {"-b64", "-m1"}, 2, 4},
        {"edge-b100-m6", edge_tree(), {"-b100", "-m6", "-s"}, 5, 5},
    };
    std::vector<std::pair<std::string, std::string>> archives = hand_made_archives();
    for (const Build& build : builds) {
        archives.emplace_back(std::string("builder-") + build.name,
                              packed(scratch, build.files, build.switches));

        TreeDescription tree;
        tree.files = build.files;
        for (const std::string& s : build.switches) {
            tree.switches.plain_input |= s == "-n";
            tree.switches.flatten |= s == "-f";
            tree.switches.recurse &= s != "-s";
        }
        write(corpus / "pack_roundtrip_fuzz" / build.name,
              encode_tree_description(tree, build.level_index, build.block_index));
        tree.switches.name_files = true;
        tree.switches.backslash = true;
        tree.switches.cut_gzip = true;
        write(corpus / "pack_roundtrip_fuzz" / (std::string(build.name) + "-named"),
              encode_tree_description(tree, build.level_index, build.block_index));
    }
    fs::remove_all(scratch);

    for (const auto& [name, bytes] : archives) {
        write(corpus / "unpack_fuzz" / (name + ".kwv"), bytes);
        for (const auto& [script_name, script] : scripts())
            write(corpus / "file_table_fuzz" / (name + "-" + script_name),
                  bytes + script + static_cast<char>(script.size()));
    }
    return 0;
}
