// The archive file table: name table, entry access of every kind, block cache, damaged archives,
// and the entry stream.
#include "vfs/vfs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "name_probe.h"
#include "stream/stream.h"
#include "test_files.h"
#include "vfs/adler32_sum.h"
#include "vfs/archive_entry_stream.h"
#include "vfs/vfs_tables.h"

using test_files::sample_bytes;
using test_files::write;

namespace {

// The mounts, the name table and the block cache are global to the process, so each test has to
// start from empty tables and leave none of its mounts behind; otherwise a lookup could find
// another test's entry.
class VfsTest : public test_files::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        vfs_init();
    }
    // Shuts the tables down while the scratch folder with the mounted archives is still the
    // current one.
    void TearDown() override {
        vfs_shutdown();
        ScratchTest::TearDown();
    }
    // Reads an open entry from its current position in pieces of `piece` bytes until a read gives
    // 0. A block that fails to inflate also gives 0, so damage shows as a string that is too
    // short. `base` is where the archive begins in its file.
    static std::string read_all(int slot, int32_t base = 0, int piece = 4096) {
        std::string out;
        std::vector<char> buffer(static_cast<size_t>(piece));
        int count;
        while ((count = vfs_read_entry(slot, buffer.data(), piece, base)) > 0)
            out.append(buffer.data(), static_cast<size_t>(count));
        return out;
    }
};

TEST_F(VfsTest, HomeSlotsProbeChainsAndEnumerationOrder) {
    ArchiveBytes archive;
    archive.add_stored("abc", "1");
    // The order of these two matters: the first one registered gets slot 4095, and the second
    // finds it taken and moves on to (4095 + 1) % 4096 = 0.
    archive.add_stored("xw.txt", "2");   // home slot 4095
    archive.add_stored("cid.txt", "3");  // home slot 4095 too: wraps to 0
    write("a.kwv", archive.build());
    ASSERT_EQ(vfs_mount_archive("a.kwv", 0, "", 0), 1);
    EXPECT_EQ(vfs_find("ABC"), 2128);
    EXPECT_EQ(vfs_find("xw.txt"), 4095);
    EXPECT_EQ(vfs_find("CID.TXT"), 0);
    EXPECT_EQ(vfs_find(""), -1);
    EXPECT_EQ(vfs_find("missing"), -1);

    char name[16];
    std::vector<std::string> names;
    // Each call returns the slot it found plus one, which is where the next call resumes; -1 means
    // nothing is left. Slots 0, 2128 and 4095 are visited in that order, so names come in slot
    // order and not in archive order.
    for (int next = vfs_enumerate(0, name, sizeof name); next >= 0;
         next = vfs_enumerate(next, name, sizeof name))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"cid.txt", "abc", "xw.txt"}));
    // Slot 4095 is the last, so finding its entry returns 4096, a valid start that finds nothing
    // more.
    EXPECT_EQ(vfs_enumerate(4095, name, sizeof name), 4096);
    EXPECT_EQ(vfs_enumerate(4096, name, sizeof name), -1);
    char short_name[3];
    // The three characters fill the buffer and leave no room for a zero. Callers must not treat
    // such a name as a C string, hence the explicit length in the next check.
    EXPECT_EQ(vfs_enumerate(2128, short_name, 3), 2129);
    EXPECT_EQ(std::string(short_name, 3), "abc") << "no terminator when the name fills the buffer";
}

TEST_F(VfsTest, PrefixesAndCase) {
    ArchiveBytes archive;
    archive.add_stored("Maps\\Start.txt", "start");
    archive.add_stored("\xC4.txt", "upper byte");
    write("a.kwv", archive.build());
    // The prefix is put in front of each name as it stands, so it has to bring its own backslash.
    ASSERT_EQ(vfs_mount_archive("a.kwv", 0, "Data\\", 0), 1);
    EXPECT_GE(vfs_find("data\\MAPS\\start.TXT"), 0);
    EXPECT_EQ(vfs_find("maps\\start.txt"), -1) << "the prefix is part of the name";
    EXPECT_EQ(vfs_find("Data\\"), -1) << "the prefix alone is no entry";
    // In Windows-1252, C4 and E4 are the capital and small form of one letter. Lower-casing
    // touches A to Z alone, so the two remain different names.
    EXPECT_GE(vfs_find("data\\\xC4.txt"), 0);
    EXPECT_EQ(vfs_find("data\\\xE4.txt"), -1) << "bytes above 127 compare exactly";
}

TEST_F(VfsTest, DuplicatesFollowTheReplaceFlag) {
    ArchiveBytes first;
    first.add_blocks("same.txt", "first", 16);
    first.add_blocks("same.txt", "second", 16);
    write("dup.kwv", first.build());
    ASSERT_EQ(vfs_mount_archive("dup.kwv", 0, "", 0), 1);
    // With flag 0 the first registration of a name wins, with flag 1 the last one does, even when
    // both come from the same archive.
    int slot = vfs_find("same.txt");
    ASSERT_EQ(vfs_open_entry(slot), 1);
    EXPECT_EQ(read_all(slot), "first");
    // Shutting down empties the tables, and a new mount may follow directly without another
    // vfs_init.
    vfs_shutdown();

    ASSERT_EQ(vfs_mount_archive("dup.kwv", 0, "", 1), 1);
    slot = vfs_find("same.txt");
    ASSERT_EQ(vfs_open_entry(slot), 1);
    EXPECT_EQ(read_all(slot), "second");
}

