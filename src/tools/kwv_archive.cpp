#include "kwv_archive.h"

#include <cstdio>

#include "driver/patch_program.h"

bool open_archive(ArchiveReader& reader, const KwvArguments& arguments, const std::string& path) {
    const char* file = path.c_str();
    const ArchiveReader::Open result = arguments.has_offset
                                           ? reader.open(file, {arguments.offset})
                                           : reader.open(file, {0, PAYLOAD_OFFSET});
    if (result == ArchiveReader::Open::opened) return true;
    std::fflush(stdout);
    if (arguments.has_offset)
        report_failure(describe_open_failure(result, file, {arguments.offset}));
    else
        report_failure(describe_open_failure(result, file, {0, PAYLOAD_OFFSET}));
    return false;
}

int report_failure(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", text.c_str());
    return KWV_FAILURE;
}
