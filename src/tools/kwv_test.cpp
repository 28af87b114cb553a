// kwv test: every entry read to its end, each damaged one named.
#include <cstdio>

#include "kwv_archive.h"
#include "kwv_progress.h"

int kwv_test(const KwvArguments& arguments) {
    const std::string& path = arguments.operands[0];
    ArchiveReader reader;
    if (!open_archive(reader, arguments, path)) return KWV_FAILURE;
    Progress progress(reader.served_size(), progress_is_wanted());
    size_t damaged = 0;
    size_t shadowed = 0;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const VfsCatalogEntry& entry = reader.entries()[i];
        // Never read by anybody: worth a word, but no damage.
        if (entry.shadowed) {
            ++shadowed;
            continue;
        }
        const ArchiveReader::Read read = reader.read(i, [&](const unsigned char*, int count) {
            progress.advance(count);
            return true;
        });
        if (read.result == ArchiveReader::Read::complete) continue;
        progress.clear();
        report_failure(describe_read_failure(entry, read));
        ++damaged;
    }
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
