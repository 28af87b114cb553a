// Writes the release benchmark's two releases of a game as content trees, OUT/old and OUT/new, the
// same bytes on every run (fixed seeds, fixed sizes). Each release holds the folders
// lng.kwv.d/, menu_common.kwv.d/ and game_common.kwv.d/, which release_bench.sh packs into the
// archives of those names (and so every other "*.kwv.d" folder), and plain files beside them.
//
//   release_pair OUT              a synthetic game
//   release_pair --tree TREE OUT  a game made of the files under TREE (Debian's flare-game assets)
//   release_pair --renames OUT    a synthetic game whose new release renames its music and makes
//                                 1,000 tiny changes
//   release_pair --releases OUT   three releases of the renaming game, OUT/r1, OUT/r2 and OUT/r3
//
// The synthetic game: game_common holds about 1,500 files (126 MB) in nested folders, text (words
// of a fixed vocabulary in lines, settings and tables) and binary (records, media of random runs),
// from a few hundred bytes to a few MB; menu_common 40 top-level entries; game.exe (6 MiB, code,
// records, strings, resources) and readme.txt. The new release changes four entries deep in
// game_common's folders by a few bytes each, adds one there and removes one; changes one
// top-level entry of menu_common; rewrites 3 KiB of game.exe in place and inserts 4 KiB into it;
// appends to readme.txt.
//
// The game made of TREE: game_common holds the whole tree, menu_common the menu files as top-level
// entries, a few hundred of the tree's text files lie loose at their own paths, and
// data/campaign.kwv.d/ (one mod and the music, 66 MB) becomes a big archive beside them. The new
// release edits some dozens of text files a little, rewrites a few files, adds a few (some of them
// old files renamed or moved) and removes a few, in the archives and among the loose files.
//
// The renaming game: game_common holds 1,600 entries (text and records of 1 to 32 KiB, and 24
// media entries of up to 1 MiB, about 40 MB), menu_common 160 entries, 300 text files lie loose,
// and music/ holds five tracks of about 3 MB. The new release renames three of the tracks (the same
// bytes under new names in music/tracks/; with --keep-removed the old names stay in the game) and
// changes 1,000 items by a few bytes each: 700 entries of game_common, 100 of menu_common and 200
// loose files.
//
// The renaming game's three releases: r1 is its old release. r2 is its new one, which also adds
// 8 entries to game_common and 4 loose files (text and records) and removes 12 entries and 4 loose
// files. r3 changes 586 items of r2 by a few bytes more: 290 that r2 changed too (200 entries of
// game_common, 30 of menu_common, 60 loose files), as many that r2 left as they were, and 6 of
// those r2 added; it appends to readme.txt, adds 12 entries and 4 loose files more and puts back
// what r2 removed, as it was in r1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using Rng = std::mt19937_64;  // its output is the same everywhere; no library distribution is used
using Bytes = std::string;

uint64_t below(Rng& random, uint64_t n) { return random() % n; }

// A size in [2^lo_bits, 2^hi_bits): a power-of-two band, then a point in it (log-uniform).
size_t pick_size(Rng& random, unsigned lo_bits, unsigned hi_bits) {
    const unsigned band = lo_bits + static_cast<unsigned>(below(random, hi_bits - lo_bits));
    return (size_t{1} << band) + below(random, size_t{1} << band);
}

using bench::write_file;

// ----- Text: words of a fixed vocabulary, common ones more often than rare ones ------------------

const char* const WORDS[] = {
    "amber",   "anvil",  "arch",    "ash",     "banner", "barrel", "basalt",  "beacon", "blade",
    "bolt",    "bone",   "bridge",  "brook",   "cairn",  "candle", "canyon",  "castle", "cedar",
    "chain",   "chapel", "cinder",  "cliff",   "cloak",  "coal",   "copper",  "crag",   "crest",
    "crown",   "crypt",  "dagger",  "dawn",    "den",    "dune",   "dusk",    "ember",  "fang",
    "fen",     "fern",   "flint",   "forge",   "fort",   "frost",  "gale",    "garnet", "gate",
    "glade",   "glyph",  "gorge",   "grain",   "granite", "grove", "gulf",    "hall",   "harbor",
    "hearth",  "helm",   "hollow",  "horn",    "husk",   "iron",   "ivory",   "jade",   "keep",
    "kiln",    "knot",   "lance",   "lantern", "ledge",  "lichen", "lode",    "loom",   "marsh",
    "mead",    "mill",   "mire",    "moss",    "moor",   "oak",    "onyx",    "orchard", "pass",
    "peak",    "pine",   "plume",   "quarry",  "quartz", "raven",  "reed",    "ridge",  "rift",
    "river",   "root",   "rune",    "rust",    "sage",   "salt",   "sand",    "scale",  "shade",
    "shale",   "shard",  "shield",  "shore",   "silt",   "slate",  "smoke",   "spire",  "spring",
    "stone",   "storm",  "summit",  "thorn",   "tide",   "timber", "torch",   "tower",  "trail",
    "vale",    "vault",  "veil",    "vine",    "wall",   "ward",   "well",    "willow", "wind",
    "wolf",    "wood",   "yard",    "the",     "a",      "of",     "to",      "and",    "in",
    "with",    "from",   "guards",  "holds",   "opens",  "burns",  "carries", "finds",  "keeps",
    "north",   "south",  "east",    "west",    "old",    "new",    "dark",    "bright", "cold",
};
constexpr size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);

const char* word(Rng& random) {
    const uint64_t a = below(random, WORD_COUNT), b = below(random, WORD_COUNT);
    return WORDS[a * b / WORD_COUNT];  // skewed towards the front of the list
}

