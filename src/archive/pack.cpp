#include "archive/pack.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "format/archive_format.h"
#include "archive/pack_input.h"
#include "archive/pack_output.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "work/ordered_work.h"

namespace {

// Extra room zlib may need beyond the raw size of a table.
constexpr uint32_t TABLE_COMPRESS_SLACK = 32768;

// compress2 without its per-call set-up: one deflate stream, reset between blocks, gives the same
// bytes as a fresh compress2 for each block, without allocating and clearing zlib's tables each
// time. One per worker, and one for the tables; never moved, since zlib's state points back at its
// stream.
class BlockDeflater {
  public:
    BlockDeflater() = default;
    ~BlockDeflater() {
        if (level_ != NO_LEVEL) deflateEnd(&stream_);
    }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    int compress(unsigned char* dest, unsigned long* dest_length, const unsigned char* source,
                 unsigned long source_length, int level) {
        if (level_ != level) {
            if (level_ != NO_LEVEL) deflateEnd(&stream_);
            stream_ = z_stream{};
            level_ = NO_LEVEL;
            const int result = deflateInit(&stream_, level);
            if (result != Z_OK) return result;
            level_ = level;
        } else if (deflateReset(&stream_) != Z_OK) {
            return Z_STREAM_ERROR;
        }
        stream_.next_in = const_cast<unsigned char*>(source);
        stream_.avail_in = static_cast<uInt>(source_length);
        stream_.next_out = dest;
        stream_.avail_out = static_cast<uInt>(*dest_length);
        const int result = deflate(&stream_, Z_FINISH);
        *dest_length = stream_.total_out;
        return result == Z_STREAM_END ? Z_OK : result == Z_OK ? Z_BUF_ERROR : result;
    }

  private:
    static constexpr int NO_LEVEL = INT_MIN;  // no stream yet (-1 is zlib's default level)
    z_stream stream_{};
    int level_ = NO_LEVEL;
};

struct PackOptions {
    int level = PACK_DEFAULT_LEVEL;
    int block_size = PACK_DEFAULT_BLOCK_SIZE;
    int threads = 0;  // 0: one per processor
    bool quiet = false;
    bool plain_input = false;
};

// Blocks of one entry handed to a worker together, up to this much input and this many blocks:
// small blocks cost the hand-over once per job rather than once per block.
constexpr size_t PACK_JOB_INPUT_SIZE = 65536;
constexpr size_t PACK_JOB_MAX_BLOCKS = 1024;

// Blocks on their way to the archive: read by the walk, compressed by a worker, written by the
// job's finish. One per place in the work window, reused.
struct BlockJob {
    std::shared_ptr<const std::string> input_path;  // for messages
    int level = 0;
    size_t block_size = 0;
    size_t output_room = 0;  // compressBound(block_size): deflate never runs short
    size_t blocks = 0;       // blocks read into `input`, block_size apart
    std::vector<unsigned char> input;
    std::vector<int> counts;            // bytes read for each block
    std::vector<unsigned char> output;  // block i at i * output_room
    std::vector<unsigned long> lengths;
    std::vector<int> results;

    // Empties the job for `capacity` blocks of `size` bytes.
    void prepare(size_t size, size_t capacity) {
        block_size = size;
        output_room = compressBound(static_cast<uLong>(size));
        blocks = 0;
        if (input.size() < size * capacity) input.resize(size * capacity);
        if (output.size() < output_room * capacity) output.resize(output_room * capacity);
        if (counts.size() < capacity) {
            counts.resize(capacity);
            lengths.resize(capacity);
            results.resize(capacity);
        }
    }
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
    uint32_t block_count = 0;                                      // offsets written
    std::array<unsigned char, PACK_READ_BUFFER_SIZE> read_buffer;  // stored entries
    PackCompressFunction compressor = nullptr;  // null: each worker's own BlockDeflater
    // Kept from one pack to the next in the process (the patch program packs twice, tests and
    // fuzzing many times), so that a pack of a few small files does not set up zlib and its
    // buffers afresh: the jobs, one per place in the largest work window a pack has had; a deflate
    // state per worker, as many as the most workers a pack has had; one for the tables on the
    // calling thread.
    std::vector<BlockJob> jobs;
    std::deque<BlockDeflater> deflaters;  // grows in place: a stream never moves
    BlockDeflater table_deflater;