TEST_F(VfsTest, CatalogListsTheEntryTableAsWritten) {
    ArchiveBytes archive;
    archive.add_blocks("Maps\\Big.bin", sample_bytes(250), 100);  // 3 blocks, then an empty one
    // These 8 bytes are an empty block added by hand behind the entry's three. The entry's size
    // stays 250, but its run of offsets grows by one.
    archive.data += std::string("\x78\xDA\x03\x00\x00\x00\x00\x01", 8);
    // Offsets count from the archive's start, whose header takes 8 bytes. Pushed after the data
    // was added, this one marks the end of the empty block.
    archive.offsets.push_back(static_cast<uint32_t>(8 + archive.data.size()));
    archive.add_stored("Stored.TXT", "0123456789");
    archive.add_blocks("empty", "", 100);  // its run is the end offset alone
    archive.add_stored("stored.txt", "shadowed");
    archive.add_disk_file("disk.dat");
    // Three blocks use indexes 0 to 3, and 4 is the end of the added empty block. Ending at index
    // 3 would leave its 8 bytes out of the stored size.
    const uint32_t blocks_end = archive.offsets[4];
    const uint32_t blocks_start = archive.offsets[0];
    // With 100 bytes in front, the catalog must be read at offset 100, while the offsets in its
    // tables still count from the archive's start.
    write("host.bin", std::string(100, 'P') + archive.build());

    std::vector<VfsCatalogEntry> entries;
    ASSERT_EQ(vfs_read_catalog("host.bin", 100, entries), VFS_CATALOG_READ);
    // This has to be an ASSERT: the loop below indexes the five expected rows by entry number.
    ASSERT_EQ(entries.size(), 5u);
    struct Expected {
        const char* name;
        uint32_t kind, size, stored_size;
        bool shadowed;
    };
    // Shadowed marks a name that an earlier entry already has without regard to case: stored.txt
    // comes after Stored.TXT. The disk file reports sizes of 0 because its content is not in the
    // archive.
    const Expected expected[] = {
        {"Maps\\Big.bin", ENTRY_KIND_BLOCKS, 250, blocks_end - blocks_start, false},
        {"Stored.TXT", ENTRY_KIND_STORED, 10, 10, false},
        {"empty", ENTRY_KIND_BLOCKS, 0, 0, false},
        {"stored.txt", ENTRY_KIND_STORED, 8, 8, true},
        {"disk.dat", ENTRY_KIND_DISK_FILE, 0, 0, false},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].kind, expected[i].kind);
        EXPECT_EQ(entries[i].size, expected[i].size);
        EXPECT_EQ(entries[i].stored_size, expected[i].stored_size);
        EXPECT_EQ(entries[i].shadowed, expected[i].shadowed);
    }
    EXPECT_EQ(vfs_find("stored.txt"), -1) << "the catalog mounts nothing";
    EXPECT_EQ(vfs_read_catalog("host.bin", 0, entries), VFS_CATALOG_NO_ARCHIVE);
    EXPECT_EQ(vfs_read_catalog("missing.kwv", 0, entries), VFS_CATALOG_CANNOT_OPEN);
}

TEST_F(VfsTest, MountWhoseNewNamesOverflowTheTableIsRefusedWhole) {
    // Builds an archive of `count` empty stored entries named by stem and number, so that two
    // archives share names or share none by choice of stem and range.
    auto numbered = [](const char* stem, int from, int count) {
        ArchiveBytes archive;
        for (int i = from; i < from + count; ++i) archive.add_stored(stem + std::to_string(i), "");
        return archive.build();
    };
    // 4000 names leave 96 of the 4096 slots free: 97 new names are one too many and 96 fit
    // exactly.
    write("first.kwv", numbered("e", 0, 4000));
    write("overflow.kwv", numbered("new", 0, 97));
    write("fits.kwv", numbered("new", 0, 96));
    write("again.kwv", numbered("e", 0, 4000));
    ASSERT_EQ(vfs_mount_archive("first.kwv", 0, "", 0), 1);
    auto occupied = [] {
        int slots = 0;
        for (const FileTableEntry& entry : g_entries) slots += entry.kind != ENTRY_KIND_NONE;
        return slots;
    };
    EXPECT_EQ(vfs_mount_archive("overflow.kwv", 0, "", 0), 0) << "97 new names, 96 free slots";
    EXPECT_EQ(vfs_last_mount_failure(), VFS_MOUNT_TABLE_FULL);
    // The free slots would have held 96 of the 97 names, so a mount that registered names before
    // counting them would leave some behind.
    EXPECT_EQ(occupied(), 4000) << "nothing of a refused mount is registered";
    EXPECT_EQ(vfs_find("new0"), -1);
    ASSERT_EQ(vfs_mount_archive("fits.kwv", 0, "", 0), 1);
    EXPECT_EQ(occupied(), 4096);
    // The table is full at this point, but the 4000 names are already in it and just change their
    // owner.
    EXPECT_EQ(vfs_mount_archive("again.kwv", 0, "", 1), 1) << "replacing names needs no free slot";
    EXPECT_EQ(vfs_find("e17"), vfs_find("E17"));
}

