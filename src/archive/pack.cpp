#include "archive/pack.h"

#include <zlib.h>

#include <array>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "archive/archive_format.h"
#include "archive/pack_input.h"
#include "archive/pack_output.h"
#include "platform/path_text.h"
#include "platform/platform.h"

namespace {

// Extra room zlib may need beyond the raw size of a table.
constexpr uint32_t TABLE_COMPRESS_SLACK = 32768;

// compress2 without its per-call set-up: one deflate stream, reset between blocks, gives the same
// bytes as a fresh compress2 for each block, without allocating and clearing zlib's tables each
// time.
int compress_reusing_stream(unsigned char* dest, unsigned long* dest_length,
                            const unsigned char* source, unsigned long source_length, int level) {
    static z_stream stream{};
    static int stream_level = -1;
    if (stream_level != level) {
        if (stream_level != -1) deflateEnd(&stream);
        stream = z_stream{};
        stream_level = -1;
        int result = deflateInit(&stream, level);
        if (result != Z_OK) return result;
        stream_level = level;
    } else if (deflateReset(&stream) != Z_OK) {
        return Z_STREAM_ERROR;
    }
    stream.next_in = const_cast<unsigned char*>(source);
    stream.avail_in = static_cast<uInt>(source_length);
    stream.next_out = dest;
    stream.avail_out = static_cast<uInt>(*dest_length);
    int result = deflate(&stream, Z_FINISH);
    *dest_length = stream.total_out;
    return result == Z_STREAM_END ? Z_OK : result == Z_OK ? Z_BUF_ERROR : result;
}

struct PackOptions {
    int level = PACK_DEFAULT_LEVEL;
    int block_size = PACK_DEFAULT_BLOCK_SIZE;
    bool quiet = false;
    bool plain_input = false;
};

// Process-wide, as the builder's tables are fixed storage set aside once.
struct PackState {
    PackOptions options;
    ArchiveOutput output;
    const char* archive_path = "";
    const char* archive_label = "";  // the archive as messages name it
    bool input_missing = false;      // an input could not be read: the archive is not put in place
    std::array<ArchiveEntryRecord, PACK_MAX_ENTRIES> entries;
    uint32_t entry_count = 0;
    std::array<char, PACK_NAMES_CAPACITY> names;
    uint32_t names_end = 0;
    std::array<uint32_t, PACK_MAX_BLOCK_OFFSETS> block_offsets;
    uint32_t block_count = 0;
    std::array<unsigned char, PACK_READ_BUFFER_SIZE> read_buffer;
    std::array<unsigned char, PACK_BLOCK_BUFFER_SIZE> block_buffer;
    PackCompressFunction compress_block = compress_reusing_stream;
};

PackState g_pack;

const char* const USAGE_TEXT =
    "Syntax: %s [switches] file.kwv name1 [name2 ...]\n"
    "-q         Quiet (no output)\n"
    "-m<n>      Compression level=<n>, 0-no compression, 1-fast, 9-best(default)\n"
    "-n         Disable pre-decompressing of gzip comressed files\n"
    "-b<nnn>    Compression block size=<nnn>, default=16384\n"
    "-s         Do not compress subdirectories\n"
    "-f         Flatten directory structure\n"
    "Name can stand for a file or a directory.\n"
    "Directory names should end with a backslash.\n";

// The runtime's decimal conversion: leading blanks, an optional sign, digits up to the first
// non-digit, 0 when there are none. Saturates instead of overflowing.
int parse_decimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}

void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progress(const char* format, ...) {
    if (g_pack.options.quiet) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

// Reports a failure that ends the pack; always returns false so callers can `return fail(...)`.
bool fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    return false;
}

bool fail_write() {
    if (g_pack.output.too_large())
        return fail("ERROR: output file %s would reach 2 GiB\n", g_pack.archive_label);
    return fail("ERROR: could not write output file %s\n", g_pack.archive_label);
}

