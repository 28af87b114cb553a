// The round-trip target's input: the builder's switches and a small tree of files, read front to
// back so that a mutation changes one thing at a time. Bytes past the end read as 0.
//
//   byte 0      switch bits: 0x01 -n, 0x02 -s, 0x04 -f, 0x08 name each file instead of the root
//               folder, 0x10 "\" instead of "/" in the given paths, 0x20 cut the first gzip input
//               that is read inflated short (the pack must then fail)
//   byte 1      level: one of LEVEL_SWITCHES
//   byte 2      block size: one of BLOCK_SWITCHES
//   then files, until the input ends:
//     byte      bits 0-1: folder (one of FOLDERS), bit 2: stored gzip-compressed
//     byte      name length (1 to 16 after % 16 + 1), then that many bytes, each mapped into
//               NAME_ALPHABET
//     byte      content size: below 192, that many bytes follow (at most what is left); from 192
//               on, (size - 191) KiB plus a signed adjustment byte, made of the next 8 bytes
//               repeated, so that sizes around whole blocks need no large input
//
// Every file is cut to what leaves at most MAX_BLOCKS blocks in all: a tiny block size over a large
// file would make an input that runs for milliseconds without reaching anything new.
//
// A file whose name is "." or "..", or matches (without regard to ASCII case) a file or folder
// already in its folder, is left out, as no Windows folder could hold both; so is one whose name
// Windows keeps for a device ("nul", "con.x"), which the builder refuses, and files past MAX_FILES.
// Content that would begin with the gzip magic by chance gets another second byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vfs/vfs.h"

enum class InputMode { plain, pass_through, gzip };

struct LevelSwitch {
    const char* argument;  // null: no switch
    int level;             // what the builder makes of it
};
inline constexpr LevelSwitch LEVEL_SWITCHES[] = {
    {nullptr, 9}, {"-m0", 0}, {"-m1", 1},  {"-m2", 2},  {"-m5", 5}, {"-m6", 6},
    {"-m7", 7},   {"-m9", 9}, {"-m15", 9}, {"-m-3", 0}, {"-m", 0},  {"-m 4", 4}};

struct BlockSwitch {
    const char* argument;
    int block_size;
};
inline constexpr BlockSwitch BLOCK_SWITCHES[] = {
    {nullptr, 16384}, {"-b0", 0},           {"-b1", 1},           {"-b7", 7},
    {"-b64", 64},     {"-b100", 100},       {"-b4096", 4096},     {"-b-1", 0},
    {"-b", 0},        {"-b262144", 262144}, {"-b262145", 262145}, {"-b16x", 16}};

// Folders of the tree, "/"-separated, each ending in "/"; "" is the root.
inline constexpr const char* FOLDERS[] = {"", "maps/", "maps/Campaign/", "Editor/"};
// ASCII only: names beyond it are text in the code page, which the file system may spell otherwise.
inline constexpr char NAME_ALPHABET[] = "abceglimnoprstuvxyzABCELM0124567._- ~";
inline constexpr size_t MAX_FILES = 8;
inline constexpr size_t MAX_BLOCKS = 32;
inline constexpr size_t LITERAL_SIZE_LIMIT = 192;

struct PackSwitches {
    bool plain_input = false, recurse = true, flatten = false;
    bool name_files = false, backslash = false, cut_gzip = false;
    const LevelSwitch* level_switch = &LEVEL_SWITCHES[0];
    const BlockSwitch* block_switch = &BLOCK_SWITCHES[0];
    int level = 9;
    int block_size = 16384;

    // The builder's switch arguments, the program name first.
    std::vector<std::string> arguments() const {
        std::vector<std::string> made = {"kwvpack", "-q"};
        if (plain_input) made.push_back("-n");
        if (!recurse) made.push_back("-s");
        if (flatten) made.push_back("-f");
        if (level_switch->argument != nullptr) made.push_back(level_switch->argument);
        if (block_switch->argument != nullptr) made.push_back(block_switch->argument);
        return made;
    }
};

struct TreeFile {
    std::string folder;  // one of FOLDERS
    std::string name;
    bool gzip = false;
    std::string content;  // before gzip compression
};

struct TreeDescription {
    PackSwitches switches;
    std::vector<TreeFile> files;
};

