// kwv diff: entries added, removed and changed between two archives, compared by content.
#include <cstdio>
#include <memory>

#include "archive/archive_comparison.h"
#include "kwv_archive.h"
#include "kwv_progress.h"

int kwv_diff(const KwvArguments& arguments) {
    // Stays null until the comparison first reports bytes, because the total arrives with that
    // call. A comparison that ends before then shows no progress and has nothing to clear.
    std::unique_ptr<Progress> progress;
    const ArchiveDifferences differences = compare_archive_contents(
        arguments.operands[0], arguments.operands[1],
        [&](ArchiveReader& reader, const std::string& path) {
            // The same arguments serve both archives. The quiet form prints nothing; the outcome
            // comes back in differences.open and is described below.
            return open_archive_quietly(reader, arguments, path);
        },
        [&](int64_t bytes, int64_t total) {
            if (!progress) progress = std::make_unique<Progress>(total, progress_is_wanted());
            progress->advance(bytes);
        });
    if (progress) progress->clear();
    switch (differences.result) {
        case ArchiveDifferences::compared:
            break;
        case ArchiveDifferences::cannot_open:
            return report_failure(Status::failure(
                describe_open_failure(differences.open, arguments, differences.path)));
        case ArchiveDifferences::unreadable:
            // Each failure gets its own line, so one unreadable entry does not hide the others.
            for (const std::string& failure : differences.failures)
                report_failure(Status::failure(differences.path + ": " + failure));
            return KWV_FAILURE;
    }
    size_t counts[3] = {0, 0, 0};
    // Indexed by change.kind, as is `counts`: the words must stay in the order of the EntryChange
    // values, and a fourth kind would need both arrays extended.
    static const char* const WORDS[3] = {"added", "removed", "changed"};
    for (const EntryChange& change : differences.changes) {
        ++counts[change.kind];
        std::printf("%-8s %s\n", WORDS[change.kind], change.name.c_str());
    }
    std::printf("%zu added, %zu removed, %zu changed, %zu unchanged\n", counts[EntryChange::added],
                counts[EntryChange::removed], counts[EntryChange::changed], differences.unchanged);
    return KWV_SUCCESS;
}
