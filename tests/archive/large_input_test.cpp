// The builder at the edge of the format's 32-bit entry sizes, with inputs it must read whole: 4 GiB
// each, seconds of work, so the program carries the CTest label "slow". Inputs refused by their
// size alone are tested with the other failures in pack_test.cpp.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "archive_image.h"
#include "stream/stream.h"
#include "test_files.h"
#include "tool_run.h"
#include "vfs/vfs.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

constexpr uint32_t LARGEST_ENTRY = 0xFFFFFFFF;
constexpr unsigned long BLOCK_SIZE = 262144;
constexpr int LEVEL = 1;

// Deflating thousands of blocks of zeros proves nothing that deflating one does not: a whole block
// of zeros gets the bytes compress2 made once, any other block is compressed. Called from the
// builder's threads; the bytes are made before the first pack.
std::string g_zero_block;

int reuse_zero_block(unsigned char* dest, unsigned long* dest_length, const unsigned char* source,
                     unsigned long length, int level) {
    const bool zeros =
        length == BLOCK_SIZE && source[0] == 0 && std::memcmp(source, source + 1, length - 1) == 0;
    if (!zeros || level != LEVEL || *dest_length < g_zero_block.size())
        return compress2(dest, dest_length, source, length, level);
    std::memcpy(dest, g_zero_block.data(), g_zero_block.size());
    *dest_length = g_zero_block.size();
    return Z_OK;
}

class LargeInputTest : public test_files::ScratchTest {
  protected:
    static void SetUpTestSuite() {
        const std::string zeros(BLOCK_SIZE, '\0');
        unsigned long length = compressBound(BLOCK_SIZE);
        g_zero_block.resize(length);
        ASSERT_EQ(
            compress2(reinterpret_cast<unsigned char*>(g_zero_block.data()), &length,
                      reinterpret_cast<const unsigned char*>(zeros.data()), BLOCK_SIZE, LEVEL),
            Z_OK);
        g_zero_block.resize(length);
    }
    void SetUp() override {
        ScratchTest::SetUp();
        pack_reset_options();
        pack_set_compressor(reuse_zero_block);
        write("old.kwv", "the previous archive");
        write("small.txt", "small");
    }
    void TearDown() override {
        pack_reset_options();
        pack_set_compressor(nullptr);
        ScratchTest::TearDown();
    }
    static ToolRun pack(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"kwvpack", "-m" + std::to_string(LEVEL),
                                             "-b" + std::to_string(BLOCK_SIZE)});
        return run_tool(pack_run, arguments);
    }

    const test_files::LargeFileFolder large_;
    const std::string folder_ = large_.path().string() + "/";
};

TEST_F(LargeInputTest, AnInputOfTheLargestSizeIsPackedWhole) {
    const std::string big = folder_ + "big.bin";
    test_files::write_sparse(big, LARGEST_ENTRY);
    const ToolRun run = pack({"new.kwv", big});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(big + "->big.bin 4294967295->"), std::string::npos) << run.out;

    std::vector<VfsCatalogEntry> entries;
    ASSERT_EQ(vfs_read_catalog("new.kwv", 0, entries), VFS_CATALOG_READ);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, LARGEST_ENTRY);
    // The last block inflates to the last bytes, and the entry ends where the input did.
    vfs_init();
    ASSERT_TRUE(vfs_mount_archive("new.kwv", 0, "", 0));
    const int slot = vfs_find("big.bin");
    ASSERT_TRUE(vfs_open_entry(slot));
    EXPECT_EQ(static_cast<uint32_t>(vfs_seek_entry(slot, 7, SEEK_ORIGIN_END)), LARGEST_ENTRY - 7);
    char tail[16] = {1};
    EXPECT_EQ(vfs_read_entry(slot, tail, sizeof tail, 0), 7);
    EXPECT_EQ(std::string(tail, 7), std::string(7, '\0'));
    vfs_close_entry(slot);
    vfs_shutdown();
}

TEST_F(LargeInputTest, AGzipInputThatInflatesTo4GiBIsRefused) {
    // 4096 gzip members of 1 MiB of zeros each, one after the other: 2^32 bytes inflated. Its
    // trailer records the length modulo 2^32, so only counting while inflating finds it.
    const std::string member = test_files::gzip(std::string(size_t{1} << 20, '\0'));
    std::string members;
    for (int i = 0; i < 4096; ++i) members += member;
    const std::string big = folder_ + "big.gz";
    write(big, members);

    const ToolRun run = pack({"old.kwv", "small.txt", big});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: " + big +
                           " is too large: it inflates to more than 4294967295 bytes, the most an "
                           "archive entry holds\n");
    EXPECT_NE(run.out.find("small.txt->small.txt 5->"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("big.gz->"), std::string::npos) << run.out;
    EXPECT_EQ(read("old.kwv"), "the previous archive");
    for (const auto& item : fs::directory_iterator("."))
        EXPECT_EQ(item.path().filename().string().find("~kwv"), std::string::npos) << item.path();

    // Refused in the middle of an entry, the builder is whole again for the next pack.
    ASSERT_EQ(pack({"-q", "new.kwv", "small.txt"}).status, 0);
    EXPECT_EQ(load_archive("new.kwv").names(), std::vector<std::string>{"small.txt"});
}

}  // namespace