std::string number(Rng& random) {
    switch (below(random, 4)) {
        case 0: return std::to_string(below(random, 10));
        case 1: return std::to_string(below(random, 100));
        case 2: return std::to_string(below(random, 5000));
        default: return std::to_string(below(random, 100)) + "." + std::to_string(below(random, 100));
    }
}

std::string sentence(Rng& random) {
    std::string line;
    const uint64_t words = 5 + below(random, 12);
    for (uint64_t i = 0; i < words; ++i) {
        if (i) line += ' ';
        line += below(random, 12) == 0 ? number(random) : std::string(word(random));
    }
    line[0] = static_cast<char>(line[0] >= 'a' && line[0] <= 'z' ? line[0] - 'a' + 'A' : line[0]);
    return line + ".";
}

enum class TextKind { settings, dialogue, table, script };

// A text file of exactly `size` bytes, ending in a line break.
Bytes make_text(Rng& random, TextKind kind, size_t size) {
    Bytes text;
    const size_t columns = 3 + below(random, 5);
    uint64_t row = 0;
    while (text.size() < size) {
        switch (kind) {
            case TextKind::settings:
                if (below(random, 12) == 0) {
                    text += "\n[" + std::string(word(random)) + "_" + word(random) + "]\n";
                } else if (below(random, 20) == 0) {
                    text += "# " + sentence(random) + "\n";
                } else {
                    text += std::string(word(random)) + "_" + word(random) + "=";
                    text += below(random, 3) == 0 ? std::string(word(random)) : number(random);
                    if (below(random, 4) == 0) text += "," + number(random);
                    text += "\n";
                }
                break;
            case TextKind::dialogue:
                text += std::string(word(random)) + "_" + std::to_string(row++) + ": " +
                        sentence(random) + "\n";
                break;
            case TextKind::table:
                text += std::to_string(row++);
                for (size_t c = 0; c < columns; ++c)
                    text += "," + (c % 3 == 0 ? std::string(word(random)) : number(random));
                text += "\n";
                break;
            case TextKind::script:
                text += "function " + std::string(word(random)) + "_" + word(random) + "(unit, " +
                        word(random) + ")\n";
                text += "  local value = unit." + std::string(word(random)) + " * " + number(random) + "\n";
                text += "  if value > " + number(random) + " then\n    return \"" + word(random) + "\"\n  end\n";
                text += "  return " + number(random) + "\nend\n\n";
                break;
        }
    }
    text.resize(size);
    if (size) text.back() = '\n';
    return text;
}

// ----- Binary: records, media, code ----------------------------------------------------------------

void put32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}
void put16(Bytes& out, uint16_t value) {
    out += static_cast<char>(value);
    out += static_cast<char>(value >> 8);
}
void put_random(Rng& random, Bytes& out, size_t count) {
    for (size_t i = 0; i < count; i += 8) {
        const uint64_t value = random();
        for (size_t j = 0; j < 8 && i + j < count; ++j) out += static_cast<char>(value >> (8 * j));
    }
}

// Fixed-size records after a header: ids in order, a few types and flags, positions that wander,
// small values, a hash of random bytes; now and then a run of random bytes (an embedded blob).
Bytes make_records(Rng& random, size_t size) {
    static const uint16_t FLAGS[] = {0, 1, 2, 3, 0x10, 0x11, 0x80, 0x100};
    const uint32_t record = 24 + 8 * static_cast<uint32_t>(below(random, 6));
    Bytes out = "RCD1";
    put32(out, static_cast<uint32_t>(size / record));
    put32(out, record);
    put32(out, 3);
    int32_t x = static_cast<int32_t>(below(random, 4096)), y = static_cast<int32_t>(below(random, 4096));
    uint32_t id = static_cast<uint32_t>(below(random, 100000));
    while (out.size() < size) {
        if (below(random, 400) == 0) {
            put_random(random, out, 256 + below(random, 4096));
            continue;
        }
        const size_t start = out.size();
        put32(out, id++);
        put16(out, static_cast<uint16_t>(below(random, 12)));
        put16(out, FLAGS[below(random, 8)]);
        x += static_cast<int32_t>(below(random, 64)) - 32;
        y += static_cast<int32_t>(below(random, 64)) - 32;
        put32(out, static_cast<uint32_t>(x));
        put32(out, static_cast<uint32_t>(y));
        put32(out, static_cast<uint32_t>(below(random, 2) ? 0 : below(random, 256)));
        put_random(random, out, 4);
        while (out.size() - start < record) put16(out, static_cast<uint16_t>(below(random, 1000)));
    }
    out.resize(size);
    return out;
}

// Chunks of random bytes (compressed sound or pictures), each behind a small header; now and then
// silence (zeros) or a short repeated pattern.
Bytes make_media(Rng& random, size_t size) {
    static const char* const TAGS[] = {"DATA", "FRAM", "MIPS", "PAGE"};
    Bytes out = "MDA1";
    put32(out, static_cast<uint32_t>(size));
    while (out.size() < size) {
        const size_t length = 1024 + below(random, 15 * 1024);
        out += TAGS[below(random, 4)];
        put32(out, static_cast<uint32_t>(length));
        switch (below(random, 16)) {
            case 0: out.append(length, '\0'); break;
            case 1: {
                Bytes pattern;
                put_random(random, pattern, 2 + below(random, 14));
                for (size_t i = 0; i < length; i += pattern.size()) out += pattern;
                break;
            }
            default: put_random(random, out, length);
        }
    }
    out.resize(size);
    return out;
}

