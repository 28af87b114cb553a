#include "author/delta_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "archive/archive_comparison.h"
#include "author/payload_plan.h"
#include "author/release_comparison.h"
#include "delta/delta_files.h"
#include "delta/vcdiff_encoder.h"
#include "files/folder_tree.h"
#include "files/windows_name_case.h"
#include "format/archive_format.h"
#include "patchfile/game_layout.h"
#include "patchfile/item_content.h"
#include "patchfile/payload_names.h"
#include "platform/platform.h"

namespace {

// Items larger than this keep their delta without a second coding to compare: what it would save
// is small beside them, and the comparison holds both codings in memory.
constexpr uint64_t COMPARED_AT_MOST = 16 << 20;

// A file or entry the patch leaves as it stands is kept as a source only where the chosen codings
// copy at least this much from it: every source is one more item the run checks before its first
// change, and one more a player's mod of it stops the run for. 4 KiB copied saves about a
// kilobyte after deflate, some twenty times what the source's record costs the manifest; what
// files share by chance (a header, a licence, a line of settings) mostly lies below it.
constexpr uint64_t LEFT_ITEM_COPIED_AT_LEAST = 4096;

// Untouched content offered, at most: every byte of it is read twice and indexed (the index is
// half of it). It is offered to the items the new release adds, which alone have no old version of
// their own to draw on; an item that changes copies its own old content, and longer matches found
// elsewhere cost it as much as they save (measured: text in many languages, each one's lines
// found in the others, made the stream larger).
constexpr uint64_t UNTOUCHED_AT_MOST = 256 << 20;
// An added item draws on untouched content only where its coding deflates this much smaller than
// its best coding without it.
constexpr uint64_t UNTOUCHED_SAVES_AT_LEAST = 1024;

// Neighbouring items coded alike share windows up to this size: a window's header and the
// addresses of its first copies are paid once, and a copy runs on across items whose old content
// lies together, as changed items' old content does (it is joined in the same order).
constexpr uint64_t SHARED_WINDOW = vcdiff::DEFAULT_TARGET_WINDOW;

// The old content the stream may draw on, joined: which items, in order, and where each begins.
struct JoinedSource {
    std::vector<uint32_t> items;   // indexes into the items the source is joined from
    std::vector<uint64_t> starts;  // of each, in the joined file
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
    std::vector<SourceRange> copies;  // their target positions from the coded range's start
};

uint64_t deflated_size(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 6);
    return size;
}

