// libFuzzer target: the builder's round trip. The input describes a small tree of files and the
// builder's switches (format in tree_description.h); the target writes the tree to a tmpfs folder,
// packs it in-process, takes the archive apart on its own and mounts it, and checks that every
// entry is what the builder's rules make of its file: the names as composed from the folders and
// switches, the content (gzip inputs inflated unless -n), the entry kind, the block size, each
// block's compression level, the trailing empty block of each input mode, the abutting layout, and
// the same bytes read back through the file table. A pack that must fail (a gzip input cut short,
// a block size above the read buffer) must fail and leave no file behind. Any difference aborts.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/pack.h"
#include "format/archive_format.h"
#include "fuzz_folder.h"
#include "quiet_stderr.h"
#include "tree_description.h"
#include "vfs/vfs.h"

namespace fs = std::filesystem;

// Aborts with the message when the condition does not hold; the message is only made then (most
// are built from names, and the checks run for every block).
#define EXPECT(holds, what)                          \
    do {                                             \
        if (!(holds)) finding(std::string() + what); \
    } while (false)

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

// One deflate and one inflate state for the whole run, reset for each use: setting one up costs
// more than most of the work it does here. The deflate state has the smallest hash table (memory
// level 1), which each reset clears: the builder must take any gzip stream, however well packed.
z_stream& gzip_writer() {
    static z_stream* const stream = [] {
        auto* made = new z_stream{};
        if (deflateInit2(made, 6, Z_DEFLATED, 15 + 16, 1, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
        return made;
    }();
    return *stream;
}
z_stream& zlib_reader() {
    static z_stream* const stream = [] {
        auto* made = new z_stream{};
        if (inflateInit(made) != Z_OK) std::abort();
        return made;
    }();
    return *stream;
}

std::string gzip_of(const std::string& content) {
    z_stream& stream = gzip_writer();
    if (deflateReset(&stream) != Z_OK) std::abort();
    std::string out(deflateBound(&stream, content.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    return out;
}

// Inflates one zlib stream that must use all of `bytes` and give exactly `length` bytes, appended
// to `out`.
bool inflate_exactly(std::string_view bytes, size_t length, std::string& out) {
    z_stream& stream = zlib_reader();
    if (inflateReset(&stream) != Z_OK) std::abort();
    const size_t at = out.size();
    out.resize(at + length + 1);  // room for one byte too many, which must not come
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    stream.avail_out = static_cast<uInt>(length + 1);
    const int result = inflate(&stream, Z_FINISH);
    out.resize(at + length);
    return result == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == length;
}

uint32_t u32_at(const std::string& bytes, size_t at) {
    EXPECT(at + 4 <= bytes.size(), "archive shorter than its fields");
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The second byte of a zlib header tells the level class: 1, 2 to 5, 6, 7 to 9.
unsigned char zlib_level_byte(int level) {
    return level == 1 ? 0x01 : level <= 5 ? 0x5E : level == 6 ? 0x9C : 0xDA;
}

struct Table {
    uint32_t count, size;
    std::string raw;
};

Table read_table(const std::string& bytes, size_t& at, const char* which) {
    const uint32_t compressed = u32_at(bytes, at);
    Table table{u32_at(bytes, at + 4), u32_at(bytes, at + 8), {}};
    at += ARCHIVE_TABLE_HEADER_SIZE;
    EXPECT(at + compressed <= bytes.size(), std::string(which) + " table runs past the file");
    const std::string_view stream = std::string_view(bytes).substr(at, compressed);
    EXPECT(stream.size() >= 2 && static_cast<unsigned char>(stream[1]) == 0x9C,
           std::string(which) + " table not at the default level");
    EXPECT(inflate_exactly(stream, uint64_t{table.count} * table.size, table.raw),
           std::string(which) + " table does not inflate to its size");
    at += compressed;
    return table;
}

// What the builder must make of one input file.
struct ExpectedEntry {
    std::string name;     // as composed, letter case kept
    std::string content;  // after gzip inflation where the mode asks for it
    InputMode mode;
};

// The archive taken apart without the system's readers, checked against `expected` (any order:
// the builder takes files in the order the folder search gives).
void check_archive(const std::string& bytes, std::vector<ExpectedEntry> expected,
                   const PackSwitches& switches) {
    EXPECT(u32_at(bytes, 0) == ARCHIVE_MAGIC, "no magic");
    const uint32_t data_length = u32_at(bytes, 4);
    const uint32_t data_end = ARCHIVE_HEADER_SIZE + data_length;
    size_t at = data_end;
    const Table entries = read_table(bytes, at, "entry");
    const Table names = read_table(bytes, at, "names");
    const Table offsets = read_table(bytes, at, "block-offset");
    EXPECT(at == bytes.size(), "bytes after the last table");
    EXPECT(entries.size == ARCHIVE_ENTRY_RECORD_SIZE && names.count == 1 && offsets.size == 4,
           "table element sizes");
    EXPECT(entries.count == expected.size(), "entry count " + std::to_string(entries.count) +
                                                 ", expected " + std::to_string(expected.size()));
    const bool blocks = switches.block_size != 0 && switches.level != 0;

    uint32_t content_at = ARCHIVE_HEADER_SIZE, next_run = 0, name_at = 0;
    std::map<std::string, std::string> served;  // lower-cased name -> content of its first entry
    std::vector<std::string> order;
    for (uint32_t i = 0; i < entries.count; ++i) {
        ArchiveEntryRecord record;
        std::memcpy(&record, entries.raw.data() + i * ARCHIVE_ENTRY_RECORD_SIZE, sizeof record);
        EXPECT(record.name_offset == name_at, "names blob out of entry order");
        const char* name_start = names.raw.data() + name_at;
        const size_t name_length = strnlen(name_start, names.raw.size() - name_at);
        EXPECT(name_at + name_length < names.raw.size(), "name without its NUL");
        const std::string name(name_start, name_length);
        name_at += static_cast<uint32_t>(name_length) + 1;

        EXPECT(record.block_size == static_cast<uint32_t>(switches.block_size), "block_size field");
        std::string content;
        uint64_t data_blocks = 0, k = 0;
        if (blocks) {
            EXPECT(record.kind == ENTRY_KIND_BLOCKS, "kind of " + name);
            EXPECT(record.start == next_run, "run of " + name + " does not follow the last one");
            const auto offset_at = [&](uint64_t index) {
                EXPECT(index < offsets.count, "run of " + name + " runs past the table");
                return u32_at(offsets.raw, static_cast<size_t>(index) * 4);
            };
            // A trailing empty block shows as an 8-byte step after the data blocks: every entry
            // here has blocks, so without one the next run begins where this one ends.
            data_blocks = (uint64_t{record.size} + record.block_size - 1) / record.block_size;
            k = data_blocks;
            if (record.start + data_blocks + 1 < offsets.count &&
                offset_at(record.start + data_blocks + 1) ==
                    offset_at(record.start + data_blocks) + 8)
                ++k;
            for (uint64_t j = 0; j < k; ++j) {
                const uint32_t offset = offset_at(record.start + j);
                const uint32_t block_end = offset_at(record.start + j + 1);
                EXPECT(offset == content_at, "block of " + name + " does not abut");
                EXPECT(block_end > offset && block_end <= data_end, "block end of " + name);
                const std::string_view block =
                    std::string_view(bytes).substr(offset, block_end - offset);
                EXPECT(block.size() >= 2 &&
                           static_cast<unsigned char>(block[1]) == zlib_level_byte(switches.level),
                       "level of a block of " + name);
                const uint64_t length =
                    j < data_blocks
                        ? std::min<uint64_t>(record.block_size, record.size - j * record.block_size)
                        : 0;
                EXPECT(inflate_exactly(block, length, content), "block of " + name);
                content_at = block_end;
            }
            EXPECT(offset_at(record.start + k) == content_at, "end offset of " + name);
            next_run = static_cast<uint32_t>(record.start + k + 1);
        } else {
            EXPECT(record.kind == ENTRY_KIND_STORED, "kind of " + name);
            EXPECT(record.start == content_at, "stored content of " + name + " does not abut");
            EXPECT(uint64_t{record.start} + record.size <= data_end,
                   "stored " + name + " too long");
            content = bytes.substr(record.start, record.size);
            content_at += record.size;
        }
        // Whether a trailing empty block follows depends on how the input reaches its end; for a
        // gzip input zlib's end report decides, so both forms pass.
        const auto block_count_fits = [&](InputMode mode) {
            if (!blocks) return true;
            switch (mode) {
                case InputMode::plain:
                    return k == data_blocks + (record.size % record.block_size == 0 ? 1 : 0);
                case InputMode::pass_through:
                    return k == data_blocks + (record.size != 0 ? 1 : 0);
                case InputMode::gzip:
                    return k == data_blocks || k == data_blocks + 1;
            }
            return false;
        };
        // Files of exact rules first: a gzip input of the same name and content fits either way.
        auto match = expected.end();
        for (const bool gzip : {false, true})
            for (auto e = expected.begin(); e != expected.end() && match == expected.end(); ++e)
                if ((e->mode == InputMode::gzip) == gzip && e->name == name &&
                    e->content == content && block_count_fits(e->mode))
                    match = e;
        EXPECT(match != expected.end(), "no input file gives entry " + name + " (" +
                                            std::to_string(record.size) + " bytes in " +
                                            std::to_string(k) + " blocks)");
        expected.erase(match);
        if (served.emplace(ascii_lowered(name), content).second)
            order.push_back(ascii_lowered(name));
    }
    EXPECT(content_at == data_end, "data area does not end with the last entry");
    EXPECT(next_run == offsets.count, "block offsets beyond the last run");
    EXPECT(name_at == names.size, "names blob longer than its names");

    // The same archive through the file table: the first entry of each name is the one served.
    // The table is empty here: at start-up, and after the vfs_shutdown that ends every check.
    const std::string path = (fuzz::scratch_folder("pack-roundtrip-fuzz") / "out/a.kwv").string();
    EXPECT(vfs_mount_archive(path.c_str(), 0, "", 0) == 1, "the archive does not mount");
    int listed = 0;
    char listed_name[VFS_FULL_NAME_SIZE] = {};
    for (int next = vfs_enumerate(0, listed_name, sizeof listed_name); next >= 0;
         next = vfs_enumerate(next, listed_name, sizeof listed_name))
        ++listed;
    EXPECT(static_cast<size_t>(listed) == served.size(), "file table entry count");
    for (const std::string& name : order) {
        const int slot = vfs_find(name.c_str());
        EXPECT(slot >= 0 && vfs_open_entry(slot) == 1, "file table cannot open " + name);
        std::string content(served[name].size() + 1, '\0');
        const int count = vfs_read_entry(slot, content.data(), static_cast<int>(content.size()), 0);
        EXPECT(count >= 0 && content.substr(0, static_cast<size_t>(count)) == served[name],
               "file table reads other bytes for " + name);
        vfs_close_entry(slot);
    }
    vfs_shutdown();
}

// What one input makes: the tree's root and the output folder, its files, its folders and its
// archive, removed one by one when the input is done (cheaper than searching the tree for them,
// and the memory the input took is given back within its run, so libFuzzer has no cause to run it
// again looking for a leak). A folder that cannot be removed still holds something: a finding.
class MadeFiles {
  public:
    MadeFiles(const fs::path& root, const fs::path& out) : root_(root), out_(out) {
        EXPECT(fs::create_directory(root_) && fs::create_directory(out_),
               "the last input left its folders");
    }
    ~MadeFiles() {
        std::error_code error;
        for (const fs::path& file : files_) fs::remove(file, error);
        for (size_t i = std::size(FOLDERS); i-- > 1;) fs::remove(root_ / FOLDERS[i], error);
        fs::remove(out_ / "a.kwv", error);
        EXPECT(fs::remove(root_, error) && fs::remove(out_, error),
               "files left beside the input's own (the builder leaves nothing but its archive)");
    }
    MadeFiles(const MadeFiles&) = delete;
    MadeFiles& operator=(const MadeFiles&) = delete;

    void push_back(fs::path file) { files_.push_back(std::move(file)); }
    const fs::path& back() const { return files_.back(); }

  private:
    const fs::path& root_;
    const fs::path& out_;
    std::vector<fs::path> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = fuzz::scratch_folder("pack-roundtrip-fuzz");
    const TreeDescription tree = parse_tree_description(data, size);
    const fs::path root = folder / "tree";
    const fs::path out = folder / "out";
    MadeFiles left_files(root, out);
    // The tree on disk, and what each file must become.
    std::vector<ExpectedEntry> expected;
    std::vector<std::string> named_files;
    bool cut_input = false;
    const char separator = tree.switches.backslash ? '\\' : '/';
    for (const TreeFile& file : tree.files) {
        if (!file.folder.empty()) fs::create_directories(root / file.folder);
        std::string bytes = file.gzip ? gzip_of(file.content) : file.content;
        const bool inflated = file.gzip && !tree.switches.plain_input;
        if (inflated && tree.switches.cut_gzip && !cut_input && bytes.size() > 11 &&
            (tree.switches.name_files || file.folder.empty() || tree.switches.recurse)) {
            bytes.resize(10 + (file.content.size() % (bytes.size() - 11)));  // inside the stream
            cut_input = true;
        }
        left_files.push_back(root / file.folder / file.name);
        if (!fuzz::write_file(left_files.back().string(), bytes)) std::abort();

        std::string given = root.string() + separator;
        for (char c : file.folder) given += c == '/' ? separator : c;
        given += file.name;
        named_files.push_back(given);
        if (!tree.switches.name_files && !file.folder.empty() && !tree.switches.recurse) continue;
        std::string composed = file.name;
        if (!tree.switches.name_files && !tree.switches.flatten) {
            composed = file.folder + file.name;
            std::replace(composed.begin(), composed.end(), '/', '\\');
        }
        const InputMode mode = tree.switches.plain_input ? InputMode::plain
                               : file.gzip               ? InputMode::gzip
                                                         : InputMode::pass_through;
        expected.push_back({composed, inflated ? file.content : bytes, mode});
    }

    std::vector<std::string> arguments = tree.switches.arguments();
    // One thread: the builder writes the same archive with any number (its tests and the tsan
    // preset check that), and starting workers for every input would cost more than the pack.
    arguments.insert(arguments.begin() + 1, "-j1");
    const std::string archive = (out / "a.kwv").string();
    arguments.push_back(archive);
    if (tree.switches.name_files)
        arguments.insert(arguments.end(), named_files.begin(), named_files.end());
    else
        arguments.push_back(root.string() + separator);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pack_reset_options();
    const int status = [&] {
        fuzz::QuietStderr silenced;
        return pack_run(static_cast<int>(arguments.size()), argv.data());
    }();
    // Cut gzip data, a block larger than the read buffer, and no name at all (the usage text).
    const bool must_fail = cut_input ||
                           (tree.switches.block_size > static_cast<int>(PACK_READ_BUFFER_SIZE) &&
                            tree.switches.level != 0) ||
                           (tree.switches.name_files && tree.files.empty());
    if (must_fail) {
        EXPECT(status == 1, "a pack that must fail succeeded");
        EXPECT(fs::is_empty(out), "a failed pack left a file behind");
        return 0;
    }
    EXPECT(status == 0, "the pack failed");
    std::string bytes;
    {
        std::FILE* file = std::fopen(archive.c_str(), "rb");
        EXPECT(file != nullptr, "no archive");
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        std::fclose(file);
    }
    check_archive(bytes, std::move(expected), tree.switches);
    return 0;
}
