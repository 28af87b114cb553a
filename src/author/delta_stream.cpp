#include "author/delta_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "delta/delta_files.h"
#include "delta/vcdiff_encoder.h"
#include "format/archive_format.h"
#include "patchfile/item_content.h"
#include "platform/platform.h"

namespace {

// Items larger than this keep their delta without a second coding to compare: what it would save
// is small beside them, and the comparison holds both codings in memory.
constexpr uint64_t COMPARED_AT_MOST = 16 << 20;

// The old content the stream may draw on, joined: which items, in order, and where each begins.
struct JoinedSource {
    std::vector<uint32_t> items;      // indexes into the manifest's items
    std::vector<uint64_t> starts;     // of each, in the joined file
    uint64_t size = 0;

    // The position in `items` of the item that holds byte `position`.
    size_t holder(uint64_t position) const {
        return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), position) -
                                   starts.begin()) -
               1;
    }
};

struct Coded {
    std::string bytes;
    std::vector<SourceRange> copies;
};

uint64_t deflated_size(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 6);
    return size;
}

// Writes the joined old content of `source.items` to `path`, filling in where each begins.
Status join_source(const PatchManifest& manifest, const std::string& old_game,
                   JoinedSource& source, const std::string& path) {
    std::vector<JoinedItem> joined;
    source.starts.clear();
    source.size = 0;
    for (uint32_t index : source.items) {
        const ManifestItem& item = manifest.items[index];
        joined.push_back({&item, *item.old_release});
        source.starts.push_back(source.size);
        source.size += item.old_release->size;
    }
    if (source.size > DELTA_SOURCE_LIMIT)
        return Status::failure("the patch would draw on " + std::to_string(source.size) +
                               " bytes of the old release, more than the " +
                               std::to_string(DELTA_SOURCE_LIMIT) + " a patch can");
    return join_item_contents(old_game, joined, path);
}

class StreamCoder {
  public:
    explicit StreamCoder(const JoinedSource& source) : source_(source) {}

    Status open(const std::string& old_path, const std::string& new_path) {
        Expected<std::unique_ptr<FileSource>> old_file = FileSource::open(old_path);
        if (!old_file) return old_file.status();
        old_ = std::move(*old_file);
        Expected<std::unique_ptr<FileSource>> new_file = FileSource::open(new_path);
        if (!new_file) return new_file.status();
        new_ = std::move(*new_file);
        Expected<std::unique_ptr<DeltaEncoder>> encoder = DeltaEncoder::create(*old_);
        if (!encoder) return encoder.status();
        encoder_ = std::move(*encoder);
        return Status();
    }

    // The windows of the target whose new content begins at `start` of the joined new content.
    Expected<Coded> code(uint64_t start, uint32_t size, bool use_source) {
        Coded coded;
        SourceRangeInput input(*new_, start, size);
        MemoryOutput out;
        Expected<EncodeSummary> summary =
            encoder_->encode(input, out, use_source, use_source ? &coded.copies : nullptr);
        if (!summary) return summary.status();
        coded.bytes = std::move(out.bytes);
        return coded;
    }

    // The sources (positions in source_.items) that `copies` take bytes from.
    std::set<uint32_t> drawn_on(const std::vector<SourceRange>& copies) const {
        std::set<uint32_t> sources;
        for (const SourceRange& copy : copies) {
            const size_t first = source_.holder(copy.position);
            const size_t last = source_.holder(copy.position + copy.size - 1);
            for (size_t at = first; at <= last; ++at) sources.insert(static_cast<uint32_t>(at));
        }
        return sources;
    }

  private:
    const JoinedSource& source_;
    std::unique_ptr<FileSource> old_, new_;
    std::unique_ptr<DeltaEncoder> encoder_;
};

}  // namespace