// Machine code of sorts: common opcodes far more often than rare ones, operands mostly small or
// addresses within the program.
Bytes make_code(Rng& random, size_t size) {
    static const uint8_t OPCODES[] = {0x8b, 0x89, 0xe8, 0x83, 0x8d, 0x85, 0x74, 0x75, 0xeb, 0x50,
                                      0x53, 0x55, 0x56, 0x57, 0x5d, 0x5e, 0x5f, 0xc3, 0x33, 0x3b,
                                      0x0f, 0x81, 0xc7, 0xff, 0x6a, 0x68, 0xa1, 0xb8, 0x39, 0x31};
    constexpr uint64_t count = sizeof(OPCODES);
    Bytes out;
    while (out.size() < size) {
        const uint8_t opcode = OPCODES[below(random, count) * below(random, count) / count];
        out += static_cast<char>(opcode);
        switch (opcode) {
            case 0xe8: case 0x68: case 0xa1: case 0xb8: case 0x81: case 0xc7:
                put32(out, 0x00401000u + static_cast<uint32_t>(below(random, 0x300000)));
                break;
            case 0x74: case 0x75: case 0xeb: case 0x6a:
                out += static_cast<char>(below(random, 128));
                break;
            case 0x8b: case 0x89: case 0x8d: case 0x83: case 0x85: case 0x33: case 0x3b: case 0x39:
            case 0x31: case 0x0f: case 0xff:
                out += static_cast<char>(0x40 + below(random, 0x40));
                if (below(random, 3) == 0) out += static_cast<char>(below(random, 64) * 4);
                break;
            default: break;
        }
    }
    out.resize(size);
    return out;
}

// A few bytes changed at `spots` places: digits stay digits, so that text stays text.
void touch(Rng& random, Bytes& bytes, int spots, bool text) {
    for (int spot = 0; spot < spots; ++spot) {
        size_t at = below(random, bytes.size());
        if (text) {
            for (size_t i = 0; i < bytes.size(); ++i, at = (at + 1) % bytes.size())
                if (bytes[at] >= '0' && bytes[at] <= '8') break;
            bytes[at] = static_cast<char>(bytes[at] >= '0' && bytes[at] <= '8' ? bytes[at] + 1 : '7');
        } else {
            const size_t length = 1 + below(random, 4);
            for (size_t i = 0; i < length && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<char>(bytes[at + i] ^ (1 + below(random, 255)));
        }
    }
}

// ----- The synthetic game -----------------------------------------------------------------------

constexpr uint64_t SEED = 20240611;
constexpr size_t GAME_FILES = 1500;
constexpr size_t MENU_FILES = 40;

enum class Kind { text, records, media };

struct Planned {
    std::string name;  // relative to the archive's folder
    Kind kind;
    TextKind text_kind;
    size_t size;
    uint64_t seed;
    size_t depth;  // folders above it
};

Bytes make_content(const Planned& file) {
    Rng random(file.seed);
    switch (file.kind) {
        case Kind::text: return make_text(random, file.text_kind, file.size);
        case Kind::records: return make_records(random, file.size);
        default: return make_media(random, file.size);
    }
}

// The folders of game_common: eight at the top, each with a few below, down to four levels.
std::vector<std::string> make_folders(Rng& random) {
    static const char* const TOP[] = {"data", "maps", "models", "scripts", "sound", "textures", "ui", "units"};
    std::vector<std::string> folders;
    std::vector<std::string> level;
    for (const char* top : TOP) level.push_back(top);
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (const auto& folder : level) {
            folders.push_back(folder);
            const uint64_t children = depth == 0 ? 3 + below(random, 3) : below(random, 5 - static_cast<uint64_t>(depth));
            std::set<std::string> names;
            for (uint64_t i = 0; i < children; ++i) {
                std::string name = word(random);
                if (names.insert(name).second) next.push_back(folder + "/" + name);
            }
        }
        level = std::move(next);
    }
    for (const auto& folder : level) folders.push_back(folder);
    return folders;
}

Planned plan_file(Rng& random, size_t index, const std::string& folder) {
    static const char* const TEXT_EXTENSIONS[] = {".cfg", ".txt", ".csv", ".lua"};
    static const char* const RECORD_EXTENSIONS[] = {".dat", ".mdl", ".anim", ".bin"};
    static const char* const MEDIA_EXTENSIONS[] = {".dds", ".ogg", ".png"};
    Planned file;
    const uint64_t roll = below(random, 100);
    if (index % 190 == 7) {  // a few files of a few MB
        file.kind = below(random, 2) ? Kind::media : Kind::records;
        file.size = (size_t{2} << 20) + below(random, size_t{2} << 20);
    } else if (roll < 57) {
        file.kind = Kind::text;
        file.size = pick_size(random, 8, 18);
    } else if (roll < 83) {
        file.kind = Kind::records;
        file.size = pick_size(random, 9, 19);
    } else {
        file.kind = Kind::media;
        file.size = pick_size(random, 10, 20);
    }
    file.text_kind = static_cast<TextKind>(below(random, 4));
    const char* extension = file.kind == Kind::text      ? TEXT_EXTENSIONS[static_cast<int>(file.text_kind)]
                            : file.kind == Kind::records ? RECORD_EXTENSIONS[below(random, 4)]
                                                         : MEDIA_EXTENSIONS[below(random, 3)];
    char serial[8];
    std::snprintf(serial, sizeof serial, "%04zu", index);
    file.name = folder + "/" + word(random) + "_" + word(random) + "_" + serial + extension;
    file.seed = SEED * 31 + index;
    file.depth = static_cast<size_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
    return file;
}

