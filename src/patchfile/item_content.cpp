#include "patchfile/item_content.h"

#include <zlib.h>

#include <cstdio>
#include <map>
#include <memory>

#include "archive/archive_reader.h"
#include "archive/entry_scan.h"
#include "patchfile/game_layout.h"
#include "platform/platform.h"

namespace {

struct FileCloser {
    // The result of `fclose` is dropped, so a writer has to flush and check before the handle
    // goes.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Counts and checks what one item delivers while it is copied to the output; a read that would
// run past the expected size stops there (a file that never ends is as wrong as a longer one).
class ItemCopy {
  public:
    ItemCopy(std::FILE* output, const Fingerprint& expected)
        : output_(output), expected_(expected) {}
    // False tells the source to stop reading; `stopped` and `written` then tell why.
    bool take(const unsigned char* bytes, size_t size) {
        if (size == 0) return true;
        // `size_` never passes the expected size, so the subtraction cannot wrap. With 10 expected
        // and 8 taken, a piece of 3 is refused whole, and none of it is written.
        if (size > expected_.size - size_) {
            too_long_ = true;
            return false;
        }
        crc_ = crc32(crc_, bytes, static_cast<uInt>(size));
        size_ += size;
        // Once a write falls short, `written_` stays false and later pieces are not written.
        written_ = written_ && std::fwrite(bytes, 1, size, output_) == size;
        return written_;
    }
    // Content that ends early shows here as a smaller size, since `take` notices only excess.
    bool matches() const {
        return !too_long_ && size_ == expected_.size && static_cast<uint32_t>(crc_) == expected_.crc32;
    }
    // Whether the copy stopped for a reason of its own (not a failure to read).
    bool stopped() const { return too_long_ || !written_; }
    bool written() const { return written_; }

  private:
    std::FILE* output_;
    Fingerprint expected_;
    bool too_long_ = false;
    uLong crc_ = crc32(0L, Z_NULL, 0);
    uint64_t size_ = 0;
    bool written_ = true;
};

Status not_as_expected(const ManifestItem& item) {
    return Status::failure(describe_item(item) + " is not as the patch expects");
}

// What an item's copy came to: a failure when the output could not be written or the item is not
// as expected.
Status check_copy(const ManifestItem& item, const ItemCopy& copy, const std::string& output) {
    if (!copy.written()) return Status::failure("could not write " + output);
    if (!copy.matches()) return not_as_expected(item);
    return Status();
}

// Success means only that no read failed: a copy that stopped itself also returns it, so the
// caller must ask `copy` about the outcome.
Status copy_file_item(const std::string& game, const ManifestItem& item, ItemCopy& copy) {
    const std::string path = game + "\\" + item.path;
    const File file(os::open_buffered(path.c_str(), "rb"));
    if (!file) return Status::failure("could not read " + describe_item(item));
    unsigned char chunk[1 << 16];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        if (!copy.take(chunk, count)) return Status();  // the caller says why
    if (std::ferror(file.get()) != 0) return Status::failure("could not read " + describe_item(item));
    return Status();
}

// The entries the readers serve in the open archive, by entry_key: their indexes.
std::map<std::string, size_t> served_indexes(const ArchiveReader& reader) {
    std::map<std::string, size_t> indexes;
    const std::vector<VfsCatalogEntry>& entries = reader.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].shadowed) indexes.emplace(entry_key(entries[i].name), i);
    return indexes;
}

}  // namespace

// Returns indexes into `items`, each once: plain files, then entries by archive. With an entry of
// "game_common.kwv" at 0, a plain file at 1 and an entry of "menu_common.kwv" at 2, the order is
// 1, 2, 0.
std::vector<size_t> joining_order(const std::vector<const ManifestItem*>& items) {
    std::vector<size_t> order;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]->entry.empty()) order.push_back(i);
    for (const char* archive : MERGED_ARCHIVES)
        for (size_t i = 0; i < items.size(); ++i)
            if (!items[i]->entry.empty() && entry_key(items[i]->path) == archive) order.push_back(i);
    // Entries of any other archive (no patch mkpatch makes has one) keep their place at the end.
    for (size_t i = 0; i < items.size(); ++i) {
        // Plain files start as true because the first loop has already placed them.
        bool merged = items[i]->entry.empty();
        for (const char* archive : MERGED_ARCHIVES)
            merged = merged || entry_key(items[i]->path) == archive;
        if (!merged) order.push_back(i);
    }
    return order;
}

Status join_item_contents(const std::string& game, const std::vector<JoinedItem>& items,
                          const std::string& output) {
    const File out(os::open_buffered(output.c_str(), "wb"));
    if (!out) return Status::failure("could not write " + output);
    ArchiveReader reader;
    std::string open_archive;
    std::map<std::string, size_t> served;
    for (size_t next = 0; next < items.size();) {
        const ManifestItem& item = *items[next].item;
        if (item.entry.empty()) {
            ItemCopy copy(out.get(), items[next].expected);
            if (Status copied = copy_file_item(game, item, copy); !copied) return copied;
            if (Status checked = check_copy(item, copy, output); !checked) return checked;
            ++next;
            continue;
        }
        if (entry_key(item.path) != open_archive) {
            reader.close();
            open_archive = entry_key(item.path);
            const std::string path = game + "\\" + item.path;
            if (reader.open(path.c_str(), {0}) != ArchiveReader::Open::opened)
                return Status::failure("could not read " + item.path);
            served = served_indexes(reader);
        }
        // The items that follow of this archive, up to the first entry it does not serve, read at
        // once on every processor and taken in order.
        std::vector<size_t> indices;
        std::vector<ItemCopy> copies;
        for (size_t at = next; at < items.size(); ++at) {
            const ManifestItem& following = *items[at].item;
            if (following.entry.empty() || entry_key(following.path) != open_archive) break;
            const auto index = served.find(entry_key(following.entry));
            if (index == served.end()) break;
            indices.push_back(index->second);
            copies.emplace_back(out.get(), items[at].expected);
        }
        if (indices.empty()) return not_as_expected(item);
        size_t taken = 0;  // the entries read whole
        Status failure;
        scan_entries(
            reader, indices, false,
            [&](size_t, const ScannedEntry& scanned) {
                const ItemCopy& copy = copies[taken];
                const ManifestItem& joined = *items[next + taken].item;
                ++taken;
                if (!failure) return;
                if (scanned.read.result != ArchiveReader::Read::complete && !copy.stopped())
                    failure = Status::failure("could not read " + describe_item(joined));
                else
                    failure = check_copy(joined, copy, output);
            },
            [&](const unsigned char* bytes, int count) {
                if (failure) copies[taken].take(bytes, static_cast<size_t>(count));
            });
        if (!failure) return failure;
        next += indices.size();
    }
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()) != 0)
        return Status::failure("could not write " + output);
    return Status();
}
