// mkpatch PROGRAM PAYLOAD OUTPUT in-process: the limit the patch program's signed 32-bit positions
// set on its payload, and the names it may carry. (Whole assemblies run with the real programs in
// tests/e2e.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive_bytes.h"
#include "author/mkpatch.h"
#include "format/archive_format.h"
#include "run/patch_run.h"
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

// A payload the run could never apply is refused before anything is written, whichever form it
// comes in: names the run keeps for itself, a file where it makes a folder, a device's name.
TEST_F(PatchAssemblyTest, APayloadWithNamesTheRunCannotCarryIsRefused) {
    write("program.bin", "the patch program");
    write("out/qvrt_uk_patch1.exe", "the previous patch");
    struct Case {
        const char* file;  // in the payload folder
        const char* entry;
        const char* problem;
        // A name the Windows test program cannot make: Windows drops the dot that ends a name,
        // and opens a file of another case by its name.
        bool linux_names = false;
    } cases[] = {
        {"Editor", "Editor", "is a file where the patch run makes the folder Editor"},
        {"Editor/maps.src", "Editor\\maps.src",
         "is a file where the patch run makes the folder Editor\\maps.src"},
        {"__qvrt_uk_patch1.jnl", "__qvrt_uk_patch1.jnl",
         "falls on __qvrt_uk_patch1.jnl, which the patch run keeps for itself"},
        {"__qvrt_uk_patch1.tmp", "__qvrt_uk_patch1.tmp",
         "falls on __qvrt_uk_patch1.tmp, which the patch run keeps for itself"},
        {"__Menu_Common.kwv/x.txt", "__Menu_Common.kwv\\x.txt",
         "falls on __menu_common.kwv, which the patch run keeps for itself"},
        {"Editor./x.txt", "Editor.\\x.txt",
         "is no name Windows can hold (a name that ends in a dot or a blank stands for the name "
         "without it)",
         true},
        {"VERSION.txt", "version.txt",
         "differs only in case from VERSION.txt: Windows cannot hold both in one folder", true},
    };
    for (const Case& c : cases) {
        if (c.linux_names && test_files::runs_under_wine()) continue;
        fs::remove_all("payload");
        write("payload/version.txt", "1.1");
        write(std::string("payload/") + c.file, "x");
        const ToolRun run =
            run_tool(mkpatch_run, {"mkpatch", "program.bin", "payload", "out/qvrt_uk_patch1.exe"});
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.err, std::string("ERROR: the payload payload holds ") + c.entry + ", which " +
                               c.problem + "; nothing written\n");
        EXPECT_EQ(read("out/qvrt_uk_patch1.exe"), "the previous patch") << c.file;
    }
    // Names no folder walk makes, in an archive given as the payload: a device's name, which no
    // Windows folder holds, and an empty part, which Windows drops.
    const std::pair<const char*, const char*> archive_cases[] = {
        {"maps\\com1", "it names a device, a drive or a folder above"},
        {"ui\\\\button.txt",
         "an empty part between two separators stands for nothing, so that the name stands for "
         "the name without it"},
    };
    for (const auto& [name, problem] : archive_cases) {
        ArchiveBytes archive;
        archive.add_stored("version.txt", "1.1");
        archive.add_stored(name, "x");
        write("payload.kwv", archive.build());
        const ToolRun run = run_tool(
            mkpatch_run, {"mkpatch", "program.bin", "payload.kwv", "out/qvrt_uk_patch1.exe"});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.err, std::string("ERROR: the payload payload.kwv holds ") + name +
                               ", which is no name Windows can hold (" + problem +
                               "); nothing written\n");
        EXPECT_EQ(read("out/qvrt_uk_patch1.exe"), "the previous patch") << name;
    }
    // Every such name is named, each on a line of its own, in the archive's order.
    ArchiveBytes archive;
    archive.add_stored("maps\\com1", "x");
    archive.add_stored("version.txt", "1.1");
    archive.add_stored("Editor", "x");
    write("payload.kwv", archive.build());
    const ToolRun run =
        run_tool(mkpatch_run, {"mkpatch", "program.bin", "payload.kwv", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ERROR: the payload payload.kwv holds maps\\com1, which is no name Windows can hold "
              "(it names a device, a drive or a folder above); nothing written\n"
              "ERROR: the payload payload.kwv holds Editor, which is a file where the patch run "
              "makes the folder Editor; nothing written\n");
}

// An archive with bytes after its last table would put them where the patch's manifest begins, and
// the patch would read as damaged: refused, nothing written.
TEST_F(PatchAssemblyTest, APayloadWithBytesAfterItsArchiveIsRefused) {
    write("program.bin", "the patch program");
    write("out/qvrt_uk_patch1.exe", "the previous patch");
    ArchiveBytes archive;
    archive.add_stored("version.txt", "1.1");
    write("payload.kwv", archive.build() + "tail");
    const ToolRun run =
        run_tool(mkpatch_run, {"mkpatch", "program.bin", "payload.kwv", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ERROR: the payload payload.kwv holds 4 bytes after its archive's last table, where "
              "a patch program's manifest begins; nothing written\n");
    EXPECT_EQ(read("out/qvrt_uk_patch1.exe"), "the previous patch");
}

// A signing that cannot start is named by the signing checks themselves, once, and nothing is
// written.
TEST_F(PatchAssemblyTest, ASigningThatCannotStartIsNamedOnce) {
    write("program.bin", "the patch program");
    write("payload/version.txt", "1.1");
    write("out/qvrt_uk_patch1.exe", "the previous patch");
    write("cert.pem", "certificate");
    const ToolRun run =
        run_tool(mkpatch_run, {"mkpatch", "--sign-cert", "cert.pem", "--sign-key", "cert.pem",
                               "program.bin", "payload", "out/qvrt_uk_patch1.exe"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "ERROR: cannot sign out/qvrt_uk_patch1.exe: the patch program program.bin is no "
              "Windows program (PE image), and only a Windows program carries a signature; "
              "nothing written\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read("out/qvrt_uk_patch1.exe"), "the previous patch");
}

}  // namespace