int make_synthetic(const fs::path& out) {
    Rng random(SEED);
    const fs::path old_game = out / "old", new_game = out / "new";
    size_t written = 0;
    auto both = [&](const fs::path& relative, const Bytes& old_bytes, const Bytes& new_bytes) {
        written += old_bytes.size();
        return write_file(old_game / relative, old_bytes) && write_file(new_game / relative, new_bytes);
    };
    bool ok = true;

    // lng.kwv: a few small files, the same in both releases.
    {
        Rng text(SEED + 1);
        const Bytes strings = make_text(text, TextKind::dialogue, 4000);
        const Bytes fonts = make_text(text, TextKind::settings, 600);
        const Bytes keys = make_text(text, TextKind::table, 2100);
        ok = ok && both("lng.kwv.d/english.txt", strings, strings) &&
             both("lng.kwv.d/fonts.cfg", fonts, fonts) && both("lng.kwv.d/keys.csv", keys, keys);
    }

    // game_common.kwv: the files, then the four deep ones the new release changes, the one it
    // removes and the one it adds.
    const std::vector<std::string> folders = make_folders(random);
    std::vector<Planned> files;
    for (size_t i = 0; i < GAME_FILES; ++i) files.push_back(plan_file(random, i, folders[below(random, folders.size())]));
    std::vector<size_t> changed;
    size_t removed = GAME_FILES;
    auto deep_first = [&](Kind kind, size_t min_size, size_t max_size) {
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].depth >= 3 && files[i].kind == kind && files[i].size >= min_size &&
                files[i].size <= max_size && std::find(changed.begin(), changed.end(), i) == changed.end() &&
                i != removed)
                return i;
        return files.size();
    };
    changed.push_back(deep_first(Kind::text, 20000, 200000));
    changed.push_back(deep_first(Kind::text, 0, 4000));
    changed.push_back(deep_first(Kind::records, 100000, 1 << 20));
    changed.push_back(deep_first(Kind::media, 500000, 8 << 20));
    removed = deep_first(Kind::records, 0, 50000);
    if (std::count(changed.begin(), changed.end(), files.size()) || removed == files.size()) {
        std::fprintf(stderr, "release_pair: the plan has no deep file to change\n");
        return 1;
    }
    for (size_t i = 0; i < files.size() && ok; ++i) {
        const Bytes content = make_content(files[i]);
        const fs::path relative = fs::path("game_common.kwv.d") / files[i].name;
        written += content.size();
        ok = write_file(old_game / relative, content);
        if (i == removed) continue;
        Bytes changed_content = content;
        if (std::find(changed.begin(), changed.end(), i) != changed.end()) {
            Rng edits(files[i].seed ^ 0x5eed);
            touch(edits, changed_content, 1 + static_cast<int>(below(edits, 3)), files[i].kind == Kind::text);
        }
        ok = ok && write_file(new_game / relative, changed_content);
    }
    {
        const std::string& beside = files[changed[0]].name;
        Rng text(SEED + 2);
        ok = ok && write_file(new_game / "game_common.kwv.d" / (beside.substr(0, beside.rfind('/')) + "/patch_notes_0001.txt"),
                              make_text(text, TextKind::settings, 1500));
    }

    // menu_common.kwv: top-level entries, layouts and pictures; the new release changes one layout.
    for (size_t i = 0; i < MENU_FILES && ok; ++i) {
        Rng menu(SEED * 7 + i);
        const bool layout = i % 3 == 0;
        const Bytes content = layout ? make_text(menu, TextKind::settings, pick_size(menu, 11, 14))
                                     : make_media(menu, pick_size(menu, 15, 18));
        char name[64];
        std::snprintf(name, sizeof name, "menu_%s_%02zu.%s", WORDS[i * 3 % WORD_COUNT], i, layout ? "txt" : "dds");
        Bytes new_content = content;
        if (i == 9) touch(menu, new_content, 2, true);
        ok = both(fs::path("menu_common.kwv.d") / name, content, new_content);
    }

    // game.exe: a header, code, records, strings and resources; the new release rewrites three
    // places of 1 KiB in the code and inserts 4 KiB of code.
    {
        Rng exe(SEED + 3);
        Bytes program = "MZ";
        put_random(exe, program, 62);
        program.append(448, '\0');
        program += make_code(exe, (size_t{7} << 19) - program.size());  // 3.5 MiB
        program += make_records(exe, size_t{1} << 20);
        program += make_text(exe, TextKind::dialogue, size_t{1} << 19);
        program += make_media(exe, size_t{1} << 20);
        Bytes updated = program;
        for (size_t place = 0; place < 3; ++place) {
            const Bytes code = make_code(exe, 1024);
            updated.replace((size_t{1} << 19) + place * 900000, code.size(), code);
        }
        updated.insert(2900000, make_code(exe, 4096));
        ok = ok && both("game.exe", program, updated);
    }

    // readme.txt: the new release appends its notes.
    {
        Rng text(SEED + 4);
        const Bytes readme = make_text(text, TextKind::dialogue, 8000);
        ok = ok && both("readme.txt", readme, readme + "\nVersion 1.1\n" + make_text(text, TextKind::dialogue, 500));
    }

    if (!ok) {
        std::fprintf(stderr, "release_pair: could not write into %s\n", out.c_str());
        return 1;
    }
    std::printf("release_pair: %zu files, %zu bytes in the old release\n", GAME_FILES + MENU_FILES + 5, written);
    return 0;
}

