// kwv test: every entry read to its end, each damaged one named.
#include <cstdio>

#include "archive/entry_scan.h"
#include "kwv_archive.h"
#include "kwv_progress.h"

int kwv_test(const KwvArguments& arguments) {
    const std::string& path = arguments.operands[0];
    ArchiveReader reader;
    if (Status opened = open_archive(reader, arguments, path); !opened)
        return report_failure(opened);
    Progress progress(reader.served_size(), progress_is_wanted());
    size_t damaged = 0;
    size_t shadowed = 0;
    std::vector<size_t> indices;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        // Never read by anybody: worth a word, but no damage.
        if (reader.entries()[i].shadowed)
            ++shadowed;
        else
            indices.push_back(i);
    }
    scan_entries(
        reader, indices, false,
        [&](size_t index, const ScannedEntry& scanned) {
            if (scanned.read.result == ArchiveReader::Read::complete) return;
            progress.clear();
            report_failure(
                Status::failure(describe_read_failure(reader.entries()[index], scanned.read)));
            ++damaged;
        },
        [&](const unsigned char*, int count) { progress.advance(count); });
    progress.clear();
    const size_t count = reader.entries().size();
    if (shadowed != 0)
        std::printf("%s: %zu entries shadowed by earlier entries of the same name\n", path.c_str(),
                    shadowed);
    if (damaged != 0) {
        std::printf("%s: %zu of %zu entries damaged\n", path.c_str(), damaged, count);
        return KWV_FAILURE;
    }
    std::printf("%s: %zu entries, all sound\n", path.c_str(), count);
    return KWV_SUCCESS;
}
