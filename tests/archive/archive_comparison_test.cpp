// Whole archives read on the workers and compared by content: the parallel read against the
// one-entry reader, entries of the same stored form taken as equal unread, and archives of other
// switches still equal by content.
#include "archive/archive_comparison.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/entry_scan.h"
#include "archive_bytes.h"
#include "test_files.h"

using test_files::sample_bytes;
using test_files::write;

namespace {

// Holds the two helpers the comparison tests share. Archive names are relative, so the tests read
// back what they wrote under the same names.
class ArchiveComparisonTest : public test_files::ScratchTest {
  protected:
    // The caller supplies how an archive is opened. The path reaches the callback as a parameter,
    // so one callback serves both archives.
    static ArchiveDifferences compare(const std::string& older, const std::string& newer) {
        return compare_archive_contents(older, newer, [](ArchiveReader& reader,
                                                        const std::string& path) {
            return reader.open(path.c_str(), {0});
        });
    }
    // Turns each change into one line, such as "changed stored.txt 3000", so that a whole result
    // compares as a list, order included. The kind indexes WORDS directly, so the words must stay
    // in the order of the kind's enumerators.
    static std::vector<std::string> changes(const ArchiveDifferences& differences) {
        static const char* const WORDS[] = {"added ", "removed ", "changed "};
        std::vector<std::string> lines;
        for (const EntryChange& change : differences.changes)
            lines.push_back(WORDS[change.kind] + change.name + " " + std::to_string(change.size));
        return lines;
    }
};

// Every entry read by the workers comes to what the one-entry reader makes of it, damage and
// checksums included, and its bytes are heard in order, whatever the number of workers.
TEST_F(ArchiveComparisonTest, ScanReadsAsTheReaderDoes) {
    write("disk.txt", "on the disk");
    ArchiveBytes archive;
    archive.add_blocks("long.bin", sample_bytes(300000, 1), 4096);  // 74 blocks, many jobs
    archive.add_blocks("broken.bin", sample_bytes(200000, 2), 1000);
    archive.add_stored("stored.bin", sample_bytes(150000, 3));
    archive.add_disk_file("disk.txt");
    archive.add_empty_blocks("hollow.bin", 5000, 1000);
    archive.add_blocks("LONG.bin", "shadowed", 100);
    archive.add_blocks("after.bin", sample_bytes(9000, 4), 512);
    std::string bytes = archive.build();
    // broken.bin, block 150 of 200: blocks after it are in flight when its worker fails.
    bytes[archive.offsets[75 + 150] + 5] ^= 0x55;
    write("scan.kwv", bytes);

    ArchiveReader reader;
    ASSERT_EQ(reader.open("scan.kwv", {0}), ArchiveReader::Open::opened);
    std::vector<size_t> indices;
    std::vector<ScannedEntry> expected;
    std::string content;  // what the reader reads of each entry, one after another
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        indices.push_back(i);
        ScannedEntry entry{{}, static_cast<uint32_t>(crc32(0, nullptr, 0)),
                           static_cast<uint32_t>(adler32(0, nullptr, 0))};
        entry.read = reader.read(i, [&](const unsigned char* data, int count) {
            entry.crc32 = static_cast<uint32_t>(crc32(entry.crc32, data, static_cast<uInt>(count)));
            entry.adler32 =
                static_cast<uint32_t>(adler32(entry.adler32, data, static_cast<uInt>(count)));
            content.append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
            return true;
        });
        expected.push_back(entry);
    }
    ASSERT_EQ(expected[1].read.result, ArchiveReader::Read::damaged);
    ASSERT_EQ(describe_read_failure(reader.entries()[1], expected[1].read),
              "entry broken.bin is damaged at byte 150000 (block 150)");

    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::vector<size_t> order;
        std::string heard;
        scan_entries(
            reader, indices, true,
            [&](size_t index, const ScannedEntry& scanned) {
                order.push_back(index);
                EXPECT_EQ(scanned.read.result, expected[index].read.result) << index;
                EXPECT_EQ(scanned.read.position, expected[index].read.position) << index;
                EXPECT_EQ(scanned.crc32, expected[index].crc32) << index;
                EXPECT_EQ(scanned.adler32, expected[index].adler32) << index;
            },
            [&](const unsigned char* data, int count) {
                heard.append(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
            },
            threads);
        EXPECT_EQ(order, indices);
        EXPECT_TRUE(heard == content) << heard.size() << " bytes heard of " << content.size();
    }
}

