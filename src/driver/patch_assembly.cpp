/*
 * Builds a patch program from a program image and a payload. A payload given as a folder is first
 * packed into a temporary archive; one given as a file is taken as it is. The image, padded with
 * zeros, and the payload are then written as one output, which is mounted from disk as a last
 * check, and its entries are counted for the report. A step that fails ends the run with status 1
 * and a message on standard error.
 */
#include "driver/patch_assembly.h"

#include <cstdio>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "archive/pack_output.h"
#include "driver/argument_vector.h"
#include "driver/patch.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

namespace {

// fread returns 0 at the end of the file and on an error alike, so ferror decides the result. An
// empty file gives true and no bytes.
bool read_whole_file(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* file = os::open_buffered(path, "rb");
    if (file == nullptr) return false;
    bytes.clear();
    unsigned char chunk[1 << 16];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + count);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

bool is_folder(const char* path) {
    os::FolderSearch search;
    return search.first((std::string(path) + "\\*").c_str()) == os::FolderSearch::Start::found;
}

// Returns 1 so that a caller can report and leave in one statement; `format` must hold exactly one
// %s.
int fail(const char* format, const char* argument) {
    std::fprintf(stderr, format, argument);
    return 1;
}

}  // namespace

int mkpatch_run(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Syntax: %s program.exe payload-folder|payload.kwv output.exe\n",
                     argc > 0 ? argv[0] : "mkpatch");
        return 1;
    }
    const char* program_path = argv[1];
    const char* payload_path = argv[2];
    const char* output_path = argv[3];

    std::vector<unsigned char> program;
    if (!read_whole_file(program_path, program))
        return fail("ERROR: could not read %s\n", program_path);
    // An image of exactly 1114112 bytes still fits and gets no padding; one byte more would push
    // the payload past the offset where it is looked for.
    if (program.size() > static_cast<size_t>(PAYLOAD_OFFSET)) {
        std::fprintf(stderr, "ERROR: %s is %zu bytes, larger than the payload offset %d\n",
                     program_path, program.size(), PAYLOAD_OFFSET);
        return 1;
    }

    std::string archive_path = payload_path;
    const bool packed_here = is_folder(payload_path);
    if (packed_here) {
        archive_path = std::string(output_path) + ".payload.kwv";
        ArgumentVector pack_arguments{"mkpatch", "-q", "-n", archive_path,
                                      std::string(payload_path) + "\\"};
        if (pack_run(pack_arguments.argc(), pack_arguments.argv()) != 0)
            return fail("ERROR: could not pack the payload folder %s\n", payload_path);
    }
    std::vector<unsigned char> payload;
    const bool payload_read = read_whole_file(archive_path.c_str(), payload);
    // Deleted before the result of the read is looked at, so that a failed read leaves no
    // temporary archive behind. An archive the caller supplied stays.
    if (packed_here) os::delete_file(archive_path.c_str());
    if (!payload_read) return fail("ERROR: could not read %s\n", payload_path);

    const size_t program_size = program.size();
    program.resize(static_cast<size_t>(PAYLOAD_OFFSET), 0);
    ArchiveOutput output;
    if (!output.create(output_path) ||
        !output.write(program.data(), static_cast<uint32_t>(program.size())) ||
        !output.write(payload.data(), static_cast<uint32_t>(payload.size())) || !output.commit())
        return fail("ERROR: could not write %s\n", output_path);

    vfs_init();
    const bool mounted = vfs_mount_archive(output_path, PAYLOAD_OFFSET, "", 0) != 0;
    char name[8];
    int entries = 0;
    // The value returned is the cursor for the next call, and a negative one ends the loop. Names
    // are not used, just counted.
    for (int next = vfs_enumerate(0, name, sizeof name); next >= 0;
         next = vfs_enumerate(next, name, sizeof name))
        ++entries;
    vfs_shutdown();
    if (!mounted) {
        os::delete_file(output_path);
        return fail("ERROR: the payload of %s is no archive\n", output_path);
    }
    std::printf("%s: program %zu bytes, padded to %d, payload %zu bytes, %d entries\n", output_path,
                program_size, PAYLOAD_OFFSET, payload.size(), entries);
    return 0;
}
