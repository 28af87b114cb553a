// Writes the delta benchmark's pair of files: OLD of random bytes from a fixed seed, and NEW, OLD
// with scattered edits, one insertion and one deletion, the same on every run.
//
//   delta_pair OLD NEW [MIB]    (MIB: OLD's size in MiB, 256 by default)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SEED = 20240501;
constexpr int EDITS_PER_MIB = 8;         // each of 1 to 64 bytes replaced
constexpr size_t BLOCK_MOVED = 1 << 20;  // the insertion and the deletion
constexpr size_t MAX_EDIT = 64;

void fill(std::mt19937_64& random, uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t value = random();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            out[i + j] = static_cast<uint8_t>(value >> (8 * j));
    }
}

bool write(const char* path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: delta_pair OLD NEW [MIB]\n");
        return 2;
    }
    const size_t mib = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 256;
    const size_t size = mib << 20;
    std::mt19937_64 random(SEED);
    std::vector<uint8_t> old_bytes(size);
    fill(random, old_bytes.data(), size);

    std::vector<uint8_t> new_bytes = old_bytes;
    for (size_t i = 0; i < mib * EDITS_PER_MIB; ++i) {
        const size_t length = 1 + random() % MAX_EDIT;
        fill(random, new_bytes.data() + random() % (size - MAX_EDIT), length);
    }
    std::vector<uint8_t> inserted(BLOCK_MOVED);
    fill(random, inserted.data(), inserted.size());
    const size_t insert_at = random() % size;
    new_bytes.insert(new_bytes.begin() + insert_at, inserted.begin(), inserted.end());
    const size_t delete_at = random() % (new_bytes.size() - BLOCK_MOVED);
    new_bytes.erase(new_bytes.begin() + delete_at, new_bytes.begin() + delete_at + BLOCK_MOVED);

    if (!write(argv[1], old_bytes) || !write(argv[2], new_bytes)) {
        std::fprintf(stderr, "delta_pair: could not write the pair\n");
        return 1;
    }
    return 0;
}
