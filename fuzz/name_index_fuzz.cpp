// libFuzzer target: the name index against the plain probe. The bytes are a program of mounts
// (archives built in memory from names of a small alphabet, so that names and home slots collide,
// under prefixes in mixed case, with either replace flag, up to a full table), restarts of the
// table and lookups; every lookup must give the slot the probe from the home slot gives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "name_probe.h"
#include "vfs/vfs.h"

namespace fs = std::filesystem;

namespace {

// Lookups checked per input: the probe visits 4096 slots for each.
constexpr size_t MAX_CHECKS = 1500;

const char* const PREFIXES[] = {"", "", "d\\", "D\\", "d\\X", "Data\\", "dA", "\xC4\\"};
const char ALPHABET[] = "aB\\\xC4\xE4";
// Names whose home slot is 4095 (their probe chains wrap to slot 0), and one at 2128.
const char* const KNOWN_NAMES[] = {"xw.txt", "cid.txt", "abc"};

class Program {
  public:
    Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

    std::string name() {
        const uint8_t length = next() % 5;
        if (length == 4) return KNOWN_NAMES[next() % std::size(KNOWN_NAMES)];
        std::string text;
        for (uint8_t i = 0; i < length; ++i) text += ALPHABET[next() % (sizeof ALPHABET - 1)];
        return text;
    }
    std::string prefix() {
        const uint8_t choice = next();
        if (choice < 224) return PREFIXES[choice % std::size(PREFIXES)];
        return name();
    }
    // The same text with ASCII letters in the case the program says.
    std::string recased(std::string text) {
        const uint8_t pattern = next();
        for (size_t i = 0; i < text.size(); ++i)
            if ((pattern >> (i % 8)) & 1)
                text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        return text;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const std::string& archive_path() {
    static const std::string path =
        ((access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path()) /
         ("kwv-name-index-fuzz-" + std::to_string(::getpid()) + ".kwv"))
            .string();
    return path;
}

size_t g_checks = 0;
// The probe's answers since the table last changed, by lower-cased query: it answers a query in
// any letter case alike, and the programs repeat their queries.
std::map<std::string, int> g_probed;

int probed_slot(const std::string& query) {
    std::string lowered = query;
    for (char& c : lowered) c = os::ascii_lower(c);
    const auto [known, added] = g_probed.try_emplace(std::move(lowered), 0);
    if (added) known->second = probe_name_table(query.c_str());
    return known->second;
}

void check(const std::string& query) {
    if (g_checks++ >= MAX_CHECKS) return;
    const int indexed = vfs_find(query.c_str());
    const int probed = probed_slot(query);
    if (indexed != probed) {
        std::fprintf(stderr, "lookup of \"%s\": index slot %d, probe slot %d\n", query.c_str(),
                     indexed, probed);
        std::abort();
    }
}

void mount(const ArchiveBytes& archive, const std::string& prefix, int replace) {
    {
        std::ofstream out(archive_path(), std::ios::binary | std::ios::trunc);
        const std::string bytes = archive.build();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    vfs_mount_archive(archive_path().c_str(), 0, prefix.c_str(), replace);
    g_probed.clear();
}

void restart() {
    vfs_shutdown();
    g_probed.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    restart();
    g_checks = 0;
    Program program(data, size);
    std::vector<std::string> queries;
    while (!program.done()) {
        switch (program.next() % 8) {
            case 0:
            case 1:
            case 2: {  // a small archive, repeating names, of every kind
                const std::string prefix = program.prefix();
                ArchiveBytes archive;
                for (int count = program.next() % 48; count > 0; --count) {
                    const std::string name = program.name();
                    switch (program.next() % 8) {
                        case 0:
                            archive.records.push_back(
                                {archive.add_name(name), ENTRY_KIND_NONE, 0, 0, 0});
                            break;
                        case 1:
                            archive.add_disk_file(name);
                            break;
                        case 2:
                            archive.records.push_back({archive.add_name(name), 5, 0, 0, 0});
                            break;
                        default:
                            archive.add_stored(name, "");
                    }
                    queries.push_back(program.recased(prefix + name));
                }
                mount(archive, prefix, program.next() & 1);
                break;
            }
            case 3: {  // a large archive: up to a full table, and past it (refused)
                const std::string prefix = program.prefix();
                const int count = ((program.next() << 8) | program.next()) % (VFS_TABLE_SIZE + 2);
                ArchiveBytes archive;
                for (int i = 0; i < count; ++i) archive.add_stored("n" + std::to_string(i), "");
                if (count > 0)
                    queries.push_back(
                        program.recased(prefix + "n" + std::to_string(program.next() % count)));
                mount(archive, prefix, program.next() & 1);
                break;
            }
            case 4:
                restart();
                break;
            case 5:
            case 6:
                check(program.recased(program.prefix() + program.name()));
                break;
            case 7:  // every entry of the table, by its full name in some case
                for (int slot = 0; slot < VFS_TABLE_SIZE; slot += 1 + program.next() % 64) {
                    const FileTableEntry& entry = g_entries[static_cast<size_t>(slot)];
                    if (entry.kind == ENTRY_KIND_NONE) continue;
                    check(program.recased(
                        std::string(g_mounts[static_cast<size_t>(entry.mount)].prefix) +
                        entry.name));
                }
                break;
        }
        if (queries.size() > 64) {
            for (const std::string& query : queries) check(query);
            queries.clear();
        }
    }
    for (const std::string& query : queries) check(query);
    // Everything the input made is let go: memory still held at the end of a run makes libFuzzer
    // run the input again to look for a leak.
    restart();
    return 0;
}