inline std::string ascii_lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

inline TreeDescription parse_tree_description(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    TreeDescription tree;
    PackSwitches& s = tree.switches;
    const uint8_t bits = next();
    s.plain_input = bits & 0x01;
    s.recurse = !(bits & 0x02);
    s.flatten = bits & 0x04;
    s.name_files = bits & 0x08;
    s.backslash = bits & 0x10;
    s.cut_gzip = bits & 0x20;
    s.level_switch = &LEVEL_SWITCHES[next() % std::size(LEVEL_SWITCHES)];
    s.block_switch = &BLOCK_SWITCHES[next() % std::size(BLOCK_SWITCHES)];
    s.level = s.level_switch->level;
    s.block_size = s.block_switch->block_size;

    size_t blocks = 0;
    while (at < size && tree.files.size() < MAX_FILES) {
        const uint8_t where = next();
        TreeFile file;
        file.folder = FOLDERS[where & 0x03];
        file.gzip = where & 0x04;
        for (int length = next() % 16 + 1; length > 0; --length)
            file.name += NAME_ALPHABET[next() % (sizeof NAME_ALPHABET - 1)];
        const size_t code = next();
        if (code < LITERAL_SIZE_LIMIT) {
            const size_t length = std::min(code, size - std::min(at, size));
            file.content.assign(reinterpret_cast<const char*>(data) + at, length);
            at += length;
        } else {
            const int adjustment = static_cast<int8_t>(next());
            const size_t length = (code - LITERAL_SIZE_LIMIT + 1) * 1024 + adjustment;
            for (int i = 0; i < 8; ++i) file.content += static_cast<char>(next());
            while (file.content.size() < length) file.content += file.content;
            file.content.resize(length);
        }
        if (s.block_size > 0 && s.level != 0) {
            const size_t room = (MAX_BLOCKS - std::min(blocks, MAX_BLOCKS)) * s.block_size;
            if (file.content.size() > room) file.content.resize(room);
        }
        if (file.content.size() >= 2 && static_cast<uint8_t>(file.content[0]) == 0x1F &&
            static_cast<uint8_t>(file.content[1]) == 0x8B)
            file.content[1] = 0;

        // A name already in the folder, as a file or as a subfolder, in any letter case.
        const std::string key = ascii_lowered(file.folder + file.name);
        bool taken =
            file.name == "." || file.name == ".." || !vfs_entry_name_is_safe(file.name.c_str());
        for (const TreeFile& other : tree.files)
            taken = taken || ascii_lowered(other.folder + other.name) == key;
        for (const char* folder : FOLDERS) taken = taken || ascii_lowered(folder) == key + "/";
        if (taken) continue;
        if (s.block_size > 0) blocks += (file.content.size() + s.block_size - 1) / s.block_size;
        tree.files.push_back(std::move(file));
    }
    return tree;
}

// The input that parse_tree_description reads back as `tree` (for making seeds).
inline std::string encode_tree_description(const TreeDescription& tree, size_t level_index,
                                           size_t block_index) {
    const PackSwitches& s = tree.switches;
    std::string out;
    out += static_cast<char>((s.plain_input ? 0x01 : 0) | (s.recurse ? 0 : 0x02) |
                             (s.flatten ? 0x04 : 0) | (s.name_files ? 0x08 : 0) |
                             (s.backslash ? 0x10 : 0) | (s.cut_gzip ? 0x20 : 0));
    out += static_cast<char>(level_index);
    out += static_cast<char>(block_index);
    for (const TreeFile& file : tree.files) {
        size_t folder = 0;
        while (file.folder != FOLDERS[folder]) ++folder;
        out += static_cast<char>(folder | (file.gzip ? 0x04 : 0));
        out += static_cast<char>(file.name.size() - 1);
        for (char c : file.name) {
            size_t index = 0;
            while (NAME_ALPHABET[index] != c)
                if (NAME_ALPHABET[++index] == '\0') std::abort();  // not a name the input can hold
            out += static_cast<char>(index);
        }
        if (file.content.size() >= LITERAL_SIZE_LIMIT) std::abort();  // seeds hold small files
        out += static_cast<char>(file.content.size());
        out += file.content;
    }
    return out;
}