// Writes the joined old content of `source.items` (indexes into `items`) to `path`, filling in
// where each begins.
Status join_source(const std::vector<ManifestItem>& items, const std::string& old_game,
                   JoinedSource& source, const std::string& path) {
    std::vector<JoinedItem> joined;
    source.starts.clear();
    source.size = 0;
    for (uint32_t index : source.items) {
        const ManifestItem& item = items[index];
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

// The extension of an item's name, in lower case ("" for none): what tells which untouched
// content a new item may come from.
std::string extension_of(const std::string& name) {
    const size_t part = name.find_last_of("\\/");
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (part != std::string::npos && dot < part)) return "";
    return entry_key(name.substr(dot));
}

// An untouched file or entry that new items may draw on, and how near its size lies to the
// nearest of theirs of its extension (a ratio, 1 for the same size).
struct Offered {
    ManifestItem item;
    uint64_t size;
    double distance;
};

// The files and entries the patch leaves as they stand that the first coding may draw on.
struct LeftItems {
    std::vector<ManifestItem> kept;       // removed files the patch keeps: offered to every item
    std::vector<ManifestItem> untouched;  // offered to the items it adds
};

// What the patch leaves that it may draw on: every removed file it keeps, and untouched files and
// entries of the merged archives whose extension an added item has, those nearest in size first,
// within UNTOUCHED_AT_MOST and `room`. Each with its size and CRC-32 read. Archives (".kwv") are passed over: their blocks are deflated, and
// their entries are offered instead; and so are files where the run works or that bear a name it
// keeps for itself.
Expected<LeftItems> left_items_offered(const PatchManifest& manifest, const std::string& old_game,
                                       uint64_t room) {
    LeftItems offered;
    std::set<std::string> touched;  // files by windows_name_key, entries by archive and key
    const auto entry_name = [](const std::string& archive, const std::string& entry) {
        return entry_key(archive) + "\n" + entry_key(entry);
    };
    std::map<std::string, std::vector<uint64_t>> added_sizes;  // by extension, sorted
    for (const ManifestItem& item : manifest.items) {
        touched.insert(item.entry.empty() ? windows_name_key(item.path)
                                          : entry_name(item.path, item.entry));
        if (!item.old_release && item.new_release)
            added_sizes[extension_of(item.entry.empty() ? item.path : item.entry)].push_back(
                item.new_release->size);
    }
    for (const std::string& kept : manifest.kept_removals) {
        touched.insert(windows_name_key(kept));
        const Expected<Fingerprint> fingerprint = file_fingerprint(old_game + "\\" + kept);
        if (!fingerprint) return fingerprint.status();
        if (fingerprint->size == 0 || fingerprint->size > room) continue;
        room -= fingerprint->size;
        offered.kept.push_back({kept, "", *fingerprint, *fingerprint, true});
    }
    if (added_sizes.empty()) return offered;
    for (auto& [extension, sizes] : added_sizes) std::sort(sizes.begin(), sizes.end());

    std::vector<Offered> untouched;
    const auto offer = [&](const std::string& path, const std::string& entry, uint64_t size) {
        const auto sizes = added_sizes.find(extension_of(entry.empty() ? path : entry));
        if (sizes == added_sizes.end() || size == 0 || size > ARCHIVE_MAX_ENTRY_SIZE) return;
        const auto ratio = [size](uint64_t other) {
            return static_cast<double>(std::max(size, other)) /
                   static_cast<double>(std::min(size, other));
        };
        const auto above = std::lower_bound(sizes->second.begin(), sizes->second.end(), size);
        double distance = above == sizes->second.end() ? ratio(sizes->second.back()) : ratio(*above);
        if (above != sizes->second.begin()) distance = std::min(distance, ratio(*(above - 1)));
        untouched.push_back({{path, entry, std::nullopt, std::nullopt, true}, size, distance});
    };
    const Expected<std::vector<TreeEntry>> files = list_tree(old_game);
    if (!files) return files.status();
    std::vector<std::string> archives;
    for (const TreeEntry& file : *files) {
        if (file.is_folder) continue;
        if (is_merged_archive(file.path)) {
            archives.push_back(file.path);
            continue;
        }
        // Nothing where the run works, nor under a name it keeps for itself.
        if (extension_of(file.path) != ".kwv" && touched.count(windows_name_key(file.path)) == 0 &&
            !lies_in_merge_folder(file.path) && payload_name_problem(file.path, false).empty())
            offer(file.path, "", file.size);
    }
    std::map<std::string, ArchiveContents> listed;  // by the archive's path in the old game
    for (const std::string& archive : archives) {
        Expected<ArchiveContents> entries =
            read_archive_entries(old_game + "\\" + archive, [](const std::string&) { return false; });
        if (!entries) return entries.status();
        for (const auto& [key, entry] : entries->items)
            if (touched.count(entry_name(archive, key)) == 0) offer(archive, entry.name, entry.size);
    }

    std::stable_sort(untouched.begin(), untouched.end(),
                     [](const Offered& a, const Offered& b) { return a.distance < b.distance; });
    room = std::min(room, UNTOUCHED_AT_MOST);
    std::map<std::string, std::set<std::string>> wanted;  // entry keys by archive
    std::vector<ManifestItem> chosen;
    for (const Offered& candidate : untouched) {
        if (candidate.size > room) continue;
        room -= candidate.size;
        chosen.push_back(candidate.item);
        if (!candidate.item.entry.empty())
            wanted[candidate.item.path].insert(entry_key(candidate.item.entry));
    }
    for (const auto& [archive, keys] : wanted) {
        Expected<ArchiveContents> read = read_archive_entries(
            old_game + "\\" + archive,
            [&keys = keys](const std::string& key) { return keys.count(key) != 0; });
        if (!read) return read.status();
        listed[archive] = std::move(*read);
    }
    for (ManifestItem& item : chosen) {
        if (item.entry.empty()) {
            const Expected<Fingerprint> fingerprint = file_fingerprint(old_game + "\\" + item.path);
            if (!fingerprint) return fingerprint.status();
            item.old_release = *fingerprint;
        } else {
            const std::map<std::string, ArchiveContents::Item>& entries = listed[item.path].items;
            const auto entry = entries.find(entry_key(item.entry));
            if (entry == entries.end())
                return Status::failure("could not find the entry " + item.entry + " of " +
                                       item.path);
            item.old_release = Fingerprint{entry->second.size, entry->second.crc32};
        }
        item.new_release = item.old_release;
        offered.untouched.push_back(std::move(item));
    }
    return offered;
}

// The first `size` bytes of a source.
class SourcePrefix : public SourceInput {
  public:
    SourcePrefix(SourceInput& source, uint64_t size) : source_(source), size_(size) {}
    uint64_t size() const override { return size_; }
    Status read_at(uint64_t position, void* buffer, size_t length) override {
        return source_.read_at(position, buffer, length);
    }

  private:
    SourceInput& source_;
    uint64_t size_;
};

class StreamCoder {
  public:
    explicit StreamCoder(const JoinedSource& source) : source_(source) {}

    // Codes against the joined old content of `old_path`, or its first `old_size` bytes.
    Status open(const std::string& old_path, const std::string& new_path,
                uint64_t old_size = UINT64_MAX) {
        Expected<std::unique_ptr<FileSource>> old_file = FileSource::open(old_path);
        if (!old_file) return old_file.status();
        old_ = std::move(*old_file);
        prefix_ = std::make_unique<SourcePrefix>(*old_, std::min(old_size, old_->size()));
        Expected<std::unique_ptr<FileSource>> new_file = FileSource::open(new_path);
        if (!new_file) return new_file.status();
        new_ = std::move(*new_file);
        Expected<std::unique_ptr<DeltaEncoder>> encoder = DeltaEncoder::create(*prefix_);
        if (!encoder) return encoder.status();
        encoder_ = std::move(*encoder);
        return Status();
    }

    // The windows of the `size` bytes that begin at `start` of the joined new content.
    Expected<Coded> code(uint64_t start, uint64_t size, bool use_source) {
        Coded coded;
        SourceRangeInput input(*new_, start, size);
        MemoryOutput out;
        Expected<EncodeSummary> summary =
            encoder_->encode(input, out, use_source, use_source ? &coded.copies : nullptr);
        if (!summary) return summary.status();
        coded.bytes = std::move(out.bytes);
        return coded;
    }

    // Calls `take(at, bytes)` for each source (its position in source_.items) that `copies`
    // take bytes from into the target's bytes [begin, end), with how many.
    template <typename Take>
    void copied(const std::vector<SourceRange>& copies, uint64_t begin, uint64_t end,
                Take take) const {
        for (const SourceRange& copy : copies) {
            const uint64_t low = std::max(copy.target, begin);
            const uint64_t high = std::min(copy.target + copy.size, end);
            if (low >= high) continue;
            uint64_t position = copy.position + (low - copy.target);
            const uint64_t last = position + (high - low);
            while (position < last) {
                const size_t at = source_.holder(position);
                const uint64_t item_end = at + 1 < source_.starts.size()
                                              ? source_.starts[at + 1]
                                              : source_.size;
                const uint64_t taken = std::min(last, item_end) - position;
                take(static_cast<uint32_t>(at), taken);
                position += taken;
            }
        }
    }

  private:
    const JoinedSource& source_;
    std::unique_ptr<FileSource> old_, new_;
    std::unique_ptr<SourcePrefix> prefix_;
    std::unique_ptr<DeltaEncoder> encoder_;
};

// Shares `bytes` among items in proportion to `weights`, the shares summing to `bytes` exactly.
std::vector<uint32_t> shared_out(uint64_t bytes, const std::vector<uint64_t>& weights) {
    uint64_t total = 0;
    for (uint64_t weight : weights) total += weight;
    std::vector<uint32_t> shares(weights.size(), 0);
    if (total == 0 || weights.size() == 1) {
        if (!shares.empty()) shares[0] = static_cast<uint32_t>(bytes);
        return shares;
    }
    uint64_t before = 0, given = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        before += weights[i];
        // Several items share one window: bytes <= MAX_WINDOW_ENCODING and total <= the window
        // and its items, below 2^26 each.
        const uint64_t upto = bytes * before / total;
        shares[i] = static_cast<uint32_t>(upto - given);
        given = upto;
    }
    return shares;
}

}  // namespace

