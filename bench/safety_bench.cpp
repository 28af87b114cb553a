// The cost of a patch run's safety layers, measured in one process on one game: the whole run
// with the checks and the journal, without the journal, without the checks, and without both.
//   safety_bench TEMPLATE WORK ROUNDS
// TEMPLATE holds a game folder ready to patch (its patch program inside: the start folder is the
// game folder); WORK is where each run patches a fresh copy of it. The configurations take turns,
// ROUNDS times each, each round beginning with the next one; before each run everything written
// so far is flushed, so that no run waits for another's writes. Each run prints
// "<configuration> <seconds>" on standard error (standard output takes the runs' own messages).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "bench_support.h"
#include "run/patch_run.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: safety_bench TEMPLATE WORK ROUNDS\n");
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]);
    const fs::path work = fs::absolute(argv[2]);
    const int rounds = std::atoi(argv[3]);
    // The key waits read nothing and return; the runs' messages go nowhere.
    if (std::freopen("/dev/null", "r", stdin) == nullptr ||
        std::freopen("/dev/null", "w", stdout) == nullptr)
        return 2;
    unsetenv("PATCH_REGISTRY");

    struct Configuration {
        const char* name;
        PatchSafety safety;
    } configurations[] = {
        {"safe", {true, true}},
        {"no-journal", {true, false}},
        {"no-checks", {false, true}},
        {"neither", {false, false}},
    };
    const int count = static_cast<int>(std::size(configurations));
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < count; ++turn) {
            const Configuration& configuration = configurations[(round + turn) % count];
            fs::remove_all(work);
            fs::copy(source, work, fs::copy_options::recursive);
            if (std::system("sync") != 0) return 2;
            fs::current_path(work);
            patch_set_safety(configuration.safety);
            const auto start = std::chrono::steady_clock::now();
            const int status = patch_main(0, nullptr, nullptr);
            const double seconds = bench::seconds_since(start);
            fs::current_path(source.parent_path());
            if (status != 0) {
                std::fprintf(stderr, "%s: the run failed\n", configuration.name);
                return 1;
            }
            std::fprintf(stderr, "%s %.4f\n", configuration.name, seconds);
        }
    }
    fs::remove_all(work);
    return 0;
}
