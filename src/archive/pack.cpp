// The builder's entry points: the switches of each call, and one pack from its start to the
// archive put in place.
#include "archive/pack.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "archive/pack_limits.h"
#include "archive/pack_messages.h"
#include "archive/pack_state.h"
#include "archive/pack_tables.h"
#include "archive/pack_walk.h"
#include "platform/platform.h"
#include "work/ordered_work.h"

namespace packing {

PackState g_pack;

namespace {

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

}  // namespace packing

using packing::g_pack;

bool pack_failed_at_2_gib() {
    return g_pack.output_too_large;
}

int pack_run(int argc, char** argv) {
    return pack_run_as(argc, argv, nullptr);
}

int pack_run_as(int argc, char** argv, const char* archive_label) {
    g_pack.output_too_large = false;
    packing::WalkSwitches walk;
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
                int level = packing::parse_decimal(argument + 2);
                g_pack.options.level = level > 9 ? 9 : level < 0 ? 0 : level;
                break;
            }
            case 'b': {
                int block_size = packing::parse_decimal(argument + 2);
                g_pack.options.block_size = block_size < 0 ? 0 : block_size;
                break;
            }
            case 'j': {
                int threads = packing::parse_decimal(argument + 2);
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
        std::printf(packing::USAGE_TEXT, argc > 0 ? argv[0] : "");
        return 1;
    }
    const char* archive_path = argv[index];
    bool packed =
        packing::pack_all(archive_path, archive_label != nullptr ? archive_label : archive_path,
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
    g_pack.options = packing::PackOptions{};
}

void pack_set_compressor(PackCompressFunction compressor) {
    g_pack.compressor = compressor;
}
