/*
 * Compares two archives by the content each key serves, and reads archives into maps of sizes and
 * checksums. A comparison opens both archives once to learn base offset and entries, pairs entries
 * by key and marks those whose stored forms match, then opens each again to scan the rest. The
 * resulting maps are merged in key order into removed, added and changed entries. Marks are entry
 * indices, so both openings of an archive must list its entries in the same order.
 */
#include "archive/archive_comparison.h"

#include <map>

#include "archive/entry_scan.h"
#include "archive/stored_form.h"

namespace {

// One archive of the two, as its first opening found it.
struct Side {
    std::string path;
    ArchiveReader::Open open = ArchiveReader::Open::cannot_open;
    // Found by the first opening and handed to later ones, so that they read the archive at the
    // same place in the file.
    int32_t base = 0;
    std::vector<VfsCatalogEntry> entries;
    int64_t served = 0;
    std::vector<bool> same;  // entries of the same stored form as their counterpart's
};

Side open_side(const std::string& path, const ArchiveOpener& open) {
    Side side;
    side.path = path;
    ArchiveReader reader;
    side.open = open(reader, path);
    if (side.open != ArchiveReader::Open::opened) return side;
    side.base = reader.base_offset();
    side.entries = reader.entries();
    side.served = reader.served_size();
    side.same.assign(side.entries.size(), false);
    return side;
}

// The entry each key is served from: the first that is not shadowed.
std::map<std::string, size_t> served_by_key(const Side& side) {
    std::map<std::string, size_t> first;
    // A shadowed entry is passed over, and emplace keeps the lowest index if a key still comes
    // twice.
    for (size_t i = 0; i < side.entries.size(); ++i)
        if (!side.entries[i].shadowed) first.emplace(entry_key(side.entries[i].name), i);
    return first;
}

void mark_same_stored_forms(Side& older, Side& newer,
                            const std::function<void(int64_t)>& on_bytes) {
    StoredForms forms;
    // Without the stored forms nothing is marked, so the comparison still works but reads both
    // archives in full.
    if (!forms.open(older.path, older.base, newer.path, newer.base)) return;
    const std::map<std::string, size_t> old_keys = served_by_key(older);
    for (const auto& [key, new_index] : served_by_key(newer)) {
        const auto old_key = old_keys.find(key);
        if (old_key == old_keys.end() ||
            !forms.same(older.entries[old_key->second], newer.entries[new_index]))
            continue;
        older.same[old_key->second] = true;
        newer.same[new_index] = true;
        // The entry will be read on neither side, yet the total counts it on both: 10 bytes here
        // advance progress by 20. Widening comes before doubling, so the product is 64-bit.
        on_bytes(int64_t{newer.entries[new_index].size} * 2);
    }
}

// The entries of the same stored form as their counterpart's are not read.
ArchiveReader::Open read_side(const Side& side, ArchiveContents& contents,
                              const std::function<void(int64_t)>& on_bytes) {
    ArchiveReader reader;
    const ArchiveReader::Open opened = reader.open(side.path.c_str(), {side.base});
    // A failure is in contents.failures, which the caller looks at.
    if (opened == ArchiveReader::Open::opened)
        (void)read_contents(
            reader, contents, [&](int bytes) { on_bytes(bytes); },
            [&](size_t index) { return side.same[index]; });
    return opened;
}

}  // namespace

ArchiveDifferences compare_archive_contents(const std::string& older, const std::string& newer,
                                            const ArchiveOpener& open,
                                            const std::function<void(int64_t, int64_t)>& on_bytes) {
    ArchiveDifferences differences;
    const auto fail = [&](const Side& side, ArchiveReader::Open opened) {
        differences.result = ArchiveDifferences::cannot_open;
        differences.path = side.path;
        differences.open = opened;
        return differences;
    };
    Side old_side = open_side(older, open);
    if (old_side.open != ArchiveReader::Open::opened) return fail(old_side, old_side.open);
    Side new_side = open_side(newer, open);
    // A newer archive that did not open is not reported yet: the loop below reads the older one
    // first, so a failure there takes precedence.
    const bool newer_opened = new_side.open == ArchiveReader::Open::opened;
    const int64_t total = old_side.served + (newer_opened ? new_side.served : 0);
    const std::function<void(int64_t)> advance = [&](int64_t bytes) {
        // The wrapper can be called even when the caller passed no progress function.
        if (on_bytes) on_bytes(bytes, total);
    };
    if (newer_opened) mark_same_stored_forms(old_side, new_side, advance);

    ArchiveContents contents[2];
    const Side* sides[2] = {&old_side, &new_side};
    for (int i = 0; i < 2; ++i) {
        const Side& side = *sides[i];
        if (side.open != ArchiveReader::Open::opened) return fail(side, side.open);
        const ArchiveReader::Open opened = read_side(side, contents[i], advance);
        if (opened != ArchiveReader::Open::opened) return fail(side, opened);
        // Must come before the comparison: an unreadable entry is absent from the items and would
        // pass for a removed or added one.
        if (!contents[i].failures.empty()) {
            differences.result = ArchiveDifferences::unreadable;
            differences.path = side.path;
            differences.failures = std::move(contents[i].failures);
            return differences;
        }
    }
    differences.changes = compare_contents(contents[0], contents[1]);
    // Starts from the newer archive's items and takes off the added and changed ones. With 5
    // items, 1 added, 1 changed and 2 removed, 3 are unchanged; removed entries were never among
    // the 5.
    differences.unchanged = contents[1].items.size();
    for (const EntryChange& change : differences.changes)
        if (change.kind != EntryChange::removed) --differences.unchanged;
    return differences;
}

