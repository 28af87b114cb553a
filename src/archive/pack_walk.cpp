// The builder's walk: named files and folder trees into entries.
#include "archive/pack_walk.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/pack_content.h"
#include "archive/pack_input.h"
#include "archive/pack_limits.h"
#include "archive/pack_messages.h"
#include "archive/pack_state.h"
#include "archive/pack_tables.h"
#include "format/archive_format.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

namespace packing {

namespace {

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

// Whether an entry may bear `entry_name`. Windows opens a device by such a name (a file "nul.txt"
// reads as empty, "COM1" waits on a port), and no extractor writes it: the input is reported as
// one that cannot be opened, and `outcome` is what the report returns.
bool takes_name(const char* input_path, const char* entry_name, bool& outcome) {
    if (vfs_entry_name_is_safe(entry_name)) return true;
    g_pack.input_missing = true;
    outcome = warn(
        "ERROR: could not open %s: %s is no name Windows can hold (it names a device, a "
        "drive or a folder above)\n",
        input_path, entry_name);
    return false;
}

}  // namespace

// An input that cannot be opened is reported and packing goes on, so one run reports every such
// input.
bool pack_add_file(const char* input_path, const char* entry_name, int block_size) {
    if (bool outcome; !takes_name(input_path, entry_name, outcome)) return outcome;
    PackInput input;
    switch (input.open(input_path, g_pack.options->plain_input)) {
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
    if (block_size != 0 && g_pack.options->level != 0) {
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

namespace {

// Adds an empty folder as an entry of its own (entry_names_folder): stored, with nothing in it,
// where the content written so far ends.
bool pack_add_folder(const char* folder_path, const char* entry_name) {
    if (bool outcome; !takes_name(folder_path, entry_name, outcome)) return outcome;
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

}  // namespace

bool pack_names(const std::vector<std::string>& names, int block_size, const WalkSwitches& walk) {
    for (const std::string& name : names)
        if (!pack_add_path(name.c_str(), "", "*", block_size, walk.recurse, walk.flatten,
                           walk.keep_empty_folders))
            return false;
    return true;
}

}  // namespace packing
