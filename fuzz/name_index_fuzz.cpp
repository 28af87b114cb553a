// libFuzzer target: the name index against the plain probe. The bytes are a program of mounts
// (archives built in memory from names of a small alphabet, so that names and home slots collide,
// under prefixes in mixed case, with either replace flag, up to a full table), restarts of the
// table and lookups; every lookup must give the slot the probe from the home slot gives.
//
// The work per input is kept small, so that the fuzzer runs many short programs rather than a few
// long ones: at most MAX_CHECKS lookups are checked, a large archive has at most 255 entries unless
// its size byte asks for one of the rare large sizes (up to a full table, and one past it), large
// archives add up to at most LARGE_ENTRY_BUDGET entries per input, and at most MOUNT_BUDGET mounts
// are made per input (the program's later mounts are read but not made).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "fuzz_folder.h"
#include "name_probe.h"
#include "vfs/vfs.h"

namespace fs = std::filesystem;

namespace {

// Lookups checked per input: the probe visits up to 4096 slots for each.
constexpr size_t MAX_CHECKS = 128;
// Entries of large archives mounted per input: a table one past full and then some, so that a full
// table and a few hundred of its names again fit in one input, but not two full tables.
constexpr int LARGE_ENTRY_BUDGET = VFS_TABLE_SIZE + 1 + 256;
// Mounts made per input: every mount slot taken and one mount refused for want of a slot. Each
// mount writes and reads a file, the greater part of a long program's time.
constexpr int MOUNT_BUDGET = VFS_MAX_MOUNTS + 1;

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
    // The size of a large archive: mostly up to 255 entries; now and then 256 to 1276, 4081 to
    // 4095, a full table, or one entry more than the table holds.
    int large_count() {
        const uint8_t size_class = next();
        if (size_class < 240) return next();
        if (size_class < 250) return 256 + next() * 4;
        if (size_class < 253) return VFS_TABLE_SIZE - 1 - next() % 15;
        return size_class < 255 ? VFS_TABLE_SIZE : VFS_TABLE_SIZE + 1;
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

void remove_archive_files();

// The small archives' file; the large archives' files are beside it, named by it and their size.
// All are removed at exit.
const std::string& archive_path() {
    // Never destroyed: the exit handler still needs it after static destructors have run.
    static const std::string* const path = [] {
        auto* made = new std::string(
            ((access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path()) /
             ("kwv-name-index-fuzz-" + std::to_string(::getpid()) + ".kwv"))
                .string());
        std::atexit(remove_archive_files);
        return made;
    }();
    return *path;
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

// Whether anything was mounted since the table was last restarted: restarting an empty table
// again walks all its slots for nothing.
bool g_mounted = true;

// One deflate state for every table of the small archives: setting one up costs more than
// compressing a small table. The smallest hash table (memory level 1): each reset clears it, and a
// default one (64 KiB) took longer to clear than these tables of a few names take to compress. Any
// zlib stream is one the reader must take.
z_stream* table_deflater() {
    static z_stream* const stream = [] {
        auto* made = new z_stream{};
        if (deflateInit2(made, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 1, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            std::abort();
        return made;
    }();
    return stream;
}

void write_archive(const std::string& path, ArchiveBytes& archive) {
    archive.table_deflater = table_deflater();
    if (!fuzz::write_file(path, archive.build())) std::abort();
}

void mount_file(const std::string& path, const std::string& prefix, int replace) {
    vfs_mount_archive(path.c_str(), 0, prefix.c_str(), replace);
    g_probed.clear();
    g_mounted = true;
}

void mount(ArchiveBytes& archive, const std::string& prefix, int replace) {
    write_archive(archive_path(), archive);
    mount_file(archive_path(), prefix, replace);
}

// The large archive of `count` entries "n0", "n1", ...: the same bytes for every count, so each is
// built and written once per process.
const std::string& large_archive(int count) {
    static std::map<int, std::string> written;
    const auto [known, added] = written.try_emplace(count);
    if (added) {
        known->second = archive_path() + "." + std::to_string(count);
        ArchiveBytes archive;
        for (int i = 0; i < count; ++i) archive.add_stored("n" + std::to_string(i), "");
        // Compressed as the builder would (every mount inflates them; the small deflate state
        // above finds fewer repeats in tables this long).
        if (!fuzz::write_file(known->second, archive.build())) std::abort();
    }
    return known->second;
}

void remove_archive_files() {
    std::error_code ignored;
    const fs::path small(archive_path());
    for (const auto& item : fs::directory_iterator(small.parent_path(), ignored))
        if (item.path().filename().string().rfind(small.filename().string(), 0) == 0)
            fs::remove(item.path(), ignored);
}

void restart() {
    if (g_mounted) vfs_shutdown();
    g_mounted = false;
    g_probed.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    restart();  // every input ends with one: a no-op but for the first
    g_checks = 0;
    int large_entries = 0;
    int mounts_left = MOUNT_BUDGET;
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
                const int replace = program.next() & 1;
                if (mounts_left-- > 0) mount(archive, prefix, replace);
                break;
            }
            case 3: {  // a large archive: up to a full table, and past it (refused)
                const std::string prefix = program.prefix();
                int count = program.large_count();
                count = std::min(count, LARGE_ENTRY_BUDGET - large_entries);
                large_entries += count;
                if (count > 0)
                    queries.push_back(
                        program.recased(prefix + "n" + std::to_string(program.next() % count)));
                const int replace = program.next() & 1;
                if (mounts_left-- > 0) mount_file(large_archive(count), prefix, replace);
                break;
            }
            case 4:
                restart();
                break;
            case 5:
            case 6:
                check(program.recased(program.prefix() + program.name()));
                break;
            case 7:  // the table's entries from a slot on, by their full names in some case
                for (int slot = program.next() * (VFS_TABLE_SIZE / 256); slot < VFS_TABLE_SIZE;
                     slot += 1 + program.next() % 64) {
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
