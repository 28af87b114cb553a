// mkpatch PROGRAM PAYLOAD OUTPUT in-process: the limit the patch program's signed 32-bit positions
// set on its payload. (Whole assemblies run with the real programs in tests/e2e.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "archive_bytes.h"
#include "driver/mkpatch.h"
#include "driver/patch.h"
#include "test_files.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using test_files::read;
using test_files::write;

namespace {

// An archive of `size` bytes that mounts: no entries, its data area a hole of a sparse file.
void write_sparse_archive(const std::string& path, uint64_t size) {
    const std::string tables = ArchiveBytes().build().substr(ARCHIVE_HEADER_SIZE);
    const uint64_t data_length = size - ARCHIVE_HEADER_SIZE - tables.size();
    std::string header = "KRBX";
    for (int i = 0; i < 4; ++i) header += static_cast<char>(data_length >> (8 * i));
    write(path, header);
    fs::resize_file(path, ARCHIVE_HEADER_SIZE + data_length);
    std::ofstream(path, std::ios::binary | std::ios::app) << tables;
    ASSERT_EQ(fs::file_size(path), size);
}

class PatchAssemblyTest : public test_files::ScratchTest {};

TEST_F(PatchAssemblyTest, APayloadThatWouldCarryTheProgramTo2GiBIsRefusedWithTheFigures) {
    // The payload begins at byte 1114112 and the program's last byte must lie below 2^31.
    const uint64_t largest_payload = (uint64_t{1} << 31) - 1 - PAYLOAD_OFFSET;
    const test_files::LargeFileFolder large;
    const std::string payload = large.path().string() + "/payload.kwv";
    write_sparse_archive(payload, largest_payload + 1);
    write("program.bin", "the patch program");
    write("out/qvrt_uk_patch1.exe", "the previous patch");

    const ToolRun run =
        run_tool(mkpatch_run, {"mkpatch", "program.bin", payload, "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: the payload " + payload +
                           " is 2146369536 bytes, too large: the patch program's positions are "
                           "signed 32-bit, so the payload offset 1114112 plus the payload must "
                           "stay below 2147483648 (2 GiB), which leaves 2146369535 bytes for the "
                           "payload\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read("out/qvrt_uk_patch1.exe"), "the previous patch");
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator("out"))
        left.push_back(item.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"qvrt_uk_patch1.exe"}) << "no temporary file";
}

}  // namespace