// ----- The renaming game -----------------------------------------------------------------------

constexpr uint64_t RENAMES_SEED = 20250302;

enum class Group { other, game_common, menu_common, loose, music };

// An item of the renaming game: where it lies in the first release (and in the later ones, where
// they rename it), its bytes and what it is.
struct Item {
    std::string name, renamed;
    Bytes content;
    bool text;
    Group group;
};

constexpr size_t GAME_COMMON_ENTRIES = 1600, MENU_COMMON_ENTRIES = 160, LOOSE_FILES = 300;

// game_common's entry `i`: text and records in a few folders, and media now and then.
Item game_common_entry(size_t i) {
    static const char* const FOLDERS[] = {"data", "maps", "scripts", "units", "ui/layouts", "ui/fonts"};
    Rng content(RENAMES_SEED * 31 + i);
    const bool media = i % 67 == 13;
    const bool text = !media && below(content, 3) != 0;
    Bytes bytes = media  ? make_media(content, pick_size(content, 18, 20))
                  : text ? make_text(content, static_cast<TextKind>(below(content, 4)), pick_size(content, 10, 15))
                         : make_records(content, pick_size(content, 10, 15));
    char name[96];
    std::snprintf(name, sizeof name, "game_common.kwv.d/%s/%s_%s_%04zu.%s", FOLDERS[i % 6], word(content),
                  word(content), i, media ? "dds" : text ? "txt" : "dat");
    return Item{name, {}, std::move(bytes), text, Group::game_common};
}

// Loose text file `i`: quests and dialogue.
Item loose_file(size_t i) {
    Rng content(RENAMES_SEED * 13 + i);
    char name[64];
    std::snprintf(name, sizeof name, "%s/%s_%03zu.txt", i % 2 ? "quests" : "dialogue", word(content), i);
    Bytes bytes = make_text(content, i % 2 ? TextKind::script : TextKind::dialogue, pick_size(content, 10, 14));
    return Item{name, {}, std::move(bytes), true, Group::loose};
}

// The renaming game's first release, in the order its items are made.
std::vector<Item> renaming_game() {
    std::vector<Item> items;
    {
        Rng text(RENAMES_SEED + 1);
        items.push_back(
            Item{"lng.kwv.d/english.txt", {}, make_text(text, TextKind::dialogue, 4000), true, Group::other});
    }
    for (size_t i = 0; i < GAME_COMMON_ENTRIES; ++i) items.push_back(game_common_entry(i));
    // menu_common: layouts and small pictures, top-level.
    for (size_t i = 0; i < MENU_COMMON_ENTRIES; ++i) {
        Rng content(RENAMES_SEED * 7 + i);
        const bool layout = i % 2 == 0;
        Bytes bytes = layout ? make_text(content, TextKind::settings, pick_size(content, 10, 13))
                             : make_media(content, pick_size(content, 12, 15));
        char name[64];
        std::snprintf(name, sizeof name, "menu_common.kwv.d/menu_%03zu.%s", i, layout ? "txt" : "dds");
        items.push_back(Item{name, {}, std::move(bytes), layout, Group::menu_common});
    }
    for (size_t i = 0; i < LOOSE_FILES; ++i) items.push_back(loose_file(i));
    // The music: five tracks; the later releases move three of them into music/tracks/ under new
    // names, the same bytes.
    for (size_t track = 0; track < 5; ++track) {
        Rng content(RENAMES_SEED * 17 + track);
        Bytes bytes = make_media(content, (size_t{3} << 20) - below(content, 1 << 18));
        char old_name[64], new_name[64];
        std::snprintf(old_name, sizeof old_name, "music/track%02zu.ogg", track + 1);
        std::snprintf(new_name, sizeof new_name, "music/tracks/%02zu_%s.ogg", track + 1, WORDS[track * 7]);
        items.push_back(Item{old_name, track < 3 ? new_name : "", std::move(bytes), false, Group::music});
    }
    {
        Rng text(RENAMES_SEED + 2);
        items.push_back(Item{"readme.txt", {}, make_text(text, TextKind::dialogue, 3000), true, Group::other});
    }
    return items;
}

// The indices of `items` in `group` for which `also` holds.
template <typename Also>
std::vector<size_t> members(const std::vector<Item>& items, Group group, Also also) {
    std::vector<size_t> found;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].group == group && also(i)) found.push_back(i);
    return found;
}
std::vector<size_t> members(const std::vector<Item>& items, Group group) {
    return members(items, group, [](size_t) { return true; });
}

// `count` of `among`, spread over the list, into `chosen`.
void choose(Rng& random, const std::vector<size_t>& among, size_t count, std::set<size_t>& chosen) {
    std::vector<bool> taken(among.size(), false);
    for (size_t made = 0; made < count;) {
        const size_t at = below(random, among.size());
        if (taken[at]) continue;
        taken[at] = true;
        chosen.insert(among[at]);
        ++made;
    }
}

// The items the second release changes: 700 entries of game_common, 100 of menu_common and 200
// loose files.
std::set<size_t> second_release_changes(const std::vector<Item>& items) {
    Rng random(RENAMES_SEED);
    std::set<size_t> changed;
    choose(random, members(items, Group::game_common), 700, changed);
    choose(random, members(items, Group::menu_common), 100, changed);
    choose(random, members(items, Group::loose), 200, changed);
    return changed;
}

// `bytes`, item `index`'s content, changed by a few bytes in the release whose edits start at `seed`.
Bytes touched(Bytes bytes, bool text, size_t index, uint64_t seed) {
    Rng edits(seed + index);
    touch(edits, bytes, 1 + static_cast<int>(below(edits, 3)), text);
    return bytes;
}

