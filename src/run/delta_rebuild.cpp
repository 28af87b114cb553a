#include "run/delta_rebuild.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

#include "archive/archive_reader.h"
#include "delta/delta_files.h"
#include "delta/vcdiff_decoder.h"
#include "files/folder_tree.h"
#include "patchfile/game_layout.h"
#include "patchfile/item_content.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "run/game_tree.h"
#include "run/run_folders.h"

namespace {

// A name as the manifest spells it (the new release's spelling), "\\" between its parts.
std::string spelt_name(const std::string& name) {
    std::string spelt = name;
    for (char& c : spelt)
        if (os::is_path_separator(c)) c = '\\';
    return spelt;
}

// The decoder's output: the stream's targets, one after another, each written to its own file in
// the payload folder and checked against the new release when its last byte is in.
class RebuiltItems : public TargetOutput {
  public:
    // Both arguments are held by reference, so they must outlive this object; a temporary string
    // as `payload` would dangle.
    RebuiltItems(const PatchManifest& manifest, const std::string& payload)
        : manifest_(manifest), payload_(payload) {}
    // Closes the file of an item left half written when decoding stops early.
    ~RebuiltItems() override { close(); }

    // The decoder's pieces need not match item borders. With targets of 5 and 3 bytes, a write of
    // 6 puts 5 into the first file, checks and closes it, then opens the second for the last byte
    // and leaves `left_` at 2.
    Status write(const void* data, size_t length) override {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        while (length > 0) {
            if (file_ == nullptr)
                if (Status started = start_next(); !started) return fail(started);
            // `start_next` succeeds without an open file only when no targets remain, so bytes
            // still in hand belong to no item.
            if (file_ == nullptr)
                return fail(Status::failure("the delta stream makes more than the items it rebuilds"));
            const size_t take = static_cast<size_t>(std::min<uint64_t>(length, left_));
            if (std::fwrite(bytes, 1, take, file_) != take)
                return fail(Status::failure("could not write " + current_path()));
            crc_ = crc32(crc_, bytes, static_cast<uInt>(take));
            left_ -= take;
            bytes += take;
            length -= take;
            // Finished at once rather than on the next write, so a bad checksum stops the decoder
            // before another item is begun.
            if (left_ == 0)
                if (Status finished = finish_current(); !finished) return fail(finished);
        }
        return Status();
    }
    // The failure of the output itself, which the decoder passes on: it is told as it is.
    const Status& failure() const { return failure_; }
    // Patches are made of windows that copy from the old content and from themselves only.
    Status read_back(uint64_t, void*, size_t) override {
        return Status::failure("it copies from an earlier window, which no patch's stream does");
    }
    // After the stream's end: the items of no bytes that follow the last one, and whether every
    // item is whole.
    Status finish() {
        // No write follows the last byte, so trailing empty items would otherwise never be made.
        // If this opens a file instead, an item with bytes is still due, and the test below
        // reports it.
        if (file_ == nullptr)
            if (Status started = start_next(); !started) return started;
        if (file_ != nullptr || next_ < manifest_.deltas.targets.size())
            return Status::failure("the delta stream ends before " + describe_item(current()) +
                                   " is rebuilt");
        return Status();
    }
    // The item being rebuilt, for a message: the one whose file is open, else the next one (the
    // last after all).
    const ManifestItem& current() const {
        const size_t count = manifest_.deltas.targets.size();
        // `next_` is one past the started item. With three targets and the second one open,
        // `next_` is 2 and the index 1; once that is closed the index is 2, the third; after all
        // three, `next_` is 3 and the index stays 2.
        const size_t at = file_ != nullptr || next_ == count ? next_ - 1 : next_;
        return manifest_.items[manifest_.deltas.targets[next_ == 0 ? 0 : at].item];
    }

  private:
    // The item started last.
    const ManifestItem& started() const {
        // Needs `next_` to be at least 1; it holds after the file is closed too, which
        // `finish_current` relies on for its messages.
        return manifest_.items[manifest_.deltas.targets[next_ - 1].item];
    }
    std::string current_path() const { return payload_ + "\\" + rebuilt_path(started()); }

    Status fail(Status status) {
        // Kept as well as returned, so that `decode_stream` can tell this failure apart from one
        // of the decoder's own.
        failure_ = status;
        return status;
    }