    // For the length of one pack. The walk (folders, inputs, reading) runs ahead of the writing:
    // blocks are compressed by the workers and written, with every message of the walk, by the
    // finishes of `work`, in the order the walk handed them on.
    OrderedWork* work = nullptr;
    uint32_t planned_block_count = 0;  // offsets the walk has handed on; block_count catches up
    uint32_t content_start = 0;        // output position where the entry being written began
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

std::string format_text(const char* format, va_list arguments) {
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return "";
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

// Messages of the walk wait until everything handed on before them is written, so they keep their
// place among the entries' lines as in a pack without workers. `outcome` false makes the message a
// failure that ends the pack. Each returns false when the pack is failing.
bool say_in_order(std::FILE* stream, std::string text, bool outcome) {
    return g_pack.work->add(nullptr, [stream, text = std::move(text), outcome] {
        std::fputs(text.c_str(), stream);
        return outcome;
    });
}

bool progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool progress(const char* format, ...) {
    if (g_pack.options.quiet) return !g_pack.work->failed();
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    return say_in_order(stdout, std::move(text), true);
}

// A problem that lets the pack go on.
bool warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    return say_in_order(stderr, std::move(text), true);
}

// A failure of the walk that ends the pack; always false, so callers can `return fail(...)`.
bool fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_text(format, arguments);
    va_end(arguments);
    say_in_order(stderr, std::move(text), false);
    return false;
}

// The same, printed at once: for the finishes, which run in order already, and for the steps
// before and after the walk, when nothing is under way.
bool fail_now(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool fail_now(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    return false;
}

void progress_now(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progress_now(const char* format, ...) {
    if (g_pack.options.quiet) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

// Why an input could not be read to its end.
std::string read_failure(const PackInput& input, const char* input_path) {
    if (!input.too_large()) return "ERROR: could not read " + std::string(input_path) + "\n";
    return "ERROR: " + std::string(input_path) + " is too large: it " +
           (input.inflates() ? "inflates to" : "holds") + " more than " +
           std::to_string(ARCHIVE_MAX_ENTRY_SIZE) + " bytes, the most an archive entry holds\n";
}

bool fail_write() {
    if (g_pack.output.too_large())
        return fail_now("ERROR: output file %s would reach 2 GiB\n", g_pack.archive_label);
    return fail_now("ERROR: could not write output file %s\n", g_pack.archive_label);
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
        return fail_now("ERROR: too many blocks (%u block offsets at most) adding %s\n",
                        PACK_MAX_BLOCK_OFFSETS, input_path);
    g_pack.block_offsets[g_pack.block_count++] = g_pack.output.position();
    return true;
}

bool pack_begin(const char* archive_path, const char* archive_label) {
    g_pack.block_count = 0;
    g_pack.planned_block_count = 0;
    g_pack.entry_count = 0;
    g_pack.names_end = 0;
    g_pack.archive_path = archive_path;
    g_pack.archive_label = archive_label;
    g_pack.input_missing = false;
    if (!g_pack.output.create(archive_path))
        return fail_now("ERROR: could not create output file %s\n", archive_label);
    progress_now("Compressing to %s\n\n", archive_label);
    // The second copy of the magic holds the place of data_length until pack_finish.
    const uint32_t provisional[2] = {ARCHIVE_MAGIC, ARCHIVE_MAGIC};
    if (!g_pack.output.write(provisional, sizeof provisional)) return fail_write();
    return true;
}

// On a worker: each block of the job compressed on its own, up to the first that fails.
void compress_blocks(BlockJob& job, int worker) {
    BlockDeflater& deflater = g_pack.deflaters[static_cast<size_t>(worker)];
    for (size_t i = 0; i < job.blocks; ++i) {
        unsigned char* output = job.output.data() + i * job.output_room;
        const unsigned char* input = job.input.data() + i * job.block_size;
        const unsigned long count = static_cast<unsigned long>(job.counts[i]);
        job.lengths[i] = static_cast<unsigned long>(job.output_room);
        job.results[i] = g_pack.compressor != nullptr
                             ? g_pack.compressor(output, &job.lengths[i], input, count, job.level)
                             : deflater.compress(output, &job.lengths[i], input, count, job.level);
        if (job.results[i] != Z_OK) return;
    }
}

// In order: the job's blocks into the archive.
bool write_blocks(const BlockJob& job) {
    const char* input_path = job.input_path->c_str();
    for (size_t i = 0; i < job.blocks; ++i) {
        if (job.results[i] != Z_OK) return fail_now("ERROR: could not compress %s\n", input_path);
        if (!store_block_offset(input_path)) return false;
        if (!g_pack.output.write(job.output.data() + i * job.output_room,
                                 static_cast<uint32_t>(job.lengths[i])))
            return fail_write();
    }
    return true;
}

// Content of one entry as blocks compressed each on its own, handed on a job at a time; `total`
// gets the input length. The blocks are read into the job of the window place it will occupy.
bool hand_on_blocks(PackInput& input, const std::shared_ptr<const std::string>& input_path,
                    int block_size, uint32_t& total) {
    const size_t size = static_cast<size_t>(block_size);
    const size_t blocks_per_job =
        std::clamp<size_t>(PACK_JOB_INPUT_SIZE / size, 1, PACK_JOB_MAX_BLOCKS);
    while (!input.at_end()) {
        const int place = g_pack.work->make_room();
        if (place < 0) return false;
        BlockJob& job = g_pack.jobs[static_cast<size_t>(place)];
        job.prepare(size, blocks_per_job);
        job.level = g_pack.options.level;
        job.input_path = input_path;
        bool read_failed = false;
        while (job.blocks < blocks_per_job && !input.at_end()) {
            const int count = input.read(job.input.data() + job.blocks * size, block_size);
            if (count < 0) {
                read_failed = true;
                break;
            }
            job.counts[job.blocks++] = count;
            total += static_cast<uint32_t>(count);
            ++g_pack.planned_block_count;
        }
        // The blocks read before a failure are written before it is reported.
        if (job.blocks > 0 &&
            !g_pack.work->add([&job](int worker) { compress_blocks(job, worker); },
                              [&job] { return write_blocks(job); }))
            return false;
        if (read_failed) return fail("%s", read_failure(input, input_path->c_str()).c_str());
    }
    ++g_pack.planned_block_count;  // the end offset closes the entry's run
    return true;
}

// Stored content is copied as it is read: nothing is under way when it starts.
bool write_stored(PackInput& input, const char* input_path, uint32_t& total) {
    while (!input.at_end()) {
        int count = input.read(g_pack.read_buffer.data(), PACK_READ_BUFFER_SIZE);
        if (count < 0) return fail_now("%s", read_failure(input, input_path).c_str());
        if (!g_pack.output.write(g_pack.read_buffer.data(), static_cast<uint32_t>(count)))
            return fail_write();
        total += static_cast<uint32_t>(count);
    }
    return true;
}

// Room for one more entry named `entry_name` in the fixed tables; false, reported, when there is
// none.
bool entry_fits(const char* input_path, uint32_t name_length) {
    if (g_pack.entry_count >= PACK_MAX_ENTRIES)
        return fail("ERROR: too many entries (%u at most) adding %s\n", PACK_MAX_ENTRIES,
                    input_path);
    if (name_length + 1 > PACK_NAMES_CAPACITY - g_pack.names_end)
        return fail("ERROR: too many names (%u bytes at most) adding %s\n", PACK_NAMES_CAPACITY,
                    input_path);
    return true;
}

// Completes the record being added under `entry_name` and takes it into the table.
void take_entry(const char* entry_name, uint32_t name_length, uint32_t size, int block_size) {
    ArchiveEntryRecord& record = g_pack.entries[g_pack.entry_count];
    record.name_offset = g_pack.names_end;
    record.size = size;
    record.block_size = static_cast<uint32_t>(block_size);
    std::memcpy(&g_pack.names[g_pack.names_end], entry_name, name_length + 1);
    g_pack.names_end += name_length + 1;
    ++g_pack.entry_count;
}

// Adds one entry. An input that cannot be opened is reported and packing goes on, so one run
// reports every such input, but the archive is then not put in place; false ends the pack.
bool pack_add_file(const char* input_path, const char* entry_name, int block_size) {
    PackInput input;
    switch (input.open(input_path, g_pack.options.plain_input)) {
        case PackInput::Open::opened:
            break;
        case PackInput::Open::cannot_open:
            g_pack.input_missing = true;
            return warn("ERROR: could not open %s\n", input_path);
        case PackInput::Open::too_large:
            return fail(
                "ERROR: %s is too large: %llu bytes, and an archive entry holds at most %llu\n",
                input_path, static_cast<unsigned long long>(input.size()),
                static_cast<unsigned long long>(ARCHIVE_MAX_ENTRY_SIZE));
    }
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(entry_name));
    if (!entry_fits(input_path, name_length)) return false;

    // The record is complete once the walk has read the input; its line waits for the writing.
    ArchiveEntryRecord& record = g_pack.entries[g_pack.entry_count];
    auto path = std::make_shared<const std::string>(input_path);
    uint32_t total = 0;
    if (block_size != 0 && g_pack.options.level != 0) {
        record.kind = ENTRY_KIND_BLOCKS;
        record.start = g_pack.planned_block_count;
        if (!g_pack.work->add(nullptr, [] {
                g_pack.content_start = g_pack.output.position();
                return true;
            }))
            return false;
        if (!hand_on_blocks(input, path, block_size, total)) return false;
    } else {
        if (!g_pack.work->finish_all()) return false;
        record.kind = ENTRY_KIND_STORED;
        record.start = g_pack.content_start = g_pack.output.position();
        if (!write_stored(input, input_path, total)) return false;
    }
    input.close();

    take_entry(entry_name, name_length, total, block_size);
    const bool blocks = record.kind == ENTRY_KIND_BLOCKS;
    return g_pack.work->add(
        nullptr, [blocks, total, path = std::move(path), name = std::string(entry_name)] {
            if (blocks && !store_block_offset(path->c_str())) return false;
            const uint32_t written = g_pack.output.position() - g_pack.content_start;
            progress_now("%s->%s %u->%u\n", path->c_str(), name.c_str(), total, written);
            return true;
        });
}

// Adds an empty folder as an entry of its own (entry_names_folder): stored, with nothing in it,
// where the content written so far ends.
bool pack_add_folder(const char* folder_path, const char* entry_name) {
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(entry_name));
    if (!entry_fits(folder_path, name_length) || !g_pack.work->finish_all()) return false;
    ArchiveEntryRecord& record = g_pack.entries[g_pack.entry_count];
    record.kind = ENTRY_KIND_STORED;
    record.start = g_pack.output.position();
    take_entry(entry_name, name_length, 0, 0);
    progress_now("%s->%s 0->0\n", folder_path, entry_name);
    return true;
}

bool pack_add_path(const char* path, const std::string& prefix, const char* pattern, int block_size,
                   bool recurse, bool flatten, bool keep_empty_folders) {
    if (!progress("Adding %s; blocksize=%d\n", path, block_size)) return false;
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
            if (os::last_error() != os::ERROR_CODE_FILE_NOT_FOUND)
                g_pack.input_missing = true;
            else if (keep_empty_folders && !prefix.empty())
                return pack_add_folder(path, prefix.c_str());
            return warn("Warning: no files in %s\n", path);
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
                               block_size, recurse, flatten, keep_empty_folders))
                return false;
        } else {
            if (is_own_temporary_file(path, name)) continue;
            if (!build_path(child_path, "file path", {path, name})) return false;
            if (!build_path(child_name, "entry name", {prefix.c_str(), name})) return false;
            if (!pack_add_file(child_path.c_str(), child_name.c_str(), block_size)) return false;
        }
    } while (search.next());
    // A folder named as an input has no entry name of its own: only what it holds has.
    if (!listed_anything && keep_empty_folders && !prefix.empty())
        return pack_add_folder(path, prefix.c_str());
    if (!listed_anything) return warn("Warning: no files in %s\n", path);
    return !g_pack.work->failed();
}

