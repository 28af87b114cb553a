// Two archives compared by the content of the entries they serve, at the speed of reading them:
// entries of the same stored form (StoredForms) are equal without being inflated; every other
// entry is read to its end (scan_entries, on every processor) and compared by length, CRC-32 and
// Adler-32. The archives are mounted one after the other, never both at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "base/status.h"

// The content of every entry an archive serves, keyed by entry_key: its length and two checksums
// of its bytes (CRC-32 and Adler-32), which is how entries are compared by content.
struct ArchiveContents {
    struct Item {
        std::string name;  // as written in the archive
        uint32_t size;
        uint32_t crc32;
        uint32_t adler32;
        bool operator==(const Item& other) const {
            return size == other.size && crc32 == other.crc32 && adler32 == other.adler32;
        }
    };
    std::map<std::string, Item> items;
    std::vector<std::string>
        failures;  // describe_read_failure of every entry that could not be read
};

// Reads every entry `reader` serves into `contents`, on every processor (scan_entries); `on_bytes`
// hears of every piece read. An entry for whose index `known` answers true is not read: it stands
// in with its stated size and checksums of 0, for a caller that knows it equal to its counterpart
// by other means. Success when every entry was read whole; otherwise fails naming the entries that
// were not (as describe_read_failure gives each, "; " between them), which `contents.failures`
// also lists one by one beside all that was read.
Status read_contents(ArchiveReader& reader, ArchiveContents& contents,
                     const std::function<void(int)>& on_bytes = {},
                     const std::function<bool(size_t index)>& known = {});

// Opens the archive file at `path` and reads, as read_contents does, the entries for whose
// entry_key `wanted` answers true; the others stand in with checksums of 0. Fails with "could not
// read <path>" when it does not open or one of the entries wanted cannot be read whole.
Expected<ArchiveContents> read_archive_entries(
    const std::string& path, const std::function<bool(const std::string& key)>& wanted);

struct EntryChange {
    enum Kind { added, removed, changed } kind;
    std::string name;  // as the newer archive writes it (the older for a removed entry)
    uint32_t size;     // in the newer archive (the older for a removed entry)
};
// The entries added, removed and changed from `older` to `newer`, in entry_key order.
std::vector<EntryChange> compare_contents(const ArchiveContents& older,
                                          const ArchiveContents& newer);

// Opens the archive of `path` in `reader` (at the offsets the caller's command line gives).
using ArchiveOpener =
    std::function<ArchiveReader::Open(ArchiveReader& reader, const std::string& path)>;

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