Status build_delta_stream(PatchManifest& manifest, const std::string& old_game,
                          const std::string& new_game, const std::string& scratch,
                          const std::string& stream_path) {
    manifest.deltas = DeltaStream{};
    std::vector<const ManifestItem*> targets, candidates;
    std::vector<uint32_t> target_index, candidate_index;
    for (uint32_t i = 0; i < manifest.items.size(); ++i) {
        const ManifestItem& item = manifest.items[i];
        if (item.new_release) {
            targets.push_back(&item);
            target_index.push_back(i);
        }
        if (item.old_release) {
            candidates.push_back(&item);
            candidate_index.push_back(i);
        }
    }
    if (targets.empty()) return Status();

    // The new content, joined in the stream's order.
    std::vector<uint32_t> order;
    std::vector<JoinedItem> new_items;
    std::vector<uint64_t> new_starts;
    uint64_t new_size = 0;
    for (size_t at : joining_order(targets)) {
        order.push_back(target_index[at]);
        new_items.push_back({targets[at], *targets[at]->new_release});
        new_starts.push_back(new_size);
        new_size += targets[at]->new_release->size;
    }
    // The joined new content is read by position too.
    if (new_size > FILE_POSITION_LIMIT)
        return Status::failure("the new release changes and adds " + std::to_string(new_size) +
                               " bytes, more than the " + std::to_string(FILE_POSITION_LIMIT) +
                               " one patch can carry");
    const std::string new_path = scratch + "\\new-content";
    if (Status joined = join_item_contents(new_game, new_items, new_path); !joined) return joined;

    JoinedSource source;
    for (size_t at : joining_order(candidates)) source.items.push_back(candidate_index[at]);
    const std::string old_path = scratch + "\\old-content";
    if (Status joined = join_source(manifest, old_game, source, old_path); !joined) return joined;

    // First coding: each target against all the old content, or without it where that deflates
    // smaller. What no chosen coding copies from is then left out.
    std::vector<bool> from_old(order.size(), false);
    std::set<uint32_t> drawn;  // positions in source.items
    {
        StreamCoder coder(source);
        if (Status opened = coder.open(old_path, new_path); !opened) return opened;
        for (size_t t = 0; t < order.size(); ++t) {
            const uint32_t size = manifest.items[order[t]].new_release->size;
            Expected<Coded> delta = coder.code(new_starts[t], size, true);
            if (!delta) return delta.status();
            if (delta->copies.empty()) continue;
            from_old[t] = true;
            if (size <= COMPARED_AT_MOST) {
                Expected<Coded> whole = coder.code(new_starts[t], size, false);
                if (!whole) return whole.status();
                from_old[t] = deflated_size(delta->bytes) <= deflated_size(whole->bytes);
            }
            if (from_old[t])
                for (uint32_t at : coder.drawn_on(delta->copies)) drawn.insert(at);
        }
    }
    JoinedSource kept;
    for (uint32_t at : drawn) kept.items.push_back(source.items[at]);
    if (kept.items == source.items)
        kept = source;  // nothing left out: the joined file stands
    else if (Status joined = join_source(manifest, old_game, kept, old_path); !joined)
        return joined;

    // The stream itself, against what is left.
    StreamCoder coder(kept);
    if (Status opened = coder.open(old_path, new_path); !opened) return opened;
    std::FILE* stream = os::open_buffered(stream_path.c_str(), "wb");
    if (stream == nullptr) return Status::failure("could not write " + stream_path);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream, std::fclose);
    std::vector<uint8_t> bytes = DeltaEncoder::header();
    uint64_t stream_size = bytes.size();
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    for (size_t t = 0; t < order.size(); ++t) {
        const uint32_t size = manifest.items[order[t]].new_release->size;
        Expected<Coded> coded = coder.code(new_starts[t], size, from_old[t]);
        if (!coded) return coded.status();
        DeltaStream::Target target{order[t], static_cast<uint32_t>(coded->bytes.size()), {}};
        for (uint32_t at : coder.drawn_on(coded->copies)) target.draws_on.push_back(at);
        manifest.deltas.targets.push_back(target);
        written = written && std::fwrite(coded->bytes.data(), 1, coded->bytes.size(), stream) ==
                                 coded->bytes.size();
        stream_size += coded->bytes.size();
        if (stream_size > ARCHIVE_MAX_ENTRY_SIZE)
            return Status::failure("the delta stream would take more than " +
                                   std::to_string(ARCHIVE_MAX_ENTRY_SIZE) +
                                   " bytes, more than a payload entry holds");
    }
    if (!written || std::fflush(stream) != 0) return Status::failure("could not write " + stream_path);
    manifest.deltas.size = static_cast<uint32_t>(stream_size);
    manifest.deltas.sources = kept.items;
    return Status();
}
