// The whole patch run and its parts, in a game folder made by patch_bench.sh.
//   patch_bench parts GAME        the tool calls of a patch run, one by one, as the run makes them
//                                 (payload files merged between unpacking and packing, untimed);
//                                 prints "parts <unpack payload> <unpack menu> <unpack game>
//                                 <pack menu> <pack game> <peak KiB>", in seconds
//   patch_bench run GAME [-j1]    the patch run (patch_main) in GAME, the builder on one thread
//                                 with -j1; prints "run <seconds> <peak KiB> <processor seconds>"
// The first two change GAME: give each a fresh copy.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/argument_vector.h"
#include "archive/pack.h"
#include "archive/unpack.h"
#include "bench_support.h"
#include "run/patch_run.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* PAYLOAD_FOLDER = "__qvrt_uk_patch1.exe";

template <typename Tool>
double timed(Tool tool, std::initializer_list<std::string> arguments) {
    ArgumentVector vector(arguments);
    auto start = std::chrono::steady_clock::now();
    const int status = tool(vector.argc(), vector.argv());
    const double elapsed = bench::seconds_since(start);
    if (status != 0) std::fprintf(stderr, "patch_bench: a tool failed\n");
    return elapsed;
}

// The top-level files of the payload's merge folder over the unpacked archive, as the run does.
void merge(const std::string& archive) {
    const fs::path from = fs::path(PAYLOAD_FOLDER) / ("_" + archive);
    for (const auto& item : fs::directory_iterator(from))
        if (item.is_regular_file())
            fs::copy_file(item.path(), fs::path("__" + archive) / item.path().filename(),
                          fs::copy_options::overwrite_existing);
}

int run_parts(const char* game) {
    fs::current_path(game);
    const std::string payload = fs::current_path().string() + "\\" + PAYLOAD_FOLDER + "\\";
    std::vector<double> seconds;
    {
        bench::QuietStdout quiet;
        seconds.push_back(
            timed([](int argc, char** argv) { return unpack_run(argc, PAYLOAD_OFFSET, argv); },
                  {PATCH_PROGRAM_NAME, PATCH_PROGRAM_NAME, payload}));
        for (const char* archive : {"menu_common.kwv", "game_common.kwv"})
            seconds.push_back(timed([](int argc, char** argv) { return unpack_run(argc, 0, argv); },
                                    {archive, archive}));
        for (const char* archive : {"menu_common.kwv", "game_common.kwv"}) {
            merge(archive);
            seconds.push_back(
                timed(pack_run, {"", "-n", archive, "__" + std::string(archive) + "/"}));
        }
    }
    std::printf("parts");
    for (double s : seconds) std::printf(" %.4f", s);
    std::printf(" %ld\n", bench::peak_memory_kib());
    return 0;
}

int run_patch(const char* game, bool single_thread) {
    if (single_thread) {
        // The switch stays in force for the packs of the patch run, as every switch does.
        const fs::path scratch = fs::path(game).parent_path() / "jobs";
        fs::create_directories(scratch);
        std::ofstream(scratch / "jobs.txt") << "-j1";
        bench::QuietStdout quiet;
        timed(pack_run,
              {"", "-j1", (scratch / "jobs.kwv").string(), (scratch / "jobs.txt").string()});
        fs::remove_all(scratch);
    }
    fs::current_path(game);
    int status = 0;
    double elapsed = 0;
    double processor = 0;
    {
        bench::QuietStdout quiet;
        processor = bench::processor_seconds();
        auto start = std::chrono::steady_clock::now();
        status = patch_main(0, nullptr, nullptr);
        elapsed = bench::seconds_since(start);
        processor = bench::processor_seconds() - processor;
    }
    std::printf("run %.4f %ld %.4f\n", elapsed, bench::peak_memory_kib(), processor);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "parts") == 0) return run_parts(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return run_patch(argv[2], false);
    if (argc == 4 && std::strcmp(argv[1], "run") == 0 && std::strcmp(argv[3], "-j1") == 0)
        return run_patch(argv[2], true);
    std::fprintf(stderr,
                 "usage: patch_bench parts GAME | patch_bench run GAME [-j1]\n");
    return 2;
}