constexpr uint64_t SECOND_EDITS = RENAMES_SEED + 1000, THIRD_EDITS = RENAMES_SEED + 2000;

int make_renames(const fs::path& out) {
    const std::vector<Item> items = renaming_game();
    const std::set<size_t> changed = second_release_changes(items);
    size_t written = 0;
    bool ok = true;
    for (size_t i = 0; i < items.size() && ok; ++i) {
        const Item& item = items[i];
        written += item.content.size();
        ok = write_file(out / "old" / item.name, item.content) &&
             write_file(out / "new" / (item.renamed.empty() ? item.name : item.renamed),
                        changed.count(i) ? touched(item.content, item.text, i, SECOND_EDITS) : item.content);
    }
    if (!ok) {
        std::fprintf(stderr, "release_pair: could not write into %s\n", out.c_str());
        return 1;
    }
    std::printf("release_pair: %zu files, %zu bytes in the old release; %zu changed, 3 renamed\n", items.size(),
                written, changed.size());
    return 0;
}

// ----- The game made of a tree -------------------------------------------------------------------

// A file of a release: a file of the tree, or content of its own.
struct Source {
    fs::path from;
    Bytes content;
    bool own = false;
};
using Release = std::map<std::string, Source>;

Bytes content_of(const Source& source) { return source.own ? source.content : bench::read_file(source.from); }

bool starts_with(const std::string& name, const std::string& prefix) {
    return name.compare(0, prefix.size(), prefix) == 0;
}

using bench::is_text;

