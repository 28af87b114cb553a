// libFuzzer target: the archive file table over any bytes. The input is an archive followed by a
// script and the script's length in the last byte. The archive is written once to a tmpfs file
// (at a base offset the script picks), mounted, possibly mounted again under a prefix, and every
// entry is read to its end through the block cache in an order the script picks; then the script
// opens, seeks and reads entries at will. Nothing is written but the archive itself.
//
// Findings beyond crashes: every enumerated name must be found again (in any letter case) in its
// own slot, no read may deliver more than asked or more than is left, and once an entry has been
// read to its end, every later read of it must deliver exactly the same bytes.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "fuzz_folder.h"
#include "vfs/archive_entry_stream.h"
#include "vfs/vfs.h"
#include "vfs/vfs_tables.h"

namespace {

constexpr int32_t BASE_OFFSETS[] = {0, 3, 512, 4096};
constexpr int READ_LENGTHS[] = {1, 2, 7, 100, 4095, 4096, 4097, 16384, 65536};
constexpr int SEEK_OFFSETS[] = {0, 1, -1, 5, 100, 4096, 16384, 65536, -100000, INT32_MAX};

struct Paths {
    std::string archive;
};

// The archive lives in fuzz.kwv; disk-file entries named "d" and "g" find a plain and a gzip file
// beside it (the mount path followed by the entry name).
const Paths& paths() {
    static const Paths made = [] {
        const auto& folder = fuzz::scratch_folder("file-table-fuzz");
        Paths p{(folder / "fuzz.kwv").string()};
        fuzz::write_file(p.archive + "d", "plain disk file\n");
        if (gzFile gzip = gzopen((p.archive + "g").c_str(), "wb")) {
            gzputs(gzip, "gzip disk file\n");
            gzclose(gzip);
        }
        return p;
    }();
    return made;
}

[[noreturn]] void finding(const char* what, int slot) {
    std::fprintf(stderr, "finding: %s (slot %d)\n", what, slot);
    std::abort();
}

class Script {
  public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    template <typename T, size_t N>
    T pick(const T (&table)[N]) {
        return table[next() % N];
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Entry {
    int slot;
    std::string full_name;  // prefix + name: what finds it
    bool archived;          // stored or blocks: its bytes are checked against `content`
    std::string content;
    bool complete = false;  // `content` holds the whole entry
};

bool is_archived(int slot) {
    const uint32_t kind = g_entries[static_cast<size_t>(slot)].kind;
    return kind == ENTRY_KIND_STORED || kind == ENTRY_KIND_BLOCKS;
}

std::string toggled_case(std::string name) {
    for (char& c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c ^= 0x20;
    return name;
}

std::vector<Entry> enumerate() {
    std::vector<Entry> entries;
    char name[VFS_FULL_NAME_SIZE + 1] = {};
    for (int next = vfs_enumerate(0, name, VFS_FULL_NAME_SIZE); next >= 0;
         next = vfs_enumerate(next, name, VFS_FULL_NAME_SIZE)) {
        const int slot = next - 1;
        if (name[VFS_FULL_NAME_SIZE - 1] != '\0')
            finding("name longer than the table allows", slot);
        const MountRecord& mount = g_mounts[static_cast<size_t>(g_entries[slot].mount)];
        std::string full_name = std::string(mount.prefix) + name;
        // An entry with an empty name is registered but can never be found: no query matches it.
        if (name[0] != '\0' && (vfs_find(full_name.c_str()) != slot ||
                                vfs_find(toggled_case(full_name).c_str()) != slot))
            finding("enumerated name not found in its own slot", slot);
        entries.push_back({slot, std::move(full_name), is_archived(slot), {}});
    }
    return entries;
}

// Reads from the current position until a read delivers nothing.
std::string read_to_end(int slot, int chunk, int32_t base) {
    std::string bytes;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    for (int count; (count = vfs_read_entry(slot, buffer.data(), chunk, base)) != 0;) {
        if (count < 0) break;  // a gzip disk file that does not inflate
        if (count > chunk) finding("read delivered more than asked", slot);
        bytes.append(buffer.data(), static_cast<size_t>(count));
        if (bytes.size() > (1u << 26)) break;
    }
    return bytes;
}

// One read at the entry's current position, checked against what a complete read delivered.
void checked_read(Entry& entry, int length, int32_t base) {
    const int before = vfs_tell_entry(entry.slot);
    std::vector<char> buffer(static_cast<size_t>(length));
    const int count = vfs_read_entry(entry.slot, buffer.data(), length, base);
    if (count > length) finding("read delivered more than asked", entry.slot);
    if (!entry.archived || !entry.complete) return;
    const uint32_t position = static_cast<uint32_t>(before);
    const size_t left = position < entry.content.size() ? entry.content.size() - position : 0;
    if (static_cast<size_t>(count) != std::min(left, static_cast<size_t>(length)))
        finding("read of a readable entry delivered a different count", entry.slot);
    if (entry.content.compare(position < entry.content.size() ? position : 0,
                              static_cast<size_t>(count), buffer.data(),
                              static_cast<size_t>(count)) != 0)
        finding("read delivered other bytes than the first complete read", entry.slot);
}

void run_script(std::vector<Entry>& entries, Script& script, int32_t base) {
    ArchiveEntryStream stream;
    while (!script.done() && !entries.empty()) {
        const uint8_t op = script.next();
        Entry& entry = entries[script.next() % entries.size()];
        switch (op % 8) {
            case 0:
                vfs_open_entry(entry.slot);
                break;
            case 1:
                vfs_close_entry(entry.slot);
                break;
            case 2:
            case 3:
                checked_read(entry, script.pick(READ_LENGTHS), base);
                break;
            case 4:
                vfs_seek_entry(entry.slot, script.pick(SEEK_OFFSETS), script.next() % 4);
                break;
            case 5:
                vfs_tell_entry(entry.slot);
                vfs_entry_size(entry.slot);
                break;
            case 6: {  // the stream over an entry, opened by name
                if (stream.Open(toggled_case(entry.full_name).c_str(), STREAM_MODE_READ)) {
                    std::string bytes = [&] {
                        std::string read;
                        char buffer[4096];
                        for (int n; (n = stream.ReadWithBase(buffer, sizeof buffer, base)) > 0;)
                            read.append(buffer, static_cast<size_t>(n));
                        return read;
                    }();
                    if (entry.archived && entry.complete && bytes != entry.content)
                        finding("the entry stream read other bytes", entry.slot);
                    stream.Seek(script.pick(SEEK_OFFSETS), script.next() % 4);
                    stream.Tell();
                    stream.Size();
                }
                stream.Close();
                break;
            }
            case 7:  // back to the start: the same bytes again, in pieces of another size
                vfs_seek_entry(entry.slot, 0, SEEK_ORIGIN_START);
                if (entry.archived && entry.complete &&
                    read_to_end(entry.slot, script.pick(READ_LENGTHS), base) != entry.content)
                    finding("a second complete read delivered other bytes", entry.slot);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t script_length = std::min<size_t>(data[size - 1], size - 1);
    const size_t archive_length = size - 1 - script_length;
    Script script(data + archive_length, script_length);

    const uint8_t setup = script.next();
    const int32_t base = BASE_OFFSETS[setup % 4];
    const std::string& path = paths().archive;
    if (!fuzz::write_file(path, {reinterpret_cast<const char*>(data), archive_length},
                          static_cast<size_t>(base)))
        std::abort();

    // The table is empty here: at start-up, and after the vfs_shutdown that ends every mount.
    if (!vfs_mount_archive(path.c_str(), base, "", 0)) {
        // A refused archive leaves nothing behind, so there is nothing to shut down (which would
        // cost as much as the rest of the input).
        char name[8];
        if (vfs_enumerate(0, name, sizeof name) != -1) finding("a refused mount left entries", 0);
        return 0;
    }
    {
        // A second mount of the same archive: under a prefix, or with no prefix so that every name
        // collides, keeping the first entries or replacing them.
        if ((setup & 0x04) != 0)
            vfs_mount_archive(path.c_str(), base, (setup & 0x08) != 0 ? "" : "Second\\",
                              (setup & 0x10) != 0);
        std::vector<Entry> entries = enumerate();

        // Every entry to its end, in an order the script picks, in pieces of a size it picks.
        std::vector<size_t> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        if ((setup & 0x20) != 0) std::reverse(order.begin(), order.end());
        if (!order.empty())
            std::rotate(order.begin(), order.begin() + script.next() % order.size(), order.end());
        const int chunk = script.pick(READ_LENGTHS);
        for (size_t i : order) {
            Entry& entry = entries[i];
            if (!vfs_open_entry(entry.slot)) continue;
            entry.content = read_to_end(entry.slot, chunk, base);
            const int entry_size = vfs_entry_size(entry.slot);
            if (entry.archived && entry.content.size() > static_cast<size_t>(entry_size))
                finding("read past the entry's size", entry.slot);
            entry.complete = entry.content.size() == static_cast<size_t>(entry_size);
        }
        run_script(entries, script, base);
    }
    vfs_shutdown();
    return 0;
}