Status build_delta_stream(PatchManifest& manifest, const std::string& old_game,
                          const std::string& new_game, const std::string& scratch,
                          const std::string& stream_path) {
    manifest.deltas = DeltaStream{};
    std::vector<const ManifestItem*> targets;
    std::vector<uint32_t> target_index;
    uint64_t own_source = 0;
    for (uint32_t i = 0; i < manifest.items.size(); ++i) {
        const ManifestItem& item = manifest.items[i];
        if (item.source_only) continue;
        if (item.new_release) {
            targets.push_back(&item);
            target_index.push_back(i);
        }
        if (item.old_release) own_source += item.old_release->size;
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

    // The old content offered: what the patch replaces and removes and the removed files it
    // keeps, then the untouched content offered to added items (appended after the manifest's
    // items here; what is kept of them joins the manifest at the end).
    std::vector<ManifestItem> items = manifest.items;
    const uint32_t own_items = static_cast<uint32_t>(items.size());
    size_t untouched_from = items.size();
    if (own_source <= DELTA_SOURCE_LIMIT) {
        Expected<LeftItems> left =
            left_items_offered(manifest, old_game, DELTA_SOURCE_LIMIT - own_source);
        if (!left) return left.status();
        items.insert(items.end(), left->kept.begin(), left->kept.end());
        untouched_from = items.size();
        items.insert(items.end(), left->untouched.begin(), left->untouched.end());
    }
    JoinedSource source;
    for (const bool untouched : {false, true}) {
        std::vector<const ManifestItem*> candidates;
        std::vector<uint32_t> candidate_index;
        for (uint32_t i = 0; i < items.size(); ++i)
            if (items[i].old_release && (i >= untouched_from) == untouched) {
                candidates.push_back(&items[i]);
                candidate_index.push_back(i);
            }
        for (size_t at : joining_order(candidates)) source.items.push_back(candidate_index[at]);
    }
    const std::string old_path = scratch + "\\old-content";
    if (Status joined = join_source(items, old_game, source, old_path); !joined) return joined;
    size_t base_count = 0;  // sources before the untouched ones
    while (base_count < source.items.size() && source.items[base_count] < untouched_from)
        ++base_count;
    const uint64_t base_size =
        base_count < source.items.size() ? source.starts[base_count] : source.size;

    // First coding: each target alone against the old content but the untouched, or without it
    // where that deflates smaller; then each added item against all of it, taken where that saves
    // enough. What no chosen coding copies from, and what the patch leaves that they copy too
    // little from, is then left out.
    std::vector<bool> from_old(order.size(), false);
    std::vector<uint64_t> copied(source.items.size(), 0);  // by position in source.items
    struct Chosen {
        size_t target;
        uint64_t cost;  // the chosen coding deflated
        std::vector<SourceRange> copies;
    };
    std::vector<Chosen> added;  // the added items' codings, which the untouched content may beat
    {
        StreamCoder coder(source);
        if (Status opened = coder.open(old_path, new_path, base_size); !opened) return opened;
        for (size_t t = 0; t < order.size(); ++t) {
            const ManifestItem& item = manifest.items[order[t]];
            const uint32_t size = item.new_release->size;
            const bool compared = size <= COMPARED_AT_MOST;
            Expected<Coded> delta = coder.code(new_starts[t], size, true);
            if (!delta) return delta.status();
            uint64_t cost = compared ? deflated_size(delta->bytes) : UINT64_MAX;
            from_old[t] = !delta->copies.empty();
            if (from_old[t] && compared) {
                Expected<Coded> whole = coder.code(new_starts[t], size, false);
                if (!whole) return whole.status();
                const uint64_t whole_cost = deflated_size(whole->bytes);
                from_old[t] = cost <= whole_cost;
                cost = std::min(cost, whole_cost);
            }
            if (!from_old[t]) delta->copies.clear();
            if (!item.old_release && compared && base_count < source.items.size())
                added.push_back({t, cost, std::move(delta->copies)});
            else
                coder.copied(delta->copies, 0, size,
                             [&](uint32_t at, uint64_t bytes) { copied[at] += bytes; });
        }
    }
    if (!added.empty()) {
        StreamCoder coder(source);
        if (Status opened = coder.open(old_path, new_path); !opened) return opened;
        for (Chosen& chosen : added) {
            const uint32_t size = manifest.items[order[chosen.target]].new_release->size;
            Expected<Coded> delta = coder.code(new_starts[chosen.target], size, true);
            if (!delta) return delta.status();
            if (deflated_size(delta->bytes) + UNTOUCHED_SAVES_AT_LEAST <= chosen.cost) {
                from_old[chosen.target] = true;
                chosen.copies = std::move(delta->copies);
            }
            coder.copied(chosen.copies, 0, size,
                         [&](uint32_t at, uint64_t bytes) { copied[at] += bytes; });
        }
    }
    std::vector<const ManifestItem*> drawn;
    std::vector<uint32_t> drawn_index;
    for (size_t at = 0; at < source.items.size(); ++at)
        if (copied[at] > 0 &&
            (source.items[at] < own_items || copied[at] >= LEFT_ITEM_COPIED_AT_LEAST)) {
            drawn.push_back(&items[source.items[at]]);
            drawn_index.push_back(source.items[at]);
        }
    JoinedSource kept;
    for (size_t at : joining_order(drawn)) kept.items.push_back(drawn_index[at]);
    if (kept.items == source.items)
        kept = source;  // nothing left out: the joined file stands
    else if (Status joined = join_source(items, old_game, kept, old_path); !joined)
        return joined;

    // The stream itself, against what is left: runs of neighbouring items coded alike share
    // windows, and the bytes of each run are shared among its items.
    StreamCoder coder(kept);
    if (Status opened = coder.open(old_path, new_path); !opened) return opened;
    std::FILE* stream = os::open_buffered(stream_path.c_str(), "wb");
    if (stream == nullptr) return Status::failure("could not write " + stream_path);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream, std::fclose);
    std::vector<uint8_t> bytes = DeltaEncoder::header();
    uint64_t stream_size = bytes.size();
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    const auto size_of = [&](size_t t) { return manifest.items[order[t]].new_release->size; };
    for (size_t first = 0; first < order.size();) {
        size_t end = first + 1;
        uint64_t run_size = size_of(first);
        while (end < order.size() && from_old[end] == from_old[first] &&
               run_size + size_of(end) <= SHARED_WINDOW)
            run_size += size_of(end++);
        Expected<Coded> coded = coder.code(new_starts[first], run_size, from_old[first]);
        if (!coded) return coded.status();
        // Each item's share: its bytes that no copy from the old content makes (and one for any
        // item with bytes), which are what its windows spend most of their bytes on.
        std::vector<uint64_t> weights;
        std::vector<std::set<uint32_t>> draws_on(end - first);
        for (size_t t = first; t < end; ++t) {
            const uint64_t begin = new_starts[t] - new_starts[first];
            uint64_t from_source = 0;
            coder.copied(coded->copies, begin, begin + size_of(t), [&](uint32_t at, uint64_t n) {
                draws_on[t - first].insert(at);
                from_source += n;
            });
            weights.push_back(size_of(t) - from_source + (size_of(t) > 0 ? 1 : 0));
        }
        const std::vector<uint32_t> shares = shared_out(coded->bytes.size(), weights);
        for (size_t t = first; t < end; ++t) {
            const std::set<uint32_t>& sources = draws_on[t - first];
            manifest.deltas.targets.push_back(
                {order[t], shares[t - first], std::vector<uint32_t>(sources.begin(), sources.end())});
        }
        written = written && std::fwrite(coded->bytes.data(), 1, coded->bytes.size(), stream) ==
                                 coded->bytes.size();
        stream_size += coded->bytes.size();
        if (stream_size > ARCHIVE_MAX_ENTRY_SIZE)
            return Status::failure("the delta stream would take more than " +
                                   std::to_string(ARCHIVE_MAX_ENTRY_SIZE) +
                                   " bytes, more than a payload entry holds");
        first = end;
    }
    if (!written || std::fflush(stream) != 0) return Status::failure("could not write " + stream_path);
    manifest.deltas.size = static_cast<uint32_t>(stream_size);
    // What the patch leaves and the stream draws on joins the manifest, after its own items.
    for (uint32_t index : kept.items) {
        if (index >= own_items) {
            manifest.items.push_back(items[index]);
            index = static_cast<uint32_t>(manifest.items.size() - 1);
        }
        manifest.deltas.sources.push_back(index);
    }
    return Status();
}