std::vector<std::string> split_lines(const Bytes& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

Bytes join(const std::vector<std::string>& lines) {
    Bytes text;
    for (const auto& line : lines) text += line;
    return text;
}

// A number of the line replaced by another, or if it has none, a word by another of the line.
std::string edit_line(Rng& random, std::string line) {
    std::vector<std::pair<size_t, size_t>> numbers, words;
    for (size_t i = 0; i < line.size();) {
        size_t j = i;
        if (line[i] >= '0' && line[i] <= '9') {
            while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
            numbers.emplace_back(i, j - i);
        } else if ((line[i] | 0x20) >= 'a' && (line[i] | 0x20) <= 'z') {
            while (j < line.size() && (line[j] | 0x20) >= 'a' && (line[j] | 0x20) <= 'z') ++j;
            if (j - i >= 3) words.emplace_back(i, j - i);
        } else {
            ++j;
        }
        i = j;
    }
    if (!numbers.empty()) {
        const auto [at, length] = numbers[below(random, numbers.size())];
        return line.replace(at, length, std::to_string(below(random, 2000)));
    }
    if (words.size() >= 2) {
        const auto [at, length] = words[below(random, words.size())];
        const auto [from, from_length] = words[below(random, words.size())];
        return line.replace(at, length, line.substr(from, from_length));
    }
    return line.insert(0, "# ");
}

// A little edited: one to three lines changed, copied with a change, or removed.
Bytes edit_text(Rng& random, const Bytes& text) {
    std::vector<std::string> lines = split_lines(text);
    const uint64_t edits = 1 + below(random, 3);
    for (uint64_t e = 0; e < edits && !lines.empty(); ++e) {
        const size_t at = below(random, lines.size());
        switch (below(random, 5)) {
            case 0: lines.insert(lines.begin() + static_cast<long>(at) + 1, edit_line(random, lines[at])); break;
            case 1:
                if (lines.size() > 8) {
                    lines.erase(lines.begin() + static_cast<long>(at));
                    break;
                }
                [[fallthrough]];
            default: lines[at] = edit_line(random, lines[at]);
        }
    }
    Bytes edited = join(lines);
    if (edited == text) edited += "# " + sentence(random) + "\n";
    return edited;
}

// Rewritten: the lines in another order, half of them edited.
Bytes rewrite_text(Rng& random, const Bytes& text) {
    std::vector<std::string> lines = split_lines(text);
    for (size_t i = lines.size(); i > 1; --i) std::swap(lines[i - 1], lines[below(random, i)]);
    for (auto& line : lines)
        if (below(random, 2)) line = edit_line(random, line);
    return join(lines);
}

// Exported again: the same kind of file, its bytes all new after the first 16.
Bytes rewrite_binary(Rng& random, const Bytes& bytes) {
    Bytes out = bytes.substr(0, 16);
    put_random(random, out, bytes.size() + below(random, bytes.size() / 8 + 1) - std::min<size_t>(16, bytes.size()));
    return out;
}

// A folder of a release: the names of its files below `prefix`, of the kind asked for.
std::vector<std::string> names_below(const Release& release, const std::string& prefix, bool text) {
    std::vector<std::string> names;
    for (const auto& [name, source] : release)
        if (starts_with(name, prefix) && is_text(name) == text) names.push_back(name);
    return names;
}

// Picks `count` names not picked before.
std::vector<std::string> pick(Rng& random, const std::vector<std::string>& names, size_t count,
                              std::set<std::string>& picked) {
    std::vector<std::string> chosen;
    for (size_t tries = 0; chosen.size() < count && tries < names.size() * 4; ++tries) {
        const std::string& name = names[below(random, names.size())];
        if (picked.insert(name).second) chosen.push_back(name);
    }
    return chosen;
}

constexpr uintmax_t MAX_REWRITTEN_BINARY = 256 << 10;

struct Changes {
    size_t edited, rewritten_text, rewritten_binary, moved, renamed, copied, created, removed;
};

// Changes the files of `release` below `prefix` as `changes` says.
void change(Rng& random, Release& release, const std::string& prefix, const Changes& changes) {
    std::set<std::string> picked;
    const std::vector<std::string> texts = names_below(release, prefix, true);
    const std::vector<std::string> binaries = names_below(release, prefix, false);
    auto own = [&](const std::string& name, Bytes content) {
        release[name] = Source{{}, std::move(content), true};
    };
    for (const auto& name : pick(random, texts, changes.edited, picked))
        own(name, edit_text(random, content_of(release[name])));
    for (const auto& name : pick(random, texts, changes.rewritten_text, picked))
        own(name, rewrite_text(random, content_of(release[name])));
    std::vector<std::string> small_binaries;  // a picture or a sound, not the biggest ones
    for (const auto& name : binaries)
        if (fs::file_size(release[name].from) <= MAX_REWRITTEN_BINARY) small_binaries.push_back(name);
    for (const auto& name : pick(random, small_binaries, changes.rewritten_binary, picked))
        own(name, rewrite_binary(random, content_of(release[name])));
    const auto slash = [](const std::string& name) { return name.rfind('/') + 1; };
    for (const auto& name : pick(random, texts, changes.moved, picked)) {  // into a folder "old" beside it
        release[name.substr(0, slash(name)) + "old/" + name.substr(slash(name))] = release[name];
        release.erase(name);
    }
    for (const auto& name : pick(random, binaries, changes.renamed, picked)) {  // "x.png" to "x_2.png"
        const size_t dot = name.rfind('.');
        release[name.substr(0, dot) + "_2" + name.substr(dot)] = release[name];
        release.erase(name);
    }
    for (const auto& name : pick(random, texts, changes.copied, picked)) {  // a copy, a little changed
        const size_t dot = name.rfind('.');
        own(name.substr(0, dot) + "_extra" + name.substr(dot), edit_text(random, content_of(release[name])));
    }
    for (size_t i = 0; i < changes.created; ++i) {  // lines of other files, edited
        const std::string& beside = texts[below(random, texts.size())];
        std::vector<std::string> lines;
        for (int part = 0; part < 3; ++part) {
            const auto other = release.find(texts[below(random, texts.size())]);
            if (other == release.end()) continue;  // moved away
            const std::vector<std::string> other_lines = split_lines(content_of(other->second));
            for (size_t k = 0; k < other_lines.size() && k < 40; ++k)
                lines.push_back(edit_line(random, other_lines[k]));
        }
        own(beside.substr(0, slash(beside)) + "added_" + std::to_string(i) + ".txt", join(lines) + "\n");
    }
    std::vector<std::string> all = texts;
    all.insert(all.end(), binaries.begin(), binaries.end());
    for (const auto& name : pick(random, all, changes.removed, picked)) release.erase(name);
}

bool write_release(const Release& release, const fs::path& root) {
    for (const auto& [name, source] : release) {
        const fs::path target = root / name;
        if (source.own) {
            if (!write_file(target, source.content)) return false;
        } else {
            std::error_code error;
            fs::create_directories(target.parent_path(), error);
            if (!fs::copy_file(source.from, target, error)) return false;
        }
    }
    return true;
}

// Two names of a release that differ only in case are one name to the game.
bool names_differ_in_case(const Release& release) {
    std::set<std::string> folded;
    for (const auto& [name, source] : release) {
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (!folded.insert(lower).second) {
            std::fprintf(stderr, "release_pair: two names differ only in case: %s\n", name.c_str());
            return true;
        }
    }
    return false;
}

int make_from_tree(const fs::path& tree, const fs::path& out) {
    if (!fs::is_directory(tree)) {
        std::fprintf(stderr, "release_pair: %s is not a folder\n", tree.c_str());
        return 1;
    }
    Release old_release;
    size_t loose = 0, menu = 0;
    for (const fs::path& path : bench::files_below(tree)) {
        const std::string name = path.lexically_relative(tree).generic_string();
        const std::string folder = name.substr(0, name.rfind('/') + 1);
        const std::string base = name.substr(name.rfind('/') + 1);
        const Source source{path, {}, false};
        old_release["game_common.kwv.d/" + name] = source;
        for (const char* part : {"/languages/", "/engine/", "/cutscenes/", "/books/", "/quests/", "/npcs/"})
            if (name.find(part) != std::string::npos) {
                old_release[name] = source;
                ++loose;
                break;
            }
        if (starts_with(name, "mods/empyrean_campaign/") || starts_with(name, "mods/fantasycore/music/"))
            old_release["data/campaign.kwv.d/" + name.substr(5)] = source;
        if (folder == "mods/fantasycore/menus/" || folder == "mods/default/images/menus/") {
            old_release["menu_common.kwv.d/" + base] = source;
            ++menu;
        }
        if (folder == "mods/default/menus/") {
            old_release["menu_common.kwv.d/default_" + base] = source;
            ++menu;
        }
        if (name == "mods/default/engine/languages.txt" || name == "mods/default/languages/engine.pot")
            old_release["lng.kwv.d/" + base] = source;
    }
    if (loose == 0 || menu == 0 || !old_release.count("lng.kwv.d/languages.txt")) {
        std::fprintf(stderr, "release_pair: %s is not the tree of flare-game's assets\n", tree.c_str());
        return 1;
    }

    Rng random(SEED + 100);
    Release new_release = old_release;
    //                                                    edit text bin move rename copy new remove
    change(random, new_release, "game_common.kwv.d/", Changes{30, 3, 2, 3, 2, 1, 2, 4});
    change(random, new_release, "mods/", Changes{12, 2, 0, 2, 0, 0, 1, 2});
    change(random, new_release, "data/campaign.kwv.d/", Changes{6, 0, 1, 0, 1, 0, 1, 1});
    change(random, new_release, "menu_common.kwv.d/", Changes{2, 0, 0, 0, 0, 0, 1, 0});
    new_release["readme.txt"] = old_release["readme.txt"] = Source{{}, "Flare, packed for the release benchmark.\n", true};
    new_release["readme.txt"].content += "Version 1.1: text and balance changes.\n";

    if (names_differ_in_case(old_release) || names_differ_in_case(new_release)) return 1;
    if (!write_release(old_release, out / "old") || !write_release(new_release, out / "new")) {
        std::fprintf(stderr, "release_pair: could not write into %s\n", out.c_str());
        return 1;
    }
    std::printf("release_pair: %zu files in the old release (%zu loose, %zu menu entries), %zu in the new one\n",
                old_release.size(), loose, menu, new_release.size());
    return 0;
}

// ----- Three releases of the renaming game -------------------------------------------------------

int make_releases(const fs::path& out) {
    std::vector<Item> items = renaming_game();
    const std::set<size_t> second = second_release_changes(items);
    // Added: 8 entries of game_common and 4 loose files by the second release, then 12 and 4 more
    // by the third (text and records, none of them media).
    const size_t first_added = items.size();
    for (size_t i = 0; i < 8; ++i) items.push_back(game_common_entry(GAME_COMMON_ENTRIES + i));
    for (size_t i = 0; i < 4; ++i) items.push_back(loose_file(LOOSE_FILES + i));
    const size_t third_added = items.size();
    for (size_t i = 8; i < 20; ++i) items.push_back(game_common_entry(GAME_COMMON_ENTRIES + i));
    for (size_t i = 4; i < 8; ++i) items.push_back(loose_file(LOOSE_FILES + i));
    const auto in_second = [&](size_t i) { return second.count(i) != 0; };
    const auto added = [&](size_t i) { return i >= first_added && i < third_added; };
    const auto untouched = [&](size_t i) { return i < first_added && !second.count(i); };

    Rng random(RENAMES_SEED + 3);
    std::set<size_t> removed;  // by the second release, back in the third as they were
    choose(random, members(items, Group::game_common, untouched), 12, removed);
    choose(random, members(items, Group::loose, untouched), 4, removed);
    const auto left_alone = [&](size_t i) { return untouched(i) && !removed.count(i); };
    std::set<size_t> third;  // changed by the third release
    for (const auto& [group, again, first_time] : {std::tuple{Group::game_common, 200, 200},
                                                   std::tuple{Group::menu_common, 30, 30},
                                                   std::tuple{Group::loose, 60, 60}}) {
        choose(random, members(items, group, in_second), again, third);
        choose(random, members(items, group, left_alone), first_time, third);
    }
    choose(random, members(items, Group::game_common, added), 4, third);
    choose(random, members(items, Group::loose, added), 2, third);

    Release releases[3];
    const auto own = [](Bytes content) { return Source{{}, std::move(content), true}; };
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const std::string& later = item.renamed.empty() ? item.name : item.renamed;
        if (i < first_added) releases[0][item.name] = own(item.content);
        const Bytes second_bytes = second.count(i) ? touched(item.content, item.text, i, SECOND_EDITS) : item.content;
        if (i >= third_added) {
            releases[2][later] = own(item.content);
            continue;
        }
        if (!removed.count(i)) releases[1][later] = own(second_bytes);
        releases[2][later] = own(third.count(i) ? touched(second_bytes, item.text, i, THIRD_EDITS) : second_bytes);
    }
    releases[2]["readme.txt"].content += "Version 1.2: balance changes.\n";

    for (int r = 0; r < 3; ++r)
        if (!write_release(releases[r], out / ("r" + std::to_string(r + 1)))) {
            std::fprintf(stderr, "release_pair: could not write into %s\n", out.c_str());
            return 1;
        }
    std::printf("release_pair: %zu files in r1; r2 changes %zu, adds %zu, removes %zu and renames 3; r3 changes %zu "
                "(%zu of them changed in r2, %zu added there) and the readme, adds %zu and puts back the %zu "
                "removed\n",
                first_added, second.size(), third_added - first_added, removed.size(), third.size(),
                static_cast<size_t>(std::count_if(third.begin(), third.end(), in_second)),
                static_cast<size_t>(std::count_if(third.begin(), third.end(), added)), items.size() - third_added,
                removed.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool from_tree = argc == 4 && std::strcmp(argv[1], "--tree") == 0;
    const bool renames = argc == 3 && std::strcmp(argv[1], "--renames") == 0;
    const bool releases = argc == 3 && std::strcmp(argv[1], "--releases") == 0;
    if (argc != 2 && !from_tree && !renames && !releases) {
        std::fprintf(stderr, "usage: release_pair OUT\n       release_pair --tree TREE OUT\n"
                             "       release_pair --renames OUT\n       release_pair --releases OUT\n");
        return 2;
    }
    const fs::path out = argv[argc - 1];
    for (const char* release : {"old", "new", "r1", "r2", "r3"})
        if (fs::exists(out / release)) {
            std::fprintf(stderr, "release_pair: %s already holds a release\n", out.c_str());
            return 1;
        }
    if (renames) return make_renames(out);
    if (releases) return make_releases(out);
    return from_tree ? make_from_tree(argv[2], out) : make_synthetic(out);
}
