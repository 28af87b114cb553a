// The builder's entry points: the switches of each call, and one pack from its start to the
// archive put in place.
#include "archive/pack.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "archive/decimal_switch.h"
#include "archive/pack_limits.h"
#include "archive/pack_messages.h"
#include "archive/pack_session.h"
#include "archive/pack_state.h"
#include "archive/pack_tables.h"
#include "archive/pack_walk.h"
#include "platform/platform.h"
#include "work/ordered_work.h"

namespace packing {

// Turns a command line or a filled PackOptions into one pack. pack_run parses switches and calls
// pack_archive, which passes run_pack two callbacks: a walk that begins the output and hands on
// the inputs, and a finish for after the walk's work is done. run_pack puts corrected options in
// force and pack_all runs the callbacks around a pool of workers. All of it works through the
// single g_pack, so two packs must not run at once; its switches, buffers and deflaters outlast a
// call.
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

// The message of a failure as the result names it: without its "ERROR: " and its line end.
std::string failure_message(std::string text) {
    // rfind from position 0 matches only at the start, so the same words further on stay: "ERROR:
    // a.txt\n" becomes "a.txt".
    for (const char* prefix : {"ERROR: ", "Error: "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Runs the walk with workers at hand, waits for their results, then calls finish only if
// everything before it succeeded.
bool pack_all(const PackOptions& options, const char* archive_label,
              const std::function<bool(const char*)>& walk, const std::function<bool()>& finish) {
    const int block_size = options.block_size;
    // Either a zero level or a zero block size means no compression; the size limit below is then
    // not applied, so level 0 with a huge block size passes.
    const bool compressed = block_size != 0 && options.level != 0;
    if (compressed && block_size > static_cast<int>(PACK_READ_BUFFER_SIZE))
        return fail_now("ERROR: block size %d too large (%u at most)\n", block_size,
                        PACK_READ_BUFFER_SIZE);
    const int threads = compressed ? work_threads_for(options.threads) : 0;
    // At least one deflater exists even with zero threads. The list only grows, so a later pack
    // reuses the streams already set up.
    while (g_pack.deflaters.size() < static_cast<size_t>(std::max(threads, 1)))
        g_pack.deflaters.emplace_back();
    bool packed = false;
    {
        // Its workers are gone at the end of this block, before anything they use.
        OrderedWork work(threads);
        // The job places are resized before any work is handed on, since growing the vector later
        // could move jobs in use.
        if (g_pack.jobs.size() < static_cast<size_t>(work.window()))
            g_pack.jobs.resize(static_cast<size_t>(work.window()));
        g_pack.work = &work;
        // A failed walk must still drain the work: finish_all stands first in the next test so
        // that && cannot skip it.
        packed = walk(archive_label);
        // Whatever the walk handed on is written, up to the first failure in order.
        packed = work.finish_all() && packed;
    }
    // The pool was local to the block above, so the pointer would dangle from here on.
    g_pack.work = nullptr;
    for (BlockJob& job : g_pack.jobs) job.input_path.reset();  // the buffers stay, not the names
    if (packed && g_pack.input_missing)
        packed = fail_now("ERROR: %s not written: not every input could be read\n", archive_label);
    return packed && finish();
}

}  // namespace

}  // namespace packing

using packing::g_pack;

// Needs both callbacks to stay valid only until it returns; it calls them before that.
PackResult packing::run_pack(const PackOptions& options,
                             const std::function<bool(const char* label)>& walk,
                             const std::function<bool()>& finish) {
    // A copy with values forced into range, such as level 12 to 9 and block size -5 to 0. Code
    // reached from the walk must read g_pack.options, not the caller's struct.
    PackOptions in_force = options;
    in_force.level = std::clamp(options.level, 0, 9);
    in_force.block_size = std::max(options.block_size, 0);
    in_force.threads = std::max(options.threads, 0);
    const std::string& label =
        options.archive_label.empty() ? options.archive_path : options.archive_label;
    g_pack.options = &in_force;
    g_pack.output_too_large = false;
    g_pack.failure.clear();
    const bool packed = packing::pack_all(in_force, label.c_str(), walk, finish);
    // Abandoned on any failure, whether in the walk, a worker's result or finish.
    if (!packed) g_pack.output.abandon();
    std::fflush(stdout);
    // in_force dies with this call, so the pointer to it is cleared first.
    g_pack.options = nullptr;
    PackResult result;
    if (!packed) {
        result.status = Status::failure(packing::failure_message(std::move(g_pack.failure)));
        result.reached_2_gib = g_pack.output_too_large;
    }
    // The text may have been moved from above; clearing gives it a known empty state.
    g_pack.failure.clear();
    return result;
}

PackResult pack_archive(const PackOptions& options) {
    const packing::WalkSwitches walk{!options.skip_subfolders, options.flatten,
                                     options.empty_folder_entries};
    // The lambda takes the block size from g_pack.options, which run_pack has set by then, and
    // entry_count is read only when finish runs, after the walk has ended.
    return packing::run_pack(
        options,
        [&](const char* label) {
            return packing::pack_begin(options.archive_path.c_str(), label) &&
                   packing::pack_names(options.inputs, g_pack.options->block_size, walk);
        },
        [] { return packing::pack_finish(g_pack.entry_count); });
}

int pack_run(int argc, char** argv) {
    // Quiet, level, plain input, block size and threads are kept here and carry over to the next
    // call, even when this one ends in the usage text; -s, -f and -e last for one call.
    packing::PersistentSwitches& switches = g_pack.switches;
    PackOptions options;
    int index = 1;
    bool usage = false;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        const char* argument = argv[index];
        // Only the letter after the dash is looked at, so "-quiet" acts as "-q", and a lone "-"
        // falls to the usage text.
        switch (argument[1]) {
            case 'q':
                switches.quiet = true;
                break;
            case 'n':
                switches.plain_input = true;
                break;
            case 's':
                options.skip_subfolders = true;
                break;
            case 'f':
                options.flatten = true;
                break;
            case 'e':
                options.empty_folder_entries = true;
                break;
            case 'm': {
                // No digits parse as 0, so a bare "-m" turns compression off; "-m12" gives 9.
                int level = parse_decimal(argument + 2);
                switches.level = level > 9 ? 9 : level < 0 ? 0 : level;
                break;
            }
            case 'b': {
                int block_size = parse_decimal(argument + 2);
                switches.block_size = block_size < 0 ? 0 : block_size;
                break;
            }
            case 'j': {
                int threads = parse_decimal(argument + 2);
                switches.threads = threads < 0 ? 0 : threads;
                break;
            }
            default:
                usage = true;
                break;
        }
        if (usage) break;
    }
    // Two arguments must remain, the archive and at least one input.
    if (usage || argc - index < 2) {
        std::printf(packing::USAGE_TEXT, argc > 0 ? argv[0] : "");
        return 1;
    }
    options.archive_path = argv[index];
    options.inputs.assign(argv + index + 1, argv + argc);
    options.quiet = switches.quiet;
    options.level = switches.level;
    options.plain_input = switches.plain_input;
    options.block_size = switches.block_size;
    options.threads = switches.threads;
    return pack_archive(options).status.ok() ? 0 : 1;
}

int pack_main(int argc, char** argv) {
    const int status = os::finish_standard_output(pack_run(argc, argv));
    // A failure ends the process here, so a caller gets control back only on success, with 0.
    if (status != 0) std::exit(status);
    return 0;
}

// Restores the defaults of the carried-over switches; the compressor set below is left as it is.
void pack_reset_options() {
    g_pack.switches = packing::PersistentSwitches{};
}

void pack_set_compressor(PackCompressFunction compressor) {
    g_pack.compressor = compressor;
}
