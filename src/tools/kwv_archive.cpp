/*
 * Opens the archive a command names and turns a failed open into one printed error. Opening and
 * describing pick the same offsets from the arguments (the given one alone, or 0 and
 * PAYLOAD_OFFSET), so a message speaks of the places that were tried.
 */
#include "kwv_archive.h"

#include <cstdio>

#include "patchfile/patch_program.h"

Status open_archive(ArchiveReader& reader, const KwvArguments& arguments, const std::string& path) {
    const ArchiveReader::Open result = open_archive_quietly(reader, arguments, path);
    if (result == ArchiveReader::Open::opened) return Status();
    return Status::failure(describe_open_failure(result, arguments, path));
}

ArchiveReader::Open open_archive_quietly(ArchiveReader& reader, const KwvArguments& arguments,
                                         const std::string& path) {
    const char* file = path.c_str();
    // The flag is tested and not the number, because --offset 0 is a valid request that rules out
    // PAYLOAD_OFFSET.
    return arguments.has_offset ? reader.open(file, {arguments.offset})
                                : reader.open(file, {0, PAYLOAD_OFFSET});
}

std::string describe_open_failure(ArchiveReader::Open result, const KwvArguments& arguments,
                                  const std::string& path) {
    const char* file = path.c_str();
    if (arguments.has_offset) return describe_open_failure(result, file, {arguments.offset});
    return describe_open_failure(result, file, {0, PAYLOAD_OFFSET});
}

int report_failure(const Status& failure) {
    // Standard output may be buffered, so without the flush the error could appear ahead of lines
    // printed earlier.
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", failure.message().c_str());
    return KWV_FAILURE;
}