bool pack_write_table(const void* data, uint32_t element_count, uint32_t element_size) {
    const uint32_t raw_size = element_count * element_size;
    unsigned long compressed_size = raw_size + TABLE_COMPRESS_SLACK;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[compressed_size]);
    if (buffer == nullptr ||
        g_pack.table_deflater.compress(buffer.get(), &compressed_size,
                                       static_cast<const unsigned char*>(data), raw_size,
                                       Z_DEFAULT_COMPRESSION) != Z_OK)
        return fail_now("ERROR: could not compress the tables of %s\n", g_pack.archive_label);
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
    progress_now("\nTotal files:                             %u\n", g_pack.entry_count);
    g_pack.entry_count = 0;
    return true;
}

// How one call walks its folders (-s, -f, -e).
struct WalkSwitches {
    bool recurse = true;
    bool flatten = false;
    bool keep_empty_folders = false;
};

bool pack_names(char** names, int name_count, int block_size, const WalkSwitches& walk) {
    for (int i = 0; i < name_count; ++i)
        if (!pack_add_path(names[i], "", "*", block_size, walk.recurse, walk.flatten,
                           walk.keep_empty_folders))
            return false;
    return true;
}

bool pack_all(const char* archive_path, const char* archive_label, char** names, int name_count,
              const WalkSwitches& walk) {
    const int block_size = g_pack.options.block_size;
    const bool compressed = block_size != 0 && g_pack.options.level != 0;
    if (compressed && block_size > static_cast<int>(PACK_READ_BUFFER_SIZE))
        return fail_now("ERROR: block size %d too large (%u at most)\n", block_size,
                        PACK_READ_BUFFER_SIZE);
    const int threads = compressed ? work_threads_for(g_pack.options.threads) : 0;
    while (g_pack.deflaters.size() < static_cast<size_t>(std::max(threads, 1)))
        g_pack.deflaters.emplace_back();
    bool packed = false;
    {
        // Its workers are gone at the end of this block, before anything they use.
        OrderedWork work(threads);
        if (g_pack.jobs.size() < static_cast<size_t>(work.window()))
            g_pack.jobs.resize(static_cast<size_t>(work.window()));
        g_pack.work = &work;
        packed = pack_begin(archive_path, archive_label) &&
                 pack_names(names, name_count, block_size, walk);
        // Whatever the walk handed on is written, up to the first failure in order.
        packed = work.finish_all() && packed;
    }
    g_pack.work = nullptr;
    for (BlockJob& job : g_pack.jobs) job.input_path.reset();  // the buffers stay, not the names
    if (packed && g_pack.input_missing)
        packed = fail_now("ERROR: %s not written: not every input could be read\n", archive_label);
    return packed && pack_finish();
}

}  // namespace

int pack_run(int argc, char** argv) {
    return pack_run_as(argc, argv, nullptr);
}

int pack_run_as(int argc, char** argv, const char* archive_label) {
    WalkSwitches walk;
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
                walk.recurse = false;
                break;
            case 'f':
                walk.flatten = true;
                break;
            case 'e':
                walk.keep_empty_folders = true;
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
            case 'j': {
                int threads = parse_decimal(argument + 2);
                g_pack.options.threads = threads < 0 ? 0 : threads;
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
                           argv + index + 1, argc - index - 1, walk);
    if (!packed) g_pack.output.abandon();
    std::fflush(stdout);
    return packed ? 0 : 1;
}

int pack_main(int argc, char** argv) {
    const int status = os::finish_standard_output(pack_run(argc, argv));
    if (status != 0) std::exit(status);
    return 0;
}

void pack_reset_options() {
    g_pack.options = PackOptions{};
}

void pack_set_compressor(PackCompressFunction compressor) {
    g_pack.compressor = compressor;
}
