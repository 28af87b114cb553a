// kwv cat: one entry's content to standard output, byte for byte.
#include <cstdio>

#include "kwv_archive.h"
#include "kwv_progress.h"
#include "platform/platform.h"

int kwv_cat(const KwvArguments& arguments) {
    const std::string& path = arguments.operands[0];
    const std::string& name = arguments.operands[1];
    ArchiveReader reader;
    if (Status opened = open_archive(reader, arguments, path); !opened)
        return report_failure(opened);
    // Both names go through entry_key, so they are compared in one common form and not as typed.
    const std::string key = entry_key(name);
    size_t index = 0;
    // Stops at the first entry of that key that is not shadowed; running off the end leaves index
    // equal to the entry count, which means not found.
    while (index < reader.entries().size() &&
           (reader.entries()[index].shadowed || entry_key(reader.entries()[index].name) != key))
        ++index;
    if (index == reader.entries().size())
        return report_failure(Status::failure(path + " has no entry " + name));
    // Must come before the first fwrite: in text mode Windows would turn each LF of the content
    // into CR LF.
    if (!os::set_binary_output())
        return report_failure(Status::failure("could not put standard output into binary mode"));

    // A short fwrite makes the callback return false, which comes back as `stopped` and is kept
    // apart from damage in the archive.
    Progress progress(reader.entries()[index].size, progress_is_wanted(true));
    const ArchiveReader::Read read = reader.read(index, [&](const unsigned char* bytes, int count) {
        progress.advance(count);
        return std::fwrite(bytes, 1, static_cast<size_t>(count), stdout) ==
               static_cast<size_t>(count);
    });
    progress.clear();
    // Standard output that takes no more: the program's end says so.
    if (read.result == ArchiveReader::Read::stopped) return KWV_FAILURE;
    if (read.result != ArchiveReader::Read::complete)
        return report_failure(
            Status::failure(describe_read_failure(reader.entries()[index], read)));
    return KWV_SUCCESS;
}