// Entries that `known` accepts are not scanned: they get their listed size and zero checksums. In
// a comparison both counterparts are marked together, so zeros meet zeros.
Status read_contents(ArchiveReader& reader, ArchiveContents& contents,
                     const std::function<void(int)>& on_bytes,
                     const std::function<bool(size_t)>& known) {
    contents = ArchiveContents{};
    std::vector<size_t> indices;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const VfsCatalogEntry& entry = reader.entries()[i];
        if (entry.shadowed) continue;
        if (known && known(i))
            contents.items.emplace(entry_key(entry.name),
                                   ArchiveContents::Item{entry.name, entry.size, 0, 0});
        else
            indices.push_back(i);
    }
    std::function<void(const unsigned char*, int)> heard;
    if (on_bytes) heard = [&](const unsigned char*, int count) { on_bytes(count); };
    // A failed entry is recorded and left out of the items. For a complete one, the size kept is
    // the position the read reached, not the listed size.
    scan_entries(
        reader, indices, true,
        [&](size_t index, const ScannedEntry& scanned) {
            const VfsCatalogEntry& entry = reader.entries()[index];
            if (scanned.read.result != ArchiveReader::Read::complete)
                contents.failures.push_back(describe_read_failure(entry, scanned.read));
            else
                contents.items.emplace(entry_key(entry.name),
                                       ArchiveContents::Item{entry.name, scanned.read.position,
                                                             scanned.crc32, scanned.adler32});
        },
        heard);
    if (contents.failures.empty()) return Status();
    std::string failures;
    for (const std::string& failure : contents.failures)
        failures += (failures.empty() ? "" : "; ") + failure;
    return Status::failure(failures);
}

// `wanted` must hold a function and is asked with the entry's key, not its name as stored.
// Unwanted entries stay in the result with zero checksums, so their presence does not mean they
// were read.
Expected<ArchiveContents> read_archive_entries(
    const std::string& path, const std::function<bool(const std::string& key)>& wanted) {
    ArchiveReader reader;
    ArchiveContents contents;
    if (reader.open(path.c_str(), {0}) != ArchiveReader::Open::opened ||
        !read_contents(reader, contents, {}, [&](size_t index) {
            return !wanted(entry_key(reader.entries()[index].name));
        }))
        return failure_f("could not read %s", path.c_str());
    return contents;
}

std::vector<EntryChange> compare_contents(const ArchiveContents& older,
                                          const ArchiveContents& newer) {
    std::vector<EntryChange> changes;
    auto old_item = older.items.begin();
    auto new_item = newer.items.begin();
    // Both maps must be sorted by the same key order. With older keys a, c and newer keys b, c,
    // the walk reports a removed, b added, then compares the two c items.
    while (old_item != older.items.end() || new_item != newer.items.end()) {
        if (new_item == newer.items.end() ||
            (old_item != older.items.end() && old_item->first < new_item->first)) {
            changes.push_back({EntryChange::removed, old_item->second.name, old_item->second.size});
            ++old_item;
        } else if (old_item == older.items.end() || new_item->first < old_item->first) {
            changes.push_back({EntryChange::added, new_item->second.name, new_item->second.size});
            ++new_item;
        } else {
            if (!(old_item->second == new_item->second))
                changes.push_back(
                    {EntryChange::changed, new_item->second.name, new_item->second.size});
            ++old_item;
            ++new_item;
        }
    }
    return changes;
}
