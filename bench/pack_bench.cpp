// Packing speed against its limit.
//   pack_bench limit TREE             compress2 at level 9 over the tree's 16 KiB blocks, in
//   memory,
//                                     on one thread
//   pack_bench pack TREE OUT [-jN]    kwvpack with default switches (or -jN): the tree into OUT
// Each prints one line "<mode> <bytes> <seconds> <peak KiB> <processor seconds>".
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/pack.h"
#include "bench_support.h"

namespace {

int run_limit(const char* tree) {
    std::vector<std::string> contents;
    size_t total = 0;
    for (const auto& path : bench::files_below(tree)) {
        contents.push_back(bench::read_file(path));
        total += contents.back().size();
    }
    std::vector<unsigned char> out(compressBound(PACK_DEFAULT_BLOCK_SIZE));
    const double processor_start = bench::processor_seconds();
    auto start = std::chrono::steady_clock::now();
    for (const std::string& content : contents) {
        for (size_t at = 0; at < content.size(); at += PACK_DEFAULT_BLOCK_SIZE) {
            uLongf length = out.size();
            size_t n = std::min<size_t>(PACK_DEFAULT_BLOCK_SIZE, content.size() - at);
            compress2(out.data(), &length, reinterpret_cast<const Bytef*>(content.data() + at), n,
                      9);
        }
    }
    const double elapsed = bench::seconds_since(start);
    std::printf("limit %zu %.4f %ld %.4f\n", total, elapsed, bench::peak_memory_kib(),
                bench::processor_seconds() - processor_start);
    return 0;
}

int run_pack(const char* tree, const char* archive, const char* threads) {
    size_t total = 0;
    for (const auto& path : bench::files_below(tree)) total += std::filesystem::file_size(path);
    PackOptions options;
    options.archive_path = archive;
    options.inputs = {std::string(tree) + "/"};
    options.quiet = true;
    // -jN as kwvpack takes it; none: one thread per processor.
    options.threads =
        threads != nullptr && threads[0] == '-' && threads[1] == 'j' ? std::atoi(threads + 2) : 0;
    const double processor_start = bench::processor_seconds();
    auto start = std::chrono::steady_clock::now();
    const int status = pack_archive(options).status.ok() ? 0 : 1;
    double elapsed = bench::seconds_since(start);
    std::printf("pack %zu %.4f %ld %.4f\n", total, elapsed, bench::peak_memory_kib(),
                bench::processor_seconds() - processor_start);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "limit") == 0) return run_limit(argv[2]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "pack") == 0)
        return run_pack(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    std::fprintf(stderr, "usage: pack_bench limit TREE | pack_bench pack TREE OUT [-jN]\n");
    return 2;
}