// Each query answered by the index as the plain probe answers it.
void expect_index_agrees_with_probe(const std::vector<std::string>& queries) {
    // An ASSERT in a helper leaves the helper alone: the first query that differs is reported, the
    // rest are skipped, and the calling test goes on.
    for (const std::string& query : queries)
        ASSERT_EQ(vfs_find(query.c_str()), probe_name_table(query.c_str())) << query;
}

std::string in_random_case(std::string text, std::mt19937& random) {
    // Letters are raised at random and capitals stay capitals. The cast is needed because toupper
    // on a negative char is undefined, and bytes such as C4 are negative where char is signed.
    for (char& c : text)
        if (random() % 2 != 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Names whose home slots are the last of the table, so their probe chains wrap to slot 0.
std::vector<std::string> names_homed_at_the_end(size_t count) {
    std::vector<std::string> names;
    // Tries w0, w1 and so on until enough names fit. Two of 4096 home slots qualify, about one
    // name in 2048, so six names take some twelve thousand tries.
    for (int n = 0; names.size() < count; ++n) {
        const std::string name = "w" + std::to_string(n);
        // The same sum as the lookup's: CRC-32 over the lower-case name with its terminating zero,
        // hence the size + 1. The lookup sums the prefix too, so the slot holds for a mount with
        // an empty prefix.
        const uint32_t crc = static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(name.c_str()), static_cast<uInt>(name.size() + 1)));
        // Six names that share slots 4094 and 4095 cannot all stay there; in an empty table they
        // fill 4094, 4095 and then 0 to 3.
        if ((crc & 0xFFF) >= 4094) names.push_back(name);
    }
    return names;
}

TEST_F(VfsTest, IndexFindsWhatThePlainProbeFindsOnRandomTables) {
    // Names of up to four characters from a small alphabet collide in full and in their home
    // slots; prefixes nest and differ in case; archives repeat names; both replace flags; entries
    // of every kind, the free kind 0 included. Each table starts from vfs_shutdown, and the queries
    // of the tables before it must be missed unless registered anew.
    const char* const prefixes[] = {"", "", "d\\", "D\\", "d\\X", "Data\\", "dA", "\xC4\\"};
    // The backslash and the x let a name continue a prefix: prefix "d\X" with name "a" and prefix
    // "d\" with name "xa" both spell d\xa once case is set aside.
    const std::string alphabet = "aBx\\.\xC4\xE4";
    const std::vector<std::string> wrapping = names_homed_at_the_end(6);
    // Queries pile up over the seeds, so later tables are also asked for names that belonged to
    // earlier ones.
    std::vector<std::string> queries = {"", "d\\", "D\\", "missing"};
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed gives the same table in each run, so a failure can be repeated from the
        // seed in the trace.
        std::mt19937 random(seed);
        const int mounts = 1 + static_cast<int>(random() % VFS_MAX_MOUNTS);
        for (int m = 0; m < mounts; ++m) {
            const std::string prefix = prefixes[random() % std::size(prefixes)];
            ArchiveBytes archive;
            std::vector<std::string> names;
            // The wrapping names go in first, while the table is still empty and their home slots
            // are free.
            if (m == 0) names = wrapping;
            for (int e = static_cast<int>(random() % 300); e > 0; --e) {
                std::string name;
                // Lengths run from 0 to 4. An empty name makes the full name equal to the prefix,
                // which a lookup has to miss.
                for (int length = static_cast<int>(random() % 5); length > 0; --length)
                    name += alphabet[random() % alphabet.size()];
                names.push_back(name);
            }
            for (const std::string& name : names) {
                switch (random() % 8) {
                    case 0:
                        archive.add_disk_file(name);
                        break;
                    case 1:
                        // A record of the free kind: the plain probe steps over slots of that
                        // kind, so the index must not return one either.
                        archive.records.push_back(
                            {archive.add_name(name), ENTRY_KIND_NONE, 0, 0, 0});
                        break;
                    default:
                        archive.add_stored(name, "");
                }
                // Each name is asked for in mixed case, then with one character more, which is
                // mostly a near miss but can be another entry's name.
                queries.push_back(in_random_case(prefix + name, random));
                queries.push_back(in_random_case(prefix + name + "a", random));
            }
            write("t.kwv", archive.build());
            const int replace = static_cast<int>(random() % 2);
            // Up to 16 mounts of as many as 299 names, and six more in the first, could exceed
            // 4096 slots. A refused mount is therefore accepted, provided a full table is the
            // reason; its queries stay in the list.
            if (vfs_mount_archive("t.kwv", 0, prefix.c_str(), replace) == 0) {
                ASSERT_EQ(vfs_last_mount_failure(), VFS_MOUNT_TABLE_FULL);
            }
        }
        expect_index_agrees_with_probe(queries);
        vfs_shutdown();
    }
}

