// Two archives compared by the content of the entries they serve, at the speed of reading them:
// entries of the same stored form (StoredForms) are equal without being inflated; every other
// entry is read to its end (scan_entries, on every processor) and compared by length, CRC-32 and
// Adler-32. The archives are mounted one after the other, never both at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"

// Opens the archive of `path` in `reader` (at the offsets the caller's command line gives).
using ArchiveOpener = std::function<ArchiveReader::Open(ArchiveReader& reader, const std::string& path)>;

struct ArchiveDifferences {
    enum Result { compared, cannot_open, unreadable } result = compared;
    std::string path;  // the archive that could not be opened or read whole
    ArchiveReader::Open open = ArchiveReader::Open::opened;  // why it could not be opened
    std::vector<std::string> failures;  // describe_read_failure of each entry it could not read
    std::vector<EntryChange> changes;   // as compare_contents gives them
    size_t unchanged = 0;               // entries of `newer` that are neither added nor changed
};

// The entries added, removed and changed from `older` to `newer`, the same as compare_contents of
// the two archives' read_contents. Failures come as reading one archive after the other meets
// them: the older's open, its entries, the newer's open, its entries; entries of the same stored
// form in both are not read, so damage they share goes unseen. `on_bytes` hears of the content
// compared or read, out of `total` (the served sizes of both), on the calling thread.
ArchiveDifferences compare_archive_contents(
    const std::string& older, const std::string& newer, const ArchiveOpener& open,
    const std::function<void(int64_t bytes, int64_t total)>& on_bytes = {});
