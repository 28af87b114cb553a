// Unpacking speed against its limit.
//   unpack_bench limit ARCHIVE      inflate every block of the archive with uncompress, in memory
//   unpack_bench unpack ARCHIVE OUT kwvunpack -q of the archive into OUT
//   unpack_bench mount ARCHIVE      mount the archive (its 4096 entries fill the table; the best
//                                   of 50 mounts), then look up names it does not hold, through
//                                   the index and by the plain probe; prints "mount <ms per mount>
//                                   <us per miss> <us per probe miss, full table> <us per probe
//                                   miss, empty table>"
// The others print one line "<mode> <bytes> <seconds> <processor seconds>".
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/unpack.h"
#include "bench_support.h"
#include "format/archive_format.h"
#include "name_probe.h"
#include "vfs/vfs.h"

namespace {

std::vector<unsigned char> table_at(const std::string& bytes, size_t& position) {
    ArchiveTableHeader header;
    std::memcpy(&header, bytes.data() + position, sizeof header);
    std::vector<unsigned char> table(size_t{header.element_count} * header.element_size + 1);
    uLongf length = table.size();
    uncompress(table.data(), &length, reinterpret_cast<const Bytef*>(bytes.data() + position + 12),
               header.compressed_size);
    position += 12 + header.compressed_size;
    table.resize(length);
    return table;
}

int run_limit(const char* path) {
    const std::string bytes = bench::read_file(path);
    ArchiveHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    size_t position = 8 + size_t{header.data_length};
    auto entries = table_at(bytes, position);
    table_at(bytes, position);
    auto offset_bytes = table_at(bytes, position);
    const auto* records = reinterpret_cast<const ArchiveEntryRecord*>(entries.data());
    const auto* offsets = reinterpret_cast<const uint32_t*>(offset_bytes.data());
    std::vector<unsigned char> out(1 << 18);
    size_t total = 0;
    const double processor_start = bench::processor_seconds();
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < entries.size() / 20; ++i) {
        const ArchiveEntryRecord& r = records[i];
        if (r.kind != ENTRY_KIND_BLOCKS) continue;
        for (uint32_t j = 0; uint64_t{j} * r.block_size < r.size; ++j) {
            uLongf length = std::min(r.block_size, r.size - j * r.block_size);
            uncompress(out.data(), &length,
                       reinterpret_cast<const Bytef*>(bytes.data() + offsets[r.start + j]),
                       offsets[r.start + j + 1] - offsets[r.start + j]);
            total += length;
        }
    }
    const double elapsed = bench::seconds_since(start);
    std::printf("limit %zu %.4f %.4f\n", total, elapsed,
                bench::processor_seconds() - processor_start);
    return 0;
}

int run_unpack(const char* archive, const char* out) {
    std::string program = "kwvunpack", quiet = "-q", path = archive, folder = out;
    char* argv[] = {program.data(), quiet.data(), path.data(), folder.data(), nullptr};
    const double processor_start = bench::processor_seconds();
    auto start = std::chrono::steady_clock::now();
    int status = unpack_run(4, 0, argv);
    double elapsed = bench::seconds_since(start);
    const double processor = bench::processor_seconds() - processor_start;
    size_t total = 0;
    for (const auto& file : bench::files_below(out)) total += std::filesystem::file_size(file);
    std::printf("unpack %zu %.4f %.4f\n", total, elapsed, processor);
    return status;
}

// Seconds per call of `lookup` over `count` names that are not in the table.
template <typename Lookup>
double seconds_per_miss(int count, Lookup lookup) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("missing\\entry" + std::to_string(i) + ".txt");
    int found = 0;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) found += lookup(name.c_str()) >= 0;
    const double elapsed = bench::seconds_since(start);
    if (found != 0) std::fprintf(stderr, "unpack_bench: a missing name was found\n");
    return elapsed / count;
}

int run_mount(const char* archive) {
    // The best of many mounts, as the other figures are the best of several runs.
    double mount_s = 1e9;
    for (int i = 0; i < 50; ++i) {
        vfs_shutdown();
        auto start = std::chrono::steady_clock::now();
        if (!vfs_mount_archive(archive, 0, "", 0)) return 1;
        mount_s = std::min(mount_s, bench::seconds_since(start));
    }
    const double miss_s = seconds_per_miss(1000000, vfs_find);
    const double probe_full_s = seconds_per_miss(2000, probe_name_table);
    vfs_shutdown();
    const double probe_empty_s = seconds_per_miss(2000, probe_name_table);
    std::printf("mount %.4f %.4f %.3f %.3f\n", mount_s * 1e3, miss_s * 1e6, probe_full_s * 1e6,
                probe_empty_s * 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "limit") == 0) return run_limit(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) return run_unpack(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "mount") == 0) return run_mount(argv[2]);
    std::fprintf(stderr,
                 "usage: unpack_bench limit ARCHIVE | unpack ARCHIVE OUT | mount ARCHIVE\n");
    return 2;
}
