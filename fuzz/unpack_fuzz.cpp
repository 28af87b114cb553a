// libFuzzer target: any bytes as an archive, mounted and unpacked, then listed and read whole as
// the inspection tools read it. The extractor must neither crash nor write outside its output
// folder: a canary beside the folder must stay as it is, and nothing else may appear next to it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/archive_comparison.h"
#include "archive/archive_reader.h"
#include "archive/unpack.h"
#include "fuzz_folder.h"
#include "quiet_stderr.h"

namespace fs = std::filesystem;

namespace {

// The canary and the output folder's parent, on tmpfs where the machine has one: this target
// writes every entry it unpacks.
const fs::path& work_folder() {
    static const fs::path folder = [] {
        const fs::path& made = fuzz::scratch_folder("unpack-fuzz");
        fs::create_directories(made / "inside");
        fs::current_path(made / "inside");
        std::ofstream(made / "canary.txt") << "canary";
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = work_folder();
    fs::remove_all("out");
    {
        std::ofstream archive("fuzz.kwv", std::ios::binary | std::ios::trunc);
        archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string program = "kwvunpack", quiet = "-q", archive = "fuzz.kwv", out = "out";
    char* argv[] = {program.data(), quiet.data(), archive.data(), out.data(), nullptr};
    {
        fuzz::QuietStderr silenced;
        unpack_run(4, 0, argv);
        ArchiveReader reader;
        ArchiveContents contents;
        if (reader.open("fuzz.kwv", {0}) == ArchiveReader::Open::opened)
            (void)read_contents(reader, contents);
    }

    std::ifstream canary(folder / "canary.txt");
    std::string text((std::istreambuf_iterator<char>(canary)), std::istreambuf_iterator<char>());
    size_t entries = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        (void)item;
        ++entries;
    }
    if (text != "canary" || entries != 2) {
        std::fprintf(stderr, "the extractor wrote outside its output folder\n");
        std::abort();
    }
    return 0;
}