    // Opens the next item's file; items of no bytes are made and checked on the way.
    Status start_next() {
        while (next_ < manifest_.deltas.targets.size()) {
            // Counted before the file is opened, because `started` and `current_path` look at
            // `next_ - 1`.
            ++next_;
            const std::string path = current_path();
            // Must come before the folders are made and the file is opened: "wb" would empty
            // whatever a link leads to.
            if (const std::string link = link_in_the_way(payload_, rebuilt_path(started()));
                !link.empty())
                return Status::failure(link);
            make_parent_folders(path);
            file_ = os::open_buffered(path.c_str(), "wb");
            if (file_ == nullptr) return Status::failure("could not write " + path);
            left_ = started().new_release->size;
            // The starting value is 0, so an item of no bytes passes only if the manifest gives
            // its checksum as 0.
            crc_ = crc32(0L, Z_NULL, 0);
            if (left_ > 0) return Status();
            if (Status finished = finish_current(); !finished) return finished;
        }
        return Status();
    }

    Status finish_current() {
        // Buffered bytes may fail to reach the disk only now, so the flush is tested before the
        // checksum, which covers what was handed over and not what was stored.
        const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        close();
        if (!written) return Status::failure("could not write " + current_path());
        if (static_cast<uint32_t>(crc_) != started().new_release->crc32)
            return Status::failure("the delta for " + describe_item(started()) +
                                   " does not rebuild it: the result is not as the new release");
        return Status();
    }

    void close() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }

    const PatchManifest& manifest_;
    const std::string& payload_;
    // Indexes `deltas.targets`; the open file, if there is one, belongs to target `next_ - 1`.
    size_t next_ = 0;  // targets started
    std::FILE* file_ = nullptr;
    // Bytes the open item still lacks; above 0 between writes whenever `file_` is set.
    uint64_t left_ = 0;
    uLong crc_ = 0;
    Status failure_;
};

Status decode_stream(const PatchManifest& manifest, const std::string& stream_path,
                     const std::string& source_path, const std::string& payload) {
    Expected<std::unique_ptr<FileInput>> stream = FileInput::open(stream_path);
    if (!stream) return stream.status();
    // Compared before decoding, so a stream of the wrong length is reported as such and not as a
    // fault in some item.
    if ((*stream)->size() != manifest.deltas.size)
        return Status::failure("the delta stream is " + std::to_string((*stream)->size()) +
                               " bytes, and the manifest says " +
                               std::to_string(manifest.deltas.size));
    Expected<std::unique_ptr<FileSource>> source = FileSource::open(source_path);
    if (!source) return source.status();
    RebuiltItems items(manifest, payload);
    const Expected<DecodeSummary> decoded = decode_delta(**stream, **source, items);
    // Asked first: a failed write also makes the decoder fail, and its message would blame the
    // delta for what may be a full disk.
    if (!items.failure().ok()) return items.failure();
    if (!decoded)
        return Status::failure("the delta for " + describe_item(items.current()) +
                               " does not rebuild it (" + decoded.status().message() + ")");
    // A decoder that ends without error has not shown that every target was filled; this does.
    return items.finish();
}

}  // namespace

std::string rebuilt_path(const ManifestItem& item) {
    if (item.entry.empty()) return spelt_name(item.path);
    return "_" + entry_key(item.path) + "\\" + spelt_name(item.entry);
}

Status rebuild_from_deltas(const PatchManifest& manifest, const std::string& game,
                           const std::string& payload) {
    if (manifest.deltas.empty()) return Status();
    const std::string stream = payload + "\\" + DELTA_STREAM_NAME;
    const std::string source = payload + "\\" + DELTA_SOURCE_NAME;
    // What a link leads to is never read into the joined content, which others may read.
    std::vector<JoinedItem> sources;
    for (uint32_t index : manifest.deltas.sources) {
        const ManifestItem& item = manifest.items[index];
        if (const std::string link = link_in_the_way(game, item.path); !link.empty())
            return Status::failure(link);
        // Each source index must name an item that has an old release, since it is dereferenced
        // here unchecked.
        sources.push_back({&item, *item.old_release});
    }
    // `link_in_the_way` looks only at the parts below its base, so the payload folder itself needs
    // this test.
    if (find_entry(payload).link)
        return Status::failure(payload + " is a link, and the patch changes nothing through links");
    Status rebuilt = join_item_contents(game, sources, source);
    if (rebuilt) rebuilt = decode_stream(manifest, stream, source, payload);
    // Neither is ever copied into the game: the copy finds them gone.
    const bool deleted = os::delete_file(stream.c_str()) && os::delete_file(source.c_str());
    // A failed rebuild keeps its own message; a file that could not be deleted matters only when
    // all else succeeded.
    if (rebuilt && !deleted)
        return Status::failure("could not delete the delta stream from " + payload);
    return rebuilt;
}