// Entries of the same stored form are equal unread: damage both archives share goes unseen. Any
// stored byte that differs has its entries read and compared: by content, or named as damage.
TEST_F(ArchiveComparisonTest, SameStoredFormsAreEqualUnreadOthersAreRead) {
    const std::string text = sample_bytes(3000, 5);
    ArchiveBytes archive;
    archive.add_blocks("bad.bin", sample_bytes(300, 6), 100);
    archive.add_stored("stored.txt", text);
    archive.add_blocks("blocks.bin", text, 1000);
    std::string older = archive.build();
    // Done before either file is written, so both archives carry the same damage. bad.bin has 3
    // blocks of 100 bytes and is added first, so offsets[1] is its block 1.
    older[archive.offsets[1] + 4] ^= 0x55;  // bad.bin, block 1
    write("older.kwv", older);
    write("same.kwv", older);

    ArchiveDifferences same = compare("older.kwv", "same.kwv");
    EXPECT_EQ(same.result, ArchiveDifferences::compared) << same.failures.size();
    EXPECT_EQ(changes(same), std::vector<std::string>{});
    // The damaged bad.bin counts as unchanged, which shows that it was not read.
    EXPECT_EQ(same.unchanged, 3u);

    // A copy of the damaged archive, as is block_byte below. Neither result names bad.bin, so it
    // stays unread even when another entry has to be read.
    std::string stored_byte = older;
    // For a stored entry, start is the place of its first byte in the archive. The size stays
    // 3000, so only the content can give the change away.
    stored_byte[archive.records[1].start + 2999] ^= 1;  // stored.txt, its last byte
    write("stored_byte.kwv", stored_byte);
    ArchiveDifferences stored = compare("older.kwv", "stored_byte.kwv");
    EXPECT_EQ(stored.result, ArchiveDifferences::compared);
    EXPECT_EQ(changes(stored), std::vector<std::string>{"changed stored.txt 3000"});
    EXPECT_EQ(stored.unchanged, 2u);

    std::string block_byte = older;
    // For a block entry, start is an index into offsets, not a byte position. bad.bin takes places
    // 0 to 3 (three blocks and the end of the run), so blocks.bin starts at 4 and its block 2 is
    // at 6.
    block_byte[archive.offsets[archive.records[2].start + 2] + 3] ^= 0x55;  // blocks.bin, block 2
    write("block_byte.kwv", block_byte);
    ArchiveDifferences block = compare("older.kwv", "block_byte.kwv");
    EXPECT_EQ(block.result, ArchiveDifferences::unreadable);
    // The path names the archive whose entry failed, here the newer one, as the older copy of
    // blocks.bin is whole.
    EXPECT_EQ(block.path, "block_byte.kwv");
    EXPECT_EQ(block.failures,
              std::vector<std::string>{"entry blocks.bin is damaged at byte 2000 (block 2)"});
}

// Archives of other switches hold other bytes and other layouts; their entries are read and equal
// by content. Added and removed entries are read too (their damage is named).
TEST_F(ArchiveComparisonTest, OtherSwitchesCompareByContent) {
    const std::string a = sample_bytes(5000, 7);
    const std::string b = sample_bytes(700, 8);
    ArchiveBytes base;
    base.add_blocks("a.bin", a, 1000);
    base.add_stored("b.txt", b);
    base.add_stored("gone.txt", "gone");
    write("base.kwv", base.build());

    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture a and b and get them as
        // arguments.
        ArchiveBytes (*make)(const std::string& first, const std::string& second);
    };
    const Case cases[] = {
        {"other block size",
         [](const std::string& first, const std::string& second) {
             ArchiveBytes other;
             // 5000 bytes make five blocks of 999 and a last one of 5, against five even blocks in
             // the base, so no block boundary inside the entry matches.
             other.add_blocks("a.bin", first, 999);
             other.add_blocks("b.txt", second, 64);
             return other;
         }},
        {"stored where blocks were, blocks where stored",
         [](const std::string& first, const std::string& second) {
             ArchiveBytes other;
             // Upper case on purpose: names match without regard to ASCII case, so this must pair
             // with a.bin and not show up as one entry removed and one added.
             other.add_stored("A.BIN", first);
             // The block size equals the content's length, giving exactly one full block.
             other.add_blocks("b.txt", second, 700);
             return other;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveBytes other = c.make(a, b);
        other.add_stored("new.txt", "new");
        write("other.kwv", other.build());
        ArchiveDifferences differences = compare("base.kwv", "other.kwv");
        EXPECT_EQ(differences.result, ArchiveDifferences::compared);
        // A removed entry is listed with its size in the older archive (4), an added one with its
        // size in the newer (3).
        EXPECT_EQ(changes(differences),
                  (std::vector<std::string>{"removed gone.txt 4", "added new.txt 3"}));
        EXPECT_EQ(differences.unchanged, 2u);
    }

    // Copying the builder keeps the base's three entries as they were, so hollow.bin is the one
    // difference and the one failure.
    ArchiveBytes damaged_addition = base;
    damaged_addition.add_empty_blocks("hollow.bin", 50, 10);
    write("addition.kwv", damaged_addition.build());
    ArchiveDifferences addition = compare("base.kwv", "addition.kwv");
    EXPECT_EQ(addition.result, ArchiveDifferences::unreadable);
    EXPECT_EQ(addition.failures,
              std::vector<std::string>{"entry hollow.bin is damaged at byte 0 (block 0)"});
    // The older archive opens, so the path in the result has to single out the newer one.
    ArchiveDifferences missing = compare("base.kwv", "missing.kwv");
    EXPECT_EQ(missing.result, ArchiveDifferences::cannot_open);
    EXPECT_EQ(missing.path, "missing.kwv");
}

}  // namespace