TEST_F(VfsTest, IndexFollowsOwnersInAFullTable) {
    ArchiveBytes archive;
    // The archive holds e0 to e4095, so these three are misses. In a full table no free slot can
    // end a probe, and a miss has to be known by other means.
    std::vector<std::string> queries = {"E4096", "e", ""};
    for (int i = 0; i < VFS_TABLE_SIZE; ++i) {
        archive.add_stored("e" + std::to_string(i), "");
        queries.push_back("E" + std::to_string(i));
    }
    write("full.kwv", archive.build());
    ASSERT_EQ(vfs_mount_archive("full.kwv", 0, "", 0), 1);
    // A null buffer of size 0 asks for the next slot without its name. The result 1 means that
    // slot 0 holds an entry.
    ASSERT_EQ(vfs_enumerate(0, nullptr, 0), 1) << "slot 0 is taken: the table is full";
    expect_index_agrees_with_probe(queries);
    // Kept with flag 0, moved to the new mount with flag 1: every slot changes owner.
    ASSERT_EQ(vfs_mount_archive("full.kwv", 0, "", 0), 1);
    expect_index_agrees_with_probe(queries);
    ASSERT_EQ(vfs_mount_archive("full.kwv", 0, "", 1), 1);
    expect_index_agrees_with_probe(queries);
    // Mounts are numbered from 0. The second one owned no name but still took number 1, so the
    // third is number 2.
    EXPECT_EQ(g_entries[static_cast<size_t>(vfs_find("e17"))].mount, 2);
    vfs_shutdown();
    EXPECT_EQ(vfs_find("e17"), -1);
}

TEST_F(VfsTest, ReplacedEntriesAreClosedAndTheirBlocksNotServedAgain) {
    ArchiveBytes one, two;
    // 100 bytes in blocks of 64 make two, of 64 and 36 bytes. Both archives use one name and one
    // layout, so the replacement lands in the same slot with the same block numbers.
    one.add_blocks("x.txt", std::string(100, 'a'), 64);
    two.add_blocks("x.txt", std::string(100, 'b'), 64);
    write("one.kwv", one.build());
    write("two.kwv", two.build());
    ASSERT_EQ(vfs_mount_archive("one.kwv", 0, "", 0), 1);
    ArchiveEntryStream stream;
    ASSERT_EQ(stream.Open("x.txt", STREAM_MODE_READ), 1);
    char buffer[100];
    EXPECT_EQ(stream.Read(buffer, 10), 10);  // block 0 of one.kwv is cached under this slot
    // The cache is looked up by slot and block number, which are equal for both archives, so
    // replacing the entry has to drop its cached blocks; otherwise the next read would return the
    // old "a" bytes.
    ASSERT_EQ(vfs_mount_archive("two.kwv", 0, "", 1), 1);
    EXPECT_EQ(stream.IsOpen(), 0) << "the replaced entry was closed";
    ASSERT_EQ(stream.Open("x.txt", STREAM_MODE_READ), 1);
    // Reads across both blocks, so the cached one and the one not read before must each come from
    // the new archive.
    ASSERT_EQ(stream.Read(buffer, 100), 100);
    EXPECT_EQ(std::string(buffer, 100), std::string(100, 'b'));
}

TEST_F(VfsTest, SeventeenthMountFails) {
    ArchiveBytes archive;
    write("a.kwv", archive.build());
    // An archive without entries still takes a mount record, so the limit is reached with the name
    // table empty.
    for (int i = 0; i < VFS_MAX_MOUNTS; ++i) ASSERT_EQ(vfs_mount_archive("a.kwv", 0, "", 0), 1);
    EXPECT_EQ(vfs_mount_archive("a.kwv", 0, "", 0), 0);
}

TEST_F(VfsTest, BlockReadsAndTheRingCache) {
    const std::string content = sample_bytes(16384);
    ArchiveBytes archive;
    archive.add_blocks("four.bin", content, 4096);
    archive.add_blocks("nine.bin", sample_bytes(900, 2), 100);
    archive.add_blocks("empty.bin", "", 16);
    write("a.kwv", archive.build());
    ASSERT_EQ(vfs_mount_archive("a.kwv", 0, "", 0), 1);

    const int four = vfs_find("four.bin");
    ASSERT_EQ(vfs_open_entry(four), 1);
    EXPECT_EQ(vfs_open_entry(four), 0) << "already open";
    // 10000 lies in block 2, at 10000 - 2 * 4096 = 1808, so the read starts in the middle of a
    // block and runs into block 3. It stops at the entry's end: 16384 - 10000 = 6384 bytes.
    EXPECT_EQ(vfs_seek_entry(four, 10000, SEEK_ORIGIN_START), 10000);
    std::vector<char> buffer(10000);
    ASSERT_EQ(vfs_read_entry(four, buffer.data(), 10000, 0), 6384);
    EXPECT_EQ(std::string(buffer.data(), 6384), content.substr(10000));
    EXPECT_EQ(vfs_tell_entry(four), 16384);
    EXPECT_EQ(vfs_read_entry(four, buffer.data(), 10, 0), 0);
    vfs_close_entry(four);
    EXPECT_EQ(vfs_tell_entry(four), 16384) << "closing keeps the position";
    ASSERT_EQ(vfs_open_entry(four), 1);
    // Opening, not closing, sets the position back to 0.
    EXPECT_EQ(vfs_tell_entry(four), 0);

    // Nine distinct blocks: the ninth takes the first one's cache slot.
    const int nine = vfs_find("nine.bin");
    ASSERT_EQ(vfs_open_entry(nine), 1);
    EXPECT_EQ(read_all(nine, 0, 100), sample_bytes(900, 2));
    // The ring holds eight blocks, so wherever it stood before, the ninth insertion is back at
    // block 0's place. Blocks 1 to 8 must still be there.
    EXPECT_EQ(cache_lookup(nine, 0), nullptr);
    for (uint32_t block = 1; block < 9; ++block)
        EXPECT_NE(cache_lookup(nine, block), nullptr) << block;

    const int empty = vfs_find("empty.bin");
    // The size can be asked without opening the entry, while a read of an entry that is not open
    // gives 0.
    EXPECT_EQ(vfs_entry_size(empty), 0);
    EXPECT_EQ(vfs_read_entry(empty, buffer.data(), 10, 0), 0);
    // -1 is what a failed vfs_find returns, so these calls must take it without touching the
    // table.
    EXPECT_EQ(vfs_is_entry_open(-1), 0);
    EXPECT_EQ(vfs_open_entry(-1), 0);
}