// Joins the parts into `out`, refusing a result the builder's 256-byte path buffers cannot hold.
bool build_path(std::string& out, const char* what, std::initializer_list<const char*> parts) {
    if (os::join_path(out, parts, PACK_PATH_SIZE - 1)) return true;
    return fail("ERROR: %s too long (%d characters at most): %s\n", what, PACK_PATH_SIZE - 1,
                out.c_str());
}

// The walk passes through the folder the archive is written into: its temporary file is no input.
bool is_own_temporary_file(const char* folder, const char* name) {
    return os::equal_ignoring_ascii_case(name, g_pack.output.temporary_name()) &&
           os::same_folder_text(
               folder, std::string(g_pack.archive_path, os::path_file_name(g_pack.archive_path)));
}

bool store_block_offset(const char* input_path) {
    if (g_pack.block_count >= PACK_MAX_BLOCK_OFFSETS)
        return fail("ERROR: too many blocks (%u block offsets at most) adding %s\n",
                    PACK_MAX_BLOCK_OFFSETS, input_path);
    g_pack.block_offsets[g_pack.block_count++] = g_pack.output.position();
    return true;
}

bool pack_begin(const char* archive_path, const char* archive_label) {
    g_pack.block_count = 0;
    g_pack.entry_count = 0;
    g_pack.names_end = 0;
    g_pack.archive_path = archive_path;
    g_pack.archive_label = archive_label;
    g_pack.input_missing = false;
    if (!g_pack.output.create(archive_path))
        return fail("ERROR: could not create output file %s\n", archive_label);
    progress("Compressing to %s\n\n", archive_label);
    // The second copy of the magic holds the place of data_length until pack_finish.
    const uint32_t provisional[2] = {ARCHIVE_MAGIC, ARCHIVE_MAGIC};
    if (!g_pack.output.write(provisional, sizeof provisional)) return fail_write();
    return true;
}

// Content of one entry as blocks compressed each on its own; `total` gets the input length.
bool write_blocks(PackInput& input, const char* input_path, int block_size, uint32_t& total) {
    while (!input.at_end()) {
        int count = input.read(g_pack.read_buffer.data(), block_size);
        if (count < 0) return fail("ERROR: could not read %s\n", input_path);
        total += static_cast<uint32_t>(count);
        unsigned long length = PACK_BLOCK_BUFFER_SIZE;
        if (g_pack.compress_block(g_pack.block_buffer.data(), &length, g_pack.read_buffer.data(),
                                  static_cast<unsigned long>(count), g_pack.options.level) != Z_OK)
            return fail("ERROR: could not compress %s\n", input_path);
        if (!store_block_offset(input_path)) return false;
        if (!g_pack.output.write(g_pack.block_buffer.data(), static_cast<uint32_t>(length)))
            return fail_write();
    }
    return store_block_offset(input_path);  // the end offset closes the entry's run
}

bool write_stored(PackInput& input, const char* input_path, uint32_t& total) {
    while (!input.at_end()) {
        int count = input.read(g_pack.read_buffer.data(), PACK_READ_BUFFER_SIZE);
        if (count < 0) return fail("ERROR: could not read %s\n", input_path);
        if (!g_pack.output.write(g_pack.read_buffer.data(), static_cast<uint32_t>(count)))
            return fail_write();
        total += static_cast<uint32_t>(count);
    }
    return true;
}

