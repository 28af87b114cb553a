// The content of a patch's items joined into one file: files and the entries of two archives, the
// entries of one archive read together on the workers, each item checked as it comes in; the first
// item that fails is the one named, whatever follows it.
#include "patchfile/item_content.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "test_files.h"

using test_files::read;
using test_files::sample_bytes;
using test_files::write;

namespace {

class ItemContentTest : public test_files::ScratchTest {};

// The size and zlib CRC-32 an item has to match. An empty string gives size 0 and CRC 0, because a
// CRC over no bytes stays at its start value.
Fingerprint fingerprint_of(const std::string& bytes) {
    return {static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(crc32(crc32(0, nullptr, 0),
                                                      reinterpret_cast<const Bytef*>(bytes.data()),
                                                      static_cast<uInt>(bytes.size())))};
}

// Joins one list of seven items once per case, each time with at most one item changed and the
// archive whole or damaged, and compares the status message, which is empty on success.
TEST_F(ItemContentTest, JoinsInOrderAndNamesTheFirstItemNotAsExpected) {
    const std::string notes = "notes of the old release\n";
    const std::string long_bin = sample_bytes(300000, 1);  // 74 blocks: many read jobs
    const std::string stored = sample_bytes(20000, 2);
    const std::string short_bin = sample_bytes(9000, 3);
    const std::string menu = "menu layout\n";
    std::filesystem::create_directory("game");
    write("game/notes.txt", notes);
    ArchiveBytes game;
    // The order of these calls fixes the block numbers used for the damage below: 300000 bytes in
    // blocks of 4096 make 73 full blocks and one of 992 bytes.
    game.add_blocks("long.bin", long_bin, 4096);
    game.add_stored("stored.txt", stored);
    game.add_blocks("short.bin", short_bin, 1000);
    game.add_blocks("empty.bin", "", 1000);
    const std::string game_bytes = game.build();
    write("game/game_common.kwv", game_bytes);
    std::string damaged = game_bytes;
    // long.bin has offsets 0 to 73 and stored.txt has 74, so short.bin starts at 75 and its block
    // 2 is at 77. XOR with a nonzero value changes the byte whatever it held.
    damaged[game.offsets[75 + 2] + 5] ^= 0x55;  // short.bin, block 2
    ArchiveBytes menu_archive;
    menu_archive.add_blocks("layout.txt", menu, 1000);
    write("game/menu_common.kwv", menu_archive.build());

    // An empty second field means a file of the folder itself, not an archive entry. STORED.TXT
    // differs in case from the name added above, so the lookup must ignore case, while messages
    // keep this spelling. The last item returns to game_common.kwv after another archive and
    // repeats an entry, so its bytes must appear twice.
    const std::vector<ManifestItem> items = {
        {"notes.txt", "", fingerprint_of(notes), std::nullopt},
        {"game_common.kwv", "long.bin", fingerprint_of(long_bin), std::nullopt},
        {"game_common.kwv", "STORED.TXT", fingerprint_of(stored), std::nullopt},
        {"game_common.kwv", "short.bin", fingerprint_of(short_bin), std::nullopt},
        {"game_common.kwv", "empty.bin", fingerprint_of(""), std::nullopt},
        {"menu_common.kwv", "layout.txt", fingerprint_of(menu), std::nullopt},
        {"game_common.kwv", "short.bin", fingerprint_of(short_bin), std::nullopt}};
    const ManifestItem gone{"game_common.kwv", "gone.bin", fingerprint_of(""), std::nullopt};

    struct Case {
        const char* what;
        size_t item;              // the item changed, or items.size() for none
        int change;               // 0: none, 1: a byte more expected, 2: another CRC, 3: not served
        bool damaged;             // short.bin's block 2 broken
        const char* failure;      // "" for success
    };
    // Where two items would fail, the earlier one must be named: in the last row item 2 has a
    // wrong CRC and item 3 is damaged, and the message is about item 2.
    const Case cases[] = {
        {"every item as expected", items.size(), 0, false, ""},
        {"an entry longer than expected, before entries as expected", 2, 1, false,
         "entry STORED.TXT of game_common.kwv is not as the patch expects"},
        {"an entry of another CRC, the first of its archive", 1, 2, false,
         "entry long.bin of game_common.kwv is not as the patch expects"},
        {"an empty entry expected with bytes", 4, 1, false,
         "entry empty.bin of game_common.kwv is not as the patch expects"},
        {"an entry the archive does not serve, after entries as expected", 3, 3, false,
         "entry gone.bin of game_common.kwv is not as the patch expects"},
        {"a file of another CRC", 0, 2, false, "notes.txt is not as the patch expects"},
        {"an entry damaged", items.size(), 0, true,
         "could not read entry short.bin of game_common.kwv"},
        {"an entry damaged, after one not as expected", 2, 2, true,
         "entry STORED.TXT of game_common.kwv is not as the patch expects"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Written anew for each case, so damage from one row does not carry over to the next.
        write("game/game_common.kwv", test.damaged ? damaged : game_bytes);
        std::vector<ManifestItem> changed = items;
        // Rows whose item is items.size() have change 0, so that index, one past the end, is never
        // used.
        if (test.change == 1) ++changed[test.item].old_release->size;
        if (test.change == 2) changed[test.item].old_release->crc32 ^= 1;
        if (test.change == 3) changed[test.item] = gone;
        std::vector<JoinedItem> joined;
        // Each joined item points into `changed`, so the list must be final before this loop and
        // outlive the join.
        for (const ManifestItem& item : changed) joined.push_back({&item, *item.old_release});
        const Status status = join_item_contents("game", joined, "joined.bin");
        EXPECT_EQ(status.message(), test.failure);
        if (status) {
            // empty.bin adds no bytes, so it does not appear in the sum. Comparing inside
            // EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes.
            EXPECT_TRUE(read("joined.bin") ==
                        notes + long_bin + stored + short_bin + menu + short_bin);
        }
    }
}

}  // namespace