TEST_F(VfsTest, StoredEntriesSeekFromTheEndCountingBack) {
    const std::string content = sample_bytes(100);
    ArchiveBytes archive;
    archive.add_stored("s.bin", content);
    write("a.kwv", archive.build());
    ASSERT_EQ(vfs_mount_archive("a.kwv", 0, "", 0), 1);
    const int slot = vfs_find("s.bin");
    ASSERT_EQ(vfs_open_entry(slot), 1);
    // From the end the distance is subtracted, 100 - 10 = 90. That is the opposite of fseek, where
    // a positive distance goes past the end.
    EXPECT_EQ(vfs_seek_entry(slot, 10, SEEK_ORIGIN_END), 90);
    EXPECT_EQ(vfs_seek_entry(slot, 3, 7), 90) << "an unknown origin keeps the position";
    char buffer[20];
    EXPECT_EQ(vfs_read_entry(slot, buffer, 20, 0), 10);
    EXPECT_EQ(std::string(buffer, 10), content.substr(90));
    // Seeking past the end is allowed and the position is kept as given; the read there then
    // returns 0.
    EXPECT_EQ(vfs_seek_entry(slot, 500, SEEK_ORIGIN_START), 500);
    EXPECT_EQ(vfs_read_entry(slot, buffer, 20, 0), 0);
}

TEST_F(VfsTest, ArchiveInsideALargerFile) {
    ArchiveBytes archive;
    archive.add_stored("stored.txt", "stored content");
    archive.add_blocks("blocks.txt", sample_bytes(5000), 1024);
    const std::string prefix_bytes(3000, 'P');
    write("host.bin", prefix_bytes + archive.build());
    EXPECT_EQ(vfs_mount_archive("host.bin", 0, "", 0), 0) << "no archive at the start";
    // The offset has to be exact: one byte early finds the last "P" in place of the archive's
    // header.
    EXPECT_EQ(vfs_mount_archive("host.bin", 2999, "", 0), 0);
    ASSERT_EQ(vfs_mount_archive("host.bin", 3000, "", 0), 1);

    ArchiveEntryStream stream;
    ASSERT_EQ(stream.Open("STORED.TXT", STREAM_MODE_READ), 1);
    char buffer[64];
    // The entry's offsets count from the archive's start, so the caller passes the 3000 bytes in
    // front as base. The count is cut to the entry's 14 bytes.
    ASSERT_EQ(stream.ReadWithBase(buffer, 64, 3000), 14);
    EXPECT_EQ(std::string(buffer, 14), "stored content");
    EXPECT_EQ(stream.Seek(0, SEEK_ORIGIN_START), 0);
    // Without a base the entry's offset is taken from the start of host.bin, which falls into the
    // 3000 bytes of "P". Archives that do not begin at byte 0 therefore need ReadWithBase.
    ASSERT_EQ(stream.Read(buffer, 14), 14);
    EXPECT_EQ(std::string(buffer, 14), std::string(14, 'P'))
        << "Read takes offsets from the file's start";

    // The stream is still bound to stored.txt; opening another name rebinds it with no Close in
    // between.
    ASSERT_EQ(stream.Open("blocks.txt", STREAM_MODE_READ), 1);
    EXPECT_EQ(stream.Size(), 5000);
    std::string out;
    int count;
    // 64-byte reads over 1024-byte blocks: 78 full reads give 4992 bytes and a last one gives 8.
    while ((count = stream.ReadWithBase(buffer, 64, 3000)) > 0)
        out.append(buffer, static_cast<size_t>(count));
    EXPECT_EQ(out, sample_bytes(5000));
}