// Adds one entry. An input that cannot be opened is reported and packing goes on, so one run
// reports every such input, but the archive is then not put in place; false ends the pack.
bool pack_add_file(const char* input_path, const char* entry_name, int block_size) {
    PackInput input;
    if (!input.open(input_path, g_pack.options.plain_input)) {
        std::fprintf(stderr, "ERROR: could not open %s\n", input_path);
        g_pack.input_missing = true;
        return true;
    }
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(entry_name));
    if (g_pack.entry_count >= PACK_MAX_ENTRIES)
        return fail("ERROR: too many entries (%u at most) adding %s\n", PACK_MAX_ENTRIES,
                    input_path);
    if (name_length + 1 > PACK_NAMES_CAPACITY - g_pack.names_end)
        return fail("ERROR: too many names (%u bytes at most) adding %s\n", PACK_NAMES_CAPACITY,
                    input_path);

    ArchiveEntryRecord& record = g_pack.entries[g_pack.entry_count];
    const uint32_t content_start = g_pack.output.position();
    uint32_t total = 0;
    if (block_size != 0 && g_pack.options.level != 0) {
        record.kind = ENTRY_KIND_BLOCKS;
        record.start = g_pack.block_count;
        if (!write_blocks(input, input_path, block_size, total)) return false;
    } else {
        record.kind = ENTRY_KIND_STORED;
        record.start = content_start;
        if (!write_stored(input, input_path, total)) return false;
    }
    input.close();
    const uint32_t written = g_pack.output.position() - content_start;

    record.name_offset = g_pack.names_end;
    record.size = total;
    record.block_size = static_cast<uint32_t>(block_size);
    std::memcpy(&g_pack.names[g_pack.names_end], entry_name, name_length + 1);
    g_pack.names_end += name_length + 1;
    ++g_pack.entry_count;
    progress("%s->%s %d->%d\n", input_path, entry_name, static_cast<int>(total),
             static_cast<int>(written));
    return true;
}

bool pack_add_path(const char* path, const std::string& prefix, const char* pattern, int block_size,
                   bool recurse, bool flatten) {
    progress("Adding %s; blocksize=%d\n", path, block_size);
    const size_t length = std::strlen(path);
    if (length == 0 || !os::is_path_separator(path[length - 1]))
        return pack_add_file(path, os::path_file_name(path), block_size);

    std::string search_pattern;
    if (!build_path(search_pattern, "search pattern", {path, pattern})) return false;
    os::FolderSearch search;
    switch (search.first(search_pattern.c_str())) {
        case os::FolderSearch::Start::found:
            break;
        case os::FolderSearch::Start::not_found:
            // A folder that is not there is an input that cannot be read; one that holds nothing
            // only a reason to warn.
            if (os::last_error() != os::ERROR_CODE_FILE_NOT_FOUND) g_pack.input_missing = true;
            std::fprintf(stderr, "Warning: no files in %s\n", path);
            return true;
        case os::FolderSearch::Start::failed:
            return fail("Error: bad path %s\n", path);
    }
    std::string child_path;
    std::string child_name;
    bool listed_anything = false;
    do {
        const char* name = search.name();
        if (search.is_dot_entry()) continue;
        listed_anything = true;
        if ((search.attributes() & os::ATTRIBUTE_DIRECTORY) != 0) {
            if (!recurse) continue;
            if (!build_path(child_path, "folder path", {path, name, "\\"})) return false;
            if (!flatten && !build_path(child_name, "entry name", {prefix.c_str(), name, "\\"}))
                return false;
            if (!pack_add_path(child_path.c_str(), flatten ? prefix : child_name, pattern,
                               block_size, recurse, flatten))
                return false;
        } else {
            if (is_own_temporary_file(path, name)) continue;
            if (!build_path(child_path, "file path", {path, name})) return false;
            if (!build_path(child_name, "entry name", {prefix.c_str(), name})) return false;
            if (!pack_add_file(child_path.c_str(), child_name.c_str(), block_size)) return false;
        }
    } while (search.next());
    if (!listed_anything) std::fprintf(stderr, "Warning: no files in %s\n", path);
    return true;
}

