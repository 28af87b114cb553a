// kwv diff: entries added, removed and changed between two archives, compared by content.
#include <cstdio>

#include "kwv_archive.h"
#include "kwv_progress.h"

namespace {

// Reads every entry of one archive; false, with the failures named, when any cannot be read.
bool read_archive(const KwvArguments& arguments, const std::string& path,
                  ArchiveContents& contents) {
    ArchiveReader reader;
    if (!open_archive(reader, arguments, path)) return false;
    Progress progress(reader.served_size(), progress_is_wanted());
    if (read_contents(reader, contents, [&](int count) { progress.advance(count); })) return true;
    progress.clear();
    for (const std::string& failure : contents.failures) report_failure(path + ": " + failure);
    return false;
}

}  // namespace

int kwv_diff(const KwvArguments& arguments) {
    ArchiveContents older, newer;
    if (!read_archive(arguments, arguments.operands[0], older) ||
        !read_archive(arguments, arguments.operands[1], newer))
        return KWV_FAILURE;
    size_t counts[3] = {0, 0, 0};
    static const char* const WORDS[3] = {"added", "removed", "changed"};
    for (const EntryChange& change : compare_contents(older, newer)) {
        ++counts[change.kind];
        std::printf("%-8s %s\n", WORDS[change.kind], change.name.c_str());
    }
    const size_t unchanged =
        newer.items.size() - counts[EntryChange::added] - counts[EntryChange::changed];
    std::printf("%zu added, %zu removed, %zu changed, %zu unchanged\n", counts[EntryChange::added],
                counts[EntryChange::removed], counts[EntryChange::changed], unchanged);
    return KWV_SUCCESS;
}