TEST_F(VfsTest, DiskFileEntriesPlainAndGzip) {
    ArchiveBytes archive;
    archive.add_disk_file("plain.txt");
    archive.add_disk_file("packed.txt");
    archive.add_disk_file("one.txt");
    archive.add_disk_file("../outside.txt");
    write("d.kwv", archive.build());
    // A disk-file entry's path is the mount path followed by its name.
    write("d.kwvplain.txt", "plain data");
    write("d.kwvpacked.txt", test_files::gzip("inflated data"));
    // Gzip data starts with two bytes, 1F 8B. A file with the first one alone must be read as
    // plain data.
    write("d.kwvone.txt", "\x1F");
    write("outside.txt", "never read");
    ASSERT_EQ(vfs_mount_archive("d.kwv", 0, "", 0), 1);

    const int plain = vfs_find("plain.txt");
    EXPECT_EQ(vfs_entry_size(plain), 10) << "sized through a temporary open";
    EXPECT_EQ(vfs_is_entry_open(plain), 0);
    ASSERT_EQ(vfs_open_entry(plain), 1);
    EXPECT_EQ(read_all(plain), "plain data");

    const int packed = vfs_find("packed.txt");
    // Gzip is recognised by the file's content when the entry is opened, since the archive records
    // it as an ordinary disk file.
    ASSERT_EQ(vfs_open_entry(packed), 1);
    EXPECT_EQ(read_all(packed), "inflated data");
    // The size of gzip content is reported as 0, even while the entry is open, so callers have to
    // read to the end to learn it.
    EXPECT_EQ(vfs_entry_size(packed), 0);
    vfs_close_entry(packed);
    // The kind found on opening is written to the table and outlasts the close.
    EXPECT_EQ(g_entries[static_cast<size_t>(packed)].kind, ENTRY_KIND_GZIP_DISK_FILE);

    const int one = vfs_find("one.txt");
    ASSERT_EQ(vfs_open_entry(one), 1);
    EXPECT_EQ(read_all(one), "\x1F");
    EXPECT_EQ(vfs_open_entry(vfs_find("../outside.txt")), 0)
        << "a disk path never leaves the folder";
}

// One way to damage the sound archive. `damage` either edits `bytes`, the finished file, or
// changes the parts in `archive` and clears `bytes`, which makes the test build the file anew from
// them.
struct DamageCase {
    const char* name;
    void (*damage)(ArchiveBytes& archive, std::string& bytes);
    VfsCatalogResult catalog = VFS_CATALOG_DAMAGED;  // what a catalog read makes of it
};

// The damage cases rely on this layout: record 0 is the stored entry, record 1 the one with 300 /
// 100 = 3 blocks, and the offset table has four values, indexes 0 to 3.
void build_sound(ArchiveBytes& archive) {
    archive.add_stored("stored.txt", "0123456789");
    archive.add_blocks("blocks.txt", sample_bytes(300), 100);
}

class VfsDamageTest : public VfsTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(VfsDamageTest, DamagedArchiveIsRefused) {
    ArchiveBytes archive;
    build_sound(archive);
    std::string bytes = archive.build();
    write("sound.kwv", bytes);
    // Without this mount, a mistake in the sound archive would make each damage case pass for the
    // wrong reason.
    ASSERT_EQ(vfs_mount_archive("sound.kwv", 0, "", 0), 1) << "the undamaged archive mounts";
    // The sound mount must go, or stored.txt would still be found after the damaged one is
    // refused.
    vfs_shutdown();
    GetParam().damage(archive, bytes);
    // Empty bytes mean that the case changed the parts, so the file is built from them here.
    write("damaged.kwv", bytes.empty() ? archive.build() : bytes);
    EXPECT_EQ(vfs_mount_archive("damaged.kwv", 0, "", 0), 0);
    EXPECT_EQ(vfs_find("stored.txt"), -1) << "nothing of it stays";
    std::vector<VfsCatalogEntry> entries;
    EXPECT_EQ(vfs_read_catalog("damaged.kwv", 0, entries), GetParam().catalog);
}

// The last argument names each test after its case. These names have to be unique and made of
// letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Damage, VfsDamageTest,
                         ::testing::Values(DamageCase{"ShortHeader",
                                                      [](ArchiveBytes&, std::string& b) {
                                                          // Shorter than the 8-byte header, so the file is not
                                                          // recognised as an archive at all, and the catalog
                                                          // says so instead of calling it damaged.
                                                          b.resize(6);
                                                      },
                                                      VFS_CATALOG_NO_ARCHIVE},
                                           DamageCase{"TruncatedTables",
                                                      [](ArchiveBytes&, std::string& b) {
                                                          b.resize(b.size() - 5);
                                                      }},
                                           DamageCase{
                                               "WrongMagic",
                                               [](ArchiveBytes&, std::string& b) { b[0] = 'X'; },
                                               VFS_CATALOG_NO_ARCHIVE},
                                           DamageCase{"EntryCountBeyondTable",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          // The entry table claims one record more than it
                                                          // holds.
                                                          a.entry_count_delta = 1;
                                                          b.clear();
                                                      }},
                                           DamageCase{"EntryElementSize",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          a.entry_element_size = 24;
                                                          b.clear();
                                                      }},
                                           DamageCase{"OffsetElementSize",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          a.offset_element_size = 8;
                                                          b.clear();
                                                      }},
                                           DamageCase{"NameOffsetOutside",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          a.records[1].name_offset = 999;
                                                          b.clear();
                                                      }},
                                           DamageCase{"NameWithoutTerminator",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          // Takes the zero off the last name, so reading that
                                                          // name would run past the end of the name table.
                                                          a.names.pop_back();
                                                          b.clear();
                                                      }},
                                           DamageCase{"BlockSizeZero",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          // The number of blocks is the size divided by the
                                                          // block size, so a zero here has to be refused
                                                          // before any division.
                                                          a.records[1].block_size = 0;
                                                          b.clear();
                                                      }},
                                           DamageCase{"RunOutsideTable",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          // Three blocks need four offsets. Starting at index
                                                          // 2 they would be 2 to 5, but the table ends at 3.
                                                          a.records[1].start = 2;
                                                          b.clear();
                                                      }},
                                           DamageCase{"OffsetsBackwards",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          // Block 1 would now end before it begins, which
                                                          // gives a negative length, or a huge one in unsigned
                                                          // arithmetic.
                                                          std::swap(a.offsets[1], a.offsets[2]);
                                                          b.clear();
                                                      }},
                                           DamageCase{"OffsetBeyondData",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          // The last offset is the end of block 2, so that
                                                          // block would reach past the data area.
                                                          a.offsets.back() += 1000;
                                                          b.clear();
                                                      }},
                                           DamageCase{"StoredBeyondData",
                                                      [](ArchiveBytes& a, std::string& b) {
                                                          a.records[0].size = 100000;
                                                          b.clear();
                                                      }},
                                           DamageCase{
                                               "DataLengthBeyondFile",
                                               [](ArchiveBytes&, std::string& b) { b[6] = 0x7F; }}),
                         [](const auto& test) { return test.param.name; });