bool pack_write_table(const void* data, uint32_t element_count, uint32_t element_size) {
    const uint32_t raw_size = element_count * element_size;
    unsigned long compressed_size = raw_size + TABLE_COMPRESS_SLACK;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[compressed_size]);
    if (buffer == nullptr || compress(buffer.get(), &compressed_size,
                                      static_cast<const unsigned char*>(data), raw_size) != Z_OK)
        return fail("ERROR: could not compress the tables of %s\n", g_pack.archive_label);
    const ArchiveTableHeader header = {static_cast<uint32_t>(compressed_size), element_count,
                                       element_size};
    if (!g_pack.output.write(&header, sizeof header) ||
        !g_pack.output.write(buffer.get(), static_cast<uint32_t>(compressed_size)))
        return fail_write();
    return true;
}

bool pack_finish() {
    const uint32_t data_length = g_pack.output.position() - ARCHIVE_HEADER_SIZE;
    if (!pack_write_table(g_pack.entries.data(), g_pack.entry_count, ARCHIVE_ENTRY_RECORD_SIZE) ||
        !pack_write_table(g_pack.names.data(), 1, g_pack.names_end) ||
        !pack_write_table(g_pack.block_offsets.data(), g_pack.block_count,
                          ARCHIVE_BLOCK_OFFSET_SIZE))
        return false;
    if (!g_pack.output.write_u32_at(offsetof(ArchiveHeader, data_length), data_length) ||
        !g_pack.output.commit())
        return fail_write();
    progress("\nTotal files:                             %d\n",
             static_cast<int>(g_pack.entry_count));
    g_pack.entry_count = 0;
    return true;
}

bool pack_all(const char* archive_path, const char* archive_label, char** names, int name_count,
              bool recurse, bool flatten) {
    const int block_size = g_pack.options.block_size;
    if (block_size > static_cast<int>(PACK_READ_BUFFER_SIZE) && g_pack.options.level != 0)
        return fail("ERROR: block size %d too large (%u at most)\n", block_size,
                    PACK_READ_BUFFER_SIZE);
    if (!pack_begin(archive_path, archive_label)) return false;
    for (int i = 0; i < name_count; ++i)
        if (!pack_add_path(names[i], "", "*", block_size, recurse, flatten)) return false;
    if (g_pack.input_missing)
        return fail("ERROR: %s not written: not every input could be read\n", archive_label);
    return pack_finish();
}

}  // namespace

int pack_run(int argc, char** argv) {
    return pack_run_as(argc, argv, nullptr);
}

int pack_run_as(int argc, char** argv, const char* archive_label) {
    bool recurse = true;
    bool flatten = false;
    int index = 1;
    bool usage = false;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* argument = argv[index];
        switch (argument[1]) {
            case 'q':
                g_pack.options.quiet = true;
                break;
            case 'n':
                g_pack.options.plain_input = true;
                break;
            case 's':
                recurse = false;
                break;
            case 'f':
                flatten = true;
                break;
            case 'm': {
                int level = parse_decimal(argument + 2);
                g_pack.options.level = level > 9 ? 9 : level < 0 ? 0 : level;
                break;
            }
            case 'b': {
                int block_size = parse_decimal(argument + 2);
                g_pack.options.block_size = block_size < 0 ? 0 : block_size;
                break;
            }
            default:
                usage = true;
                break;
        }
        if (usage) break;
    }
    if (usage || argc - index < 2) {
        std::printf(USAGE_TEXT, argc > 0 ? argv[0] : "");
        return 1;
    }
    const char* archive_path = argv[index];
    bool packed = pack_all(archive_path, archive_label != nullptr ? archive_label : archive_path,
                           argv + index + 1, argc - index - 1, recurse, flatten);
    if (!packed) g_pack.output.abandon();
    std::fflush(stdout);
    return packed ? 0 : 1;
}

int pack_main(int argc, char** argv) {
    int status = pack_run(argc, argv);
    if (status != 0) std::exit(status);
    return 0;
}

void pack_reset_options() {
    g_pack.options = PackOptions{};
}

void pack_set_compressor(PackCompressFunction compressor) {
    g_pack.compress_block = compressor != nullptr ? compressor : compress_reusing_stream;
}
