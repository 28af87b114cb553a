// kwv extract: the entries that match wildcard patterns, written as the extractor writes them.
#include <cstdio>

#include "archive/unpack.h"
#include "kwv_archive.h"
#include "kwv_progress.h"
#include "platform/path_text.h"
#include "platform/platform.h"

int kwv_extract(const KwvArguments& arguments) {
    const std::string& path = arguments.operands[0];
    // Everything after the archive is a pattern; an empty list selects all entries that are not
    // shadowed.
    const std::vector<std::string> patterns(arguments.operands.begin() + 1,
                                            arguments.operands.end());
    ArchiveReader reader;
    if (Status opened = open_archive(reader, arguments, path); !opened)
        return report_failure(opened);

    std::vector<size_t> chosen;
    std::vector<bool> pattern_used(patterns.size(), false);
    int64_t total = 0;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const VfsCatalogEntry& entry = reader.entries()[i];
        if (entry.shadowed) continue;
        bool wanted = patterns.empty();
        // Does not stop at the first match, so that each matching pattern is marked as used: with
        // "*.txt" and "a*", the entry a.txt marks both.
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (!os::wildcard_match(patterns[p].c_str(), entry.name.c_str())) continue;
            pattern_used[p] = true;
            wanted = true;
        }
        if (!wanted) continue;
        chosen.push_back(i);
        total += entry.size;
    }
    int status = KWV_SUCCESS;
    // An unmatched pattern makes the exit status a failure, but the entries chosen by the others
    // are still written.
    for (size_t p = 0; p < patterns.size(); ++p)
        if (!pattern_used[p])
            status =
                report_failure(Status::failure("no entry of " + path + " matches " + patterns[p]));

    // The extractor's rules for the folder: separators at its end go, and it is made one level
    // deep.
    std::string folder = arguments.output_folder.empty() ? "." : arguments.output_folder;
    while (folder.size() > 1 && os::is_path_separator(folder.back())) folder.pop_back();
    os::create_directory(folder.c_str());  // an existing folder is kept

    Progress progress(total, progress_is_wanted());
    for (size_t i : chosen) {
        // Cleared before each entry, so that anything printed for it starts on a clear line.
        progress.clear();
        const UnpackEntry result =
            unpack_entry(reader.entries()[i].name.c_str(), folder, false, reader.base_offset(),
                         [&](int count) { progress.advance(count); });
        // A refused entry is noted and the loop goes on; a failed one ends the command at once,
        // leaving the remaining entries unwritten.
        if (result == UnpackEntry::refused) status = KWV_FAILURE;
        if (result == UnpackEntry::failed) return KWV_FAILURE;
    }
    progress.clear();
    std::fflush(stdout);
    return status;
}