TEST_F(VfsTest, OverlongPathsAndPrefixesAreRefused) {
    ArchiveBytes archive;
    archive.add_stored("a", "a");
    write("a.kwv", archive.build());
    EXPECT_EQ(vfs_mount_archive("a.kwv", 0, std::string(256, 'p').c_str(), 0), 0);
    // The path is 250 dots and 6 characters more, 256 in all, as long as the prefix refused above.
    EXPECT_EQ(vfs_mount_archive((std::string(250, '.') + "/a.kwv").c_str(), 0, "", 0), 0);
    EXPECT_EQ(vfs_find(std::string(2000, 'n').c_str()), -1);
}

TEST_F(VfsTest, BlockThatFailsToInflateFailsEveryRead) {
    ArchiveBytes archive;
    archive.add_blocks("bad.bin", sample_bytes(300), 100);
    std::string bytes = archive.build();
    bytes[archive.offsets[1] + 4] ^= 0x55;  // damage block 1's deflate data
    write("bad.kwv", bytes);
    // Mounting succeeds although a block is damaged: it does not inflate the blocks, so the damage
    // comes to light on reading.
    ASSERT_EQ(vfs_mount_archive("bad.kwv", 0, "", 0), 1);
    const int slot = vfs_find("bad.bin");
    ASSERT_EQ(vfs_open_entry(slot), 1);
    char buffer[300];
    EXPECT_EQ(vfs_read_entry(slot, buffer, 100, 0), 100);
    // A failed read returns 0, just like one at the end of the entry. The position tells them
    // apart: it stays at 100, short of the size of 300.
    EXPECT_EQ(vfs_read_entry(slot, buffer, 100, 0), 0);
    EXPECT_EQ(vfs_tell_entry(slot), 100) << "a failed read does not move";
    EXPECT_EQ(vfs_read_entry(slot, buffer, 100, 0), 0) << "the failed block is not cached";
}

// A block is inflated as uncompress takes it (zlib's inflate or libdeflate, whichever the build
// has): a zlib stream whose header, deflate data and Adler-32 are sound, making exactly the
// length asked for; bytes after it are ignored.
TEST(BlockInflate, TakesWhatUncompressTakes) {
    const std::string content = sample_bytes(5000, 9);
    // compressBound gives the most room the stream can need; compress2 then sets the real length,
    // and the string is cut to it.
    std::string sound(compressBound(content.size()), '\0');
    uLongf length = sound.size();
    compress2(reinterpret_cast<Bytef*>(sound.data()), &length,
              reinterpret_cast<const Bytef*>(content.data()), content.size(), 9);
    sound.resize(length);
    std::string empty_stream(16, '\0');
    uLongf empty_length = empty_stream.size();
    compress2(reinterpret_cast<Bytef*>(empty_stream.data()), &empty_length, nullptr, 0, 9);
    empty_stream.resize(empty_length);
    // Returns a copy of the sound stream with the given bits of one byte flipped, so each case
    // starts from undamaged data.
    auto changed = [&](size_t at, char bits) {
        std::string bytes = sound;
        bytes[at] = static_cast<char>(bytes[at] ^ bits);
        return bytes;
    };
    // The two header bytes, read as one big-endian number, must be a multiple of 31. 0x881C is
    // 34844 = 31 * 1124 and 0x7820 is 30752 = 31 * 992, so both headers pass that check and have
    // to be refused for the window and the dictionary themselves.
    std::string wide_window = sound;
    wide_window[0] = static_cast<char>(0x88);  // deflate with a 64 KiB window, which none has
    wide_window[1] = 0x1C;                     // the check bits right for it
    std::string dictionary = sound;
    dictionary[0] = 0x78;  // deflate, a 32 KiB window
    dictionary[1] = 0x20;  // a preset dictionary, and the check bits right for it
    // The length has to match exactly in both directions. One byte too few fails like one too
    // many, so a block whose size disagrees with the tables is not accepted in part.
    const struct {
        const char* what;
        std::string bytes;
        size_t length;
        bool inflates;
    } cases[] = {
        {"sound", sound, content.size(), true},
        {"bytes after the stream", sound + "trailing", content.size(), true},
        {"an empty stream", empty_stream, 0, true},
        {"one byte short of the content", sound, content.size() - 1, false},
        {"one byte more than the content", sound, content.size() + 1, false},
        {"a header of another method", changed(0, 0x01), content.size(), false},
        {"header check bits wrong", changed(1, 0x01), content.size(), false},
        {"a preset dictionary", dictionary, content.size(), false},
        {"a window past 32 KiB", wide_window, content.size(), false},
        {"deflate data damaged", changed(20, 0x55), content.size(), false},
        {"Adler-32 wrong", changed(sound.size() - 1, 0x01), content.size(), false},
        {"the Adler-32 cut off", sound.substr(0, sound.size() - 2), content.size(), false},
        {"only a header", sound.substr(0, 2), content.size(), false},
    };
    for (const auto& c : cases) {
        // The extra byte keeps the vector from being empty when the length is 0, so data() points
        // to real memory.
        std::vector<unsigned char> out(c.length + 1);
        EXPECT_EQ(vfs_inflate_block(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                    out.data(), static_cast<uint32_t>(c.length)),
                  c.inflates)
            << c.what;
        // The output is compared on success alone; after a failure its content is left open.
        if (c.inflates) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(c.length)),
                      content.substr(0, c.length))
                << c.what;
        }
    }
}

// The vector sum is zlib's, over lengths around its 32-byte steps and its reduction runs, from
// any alignment, for bytes that make the sums largest.
TEST(Adler32Sum, IsZlibsSum) {
    const std::string bytes = sample_bytes(20000, 10);
    // Bytes of FF raise both sums fastest, which is where a reduction done too late would
    // overflow.
    const std::string high(20000, '\xFF');
    for (const std::string* source : {&bytes, &high}) {
        // 5536 is 173 * 32 and 11072 is twice that, so the lengths fall just before, on and after
        // these marks; 11100 leaves a tail of 28 bytes. The longest, 19990 from offset 7, ends at
        // 19997 and stays inside the 20000 bytes.
        for (size_t length : {0, 1, 31, 32, 33, 5535, 5536, 5537, 11072, 11100, 19990}) {
            for (size_t offset : {0, 1, 7}) {
                const auto* at = reinterpret_cast<const unsigned char*>(source->data()) + offset;
                // 1 is the usual starting value of Adler-32. 0xFFF0FFF0 has 65520 in both halves,
                // the largest remainder modulo 65521, and so leaves the least headroom.
                for (uint32_t start : {1u, 0xFFF0FFF0u}) {
                    EXPECT_EQ(adler32_update(start, at, length),
                              adler32(start, at, static_cast<uInt>(length)))
                        << length << " from " << offset;
                }
            }
        }
    }
}

TEST_F(VfsTest, EntryStreamBindsBySlotAndSharesTheEntry) {
    // A stream that was never opened has to answer each call without an entry behind it: reads and
    // writes give 0, positions and sizes give -1. Flush reports success, as there is nothing to
    // write.
    ArchiveEntryStream fresh;
    char buffer[8];
    EXPECT_EQ(fresh.IsOpen(), 0);
    EXPECT_EQ(fresh.Read(buffer, 8), 0);
    EXPECT_EQ(fresh.Seek(0, SEEK_ORIGIN_START), -1);
    EXPECT_EQ(fresh.Tell(), -1);
    EXPECT_EQ(fresh.Size(), -1);
    EXPECT_EQ(fresh.Close(), 0);
    EXPECT_EQ(fresh.Write("x", 1), 0);
    EXPECT_EQ(fresh.Flush(), 1);
    EXPECT_EQ(fresh.GetFileSystem(), archive_file_system());
    EXPECT_EQ(archive_file_system()->CreateFinder(), nullptr);
    EXPECT_EQ(archive_file_system()->MakeDirectory("x"), 0);

    ArchiveBytes archive;
    archive.add_blocks("shared.bin", "0123456789", 4);
    archive.add_stored("other.bin", "other");
    write("a.kwv", archive.build());
    ASSERT_EQ(vfs_mount_archive("a.kwv", 0, "", 0), 1);
    ArchiveEntryStream first, second;
    ASSERT_EQ(first.Open("Shared.BIN", STREAM_MODE_READ), 1);
    // Open fails because the entry is in use, yet it binds the stream, so a result of 0 does not
    // mean that the stream is closed.
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_READ), 0) << "already open";
    EXPECT_EQ(second.IsOpen(), 1) << "but bound to the same entry";
    ASSERT_EQ(first.Read(buffer, 3), 3);
    ASSERT_EQ(second.Read(buffer, 3), 3);
    // The position belongs to the table entry and not to the stream. The first read took "012", so
    // the second stream goes on with "345".
    EXPECT_EQ(std::string(buffer, 3), "345") << "one shared position";
    EXPECT_EQ(first.Open("other.bin", STREAM_MODE_READ), 1);
    // Opening another name closes the entry the stream was bound to, and each other stream on that
    // entry loses it as well.
    EXPECT_EQ(second.IsOpen(), 0) << "opening another name closed the shared entry";
    EXPECT_EQ(second.Open("shared.bin", STREAM_MODE_READ), 1);
    // A failed lookup still gives up the old entry: the stream does not stay on shared.bin.
    EXPECT_EQ(second.Open("missing", STREAM_MODE_READ), 0);
    EXPECT_EQ(second.IsOpen(), 0);
}

}  // namespace
