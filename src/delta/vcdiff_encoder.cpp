#include "delta/vcdiff_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "delta/rolling_hash.h"
#include "delta/source_cache.h"
#include "delta/source_index.h"
#include "delta/target_record.h"
#include "delta/vcdiff_integer.h"
#include "delta/window_writer.h"

namespace {

using namespace vcdiff;

// How far past the end of the last copy from the source its continuation is looked for.
constexpr size_t CONTINUED_WITHIN = 4 * MATCH_BLOCK;
// Matches shorter than this are compared with the source's matches at the positions they cover
// (find()).
constexpr size_t LAZY_BELOW = 1024;
// Runs of one byte this long or longer are coded as RUN instead of added.
constexpr uint32_t MIN_RUN = 8;
// Slots of the window's own index: at most 2^21 (8 MiB), one per 4 bytes of a default window; one
// per byte of a smaller window.
constexpr int MAX_TARGET_INDEX_BITS = 21;

int target_index_bits(uint32_t window_size) {
    int bits = 1;
    while (bits < MAX_TARGET_INDEX_BITS && (uint32_t{1} << bits) < window_size) ++bits;
    return bits;
}

struct Match {
    size_t start = 0;  // in the window, after extending backward
    size_t length = 0;
    bool from_source = false;
    uint64_t position = 0;  // in the source, or in the window
};

// One operation of a window, before its addresses are known.
struct Operation {
    enum Kind : uint8_t { add, run, copy_source, copy_window } kind;
    uint32_t start;  // in the window: where its bytes begin
    uint32_t size;
    uint64_t from;  // of a copy: source position or window position
};

class Encoder {
  public:
    Encoder(SourceInput& source, const EncodeOptions& options)
        : source_(source),
          options_(options),
          target_bits_(target_index_bits(options.window_size)),
          target_index_(size_t{1} << target_bits_) {}

    Status index_source() { return index_.build(hash_, source_.input()); }

    // Codes `target` as windows appended to `delta`; an empty target gets one empty window only
    // with `empty_window`. Without `use_source` nothing is copied from the source.
    Expected<EncodeSummary> code(ByteInput& target, ByteOutput& delta, bool use_source,
                                 bool empty_window, std::vector<SourceRange>* source_copies) {
        summary_ = EncodeSummary{};
        use_source_ = use_source;
        source_copies_ = source_copies;
        std::vector<uint8_t> out;
        window_.resize(options_.window_size);
        for (;;) {
            size_t size = 0;
            while (size < window_.size()) {
                Expected<size_t> count = target.read(window_.data() + size, window_.size() - size);
                if (!count) return count.status();
                if (*count == 0) break;
                size += *count;
            }
            if (size == 0 && (summary_.windows > 0 || !empty_window)) break;
            code_window(size, out);
            if (!source_.status()) return source_.status();
            summary_.target_size += size;
            ++summary_.windows;
            if (Status status = delta.write(out.data(), out.size()); !status) return status;
            summary_.delta_size += out.size();
            out.clear();
            if (size < window_.size()) break;
        }
        return summary_;
    }

  private:
    // The source's match at `at`: the longer of the block its index names and the bytes that
    // follow the last copy from the source as far on as `at` is from that copy's end (an edit
    // that keeps its length leaves the rest where it was, and the index keeps only the last of
    // blocks that repeat). Extended backward no further than `floor` (the end of the last copy);
    // none when it is shorter than MATCH_BLOCK.
    Match find_in_source(size_t at, size_t floor, size_t size, uint32_t hash) {
        if (!use_source_) return {};
        Match best = source_match(at, floor, size, index_.find(hash));
        // Only just after the copy: further on, an aligned block of the same place is found by
        // the index anyway.
        if (after_source_copy_ != SourceIndex::NONE && at >= source_copy_end_ &&
            at - source_copy_end_ < CONTINUED_WITHIN) {
            const uint64_t continued = after_source_copy_ + (at - source_copy_end_);
            if (continued < source_.input().size()) {
                const Match match = source_match(at, floor, size, continued);
                if (match.length > best.length) best = match;
            }
        }
        return best;
    }

    Match source_match(size_t at, size_t floor, size_t size, uint64_t source_at) {
        Match best;
        const uint8_t* window = window_.data();
        if (source_at == SourceIndex::NONE) return best;
        const size_t length = source_.common_length(source_at, window + at, size - at);
        if (length < MATCH_BLOCK) return best;
        size_t back = 0;
        while (at - back > floor && source_at > back) {
            size_t available;
            const uint8_t* before = source_.at(source_at - back - 1, available);
            if (available == 0 || *before != window[at - back - 1]) break;
            ++back;
        }
        return {at - back, length + back, true, source_at - back};
    }

    // The longer of the source's and the window's match at `at`. A short one yields to a longer
    // one the source has at a position it covers: the index keeps one of the blocks that repeat,
    // so text that repeats itself (the same words on every line) would otherwise be coded as many
    // short copies of whichever line the index kept, rather than one copy of the same place in
    // the source, which is found where an aligned block holds something of its own and then
    // extended backward.
    Match find(size_t at, size_t floor, size_t size, uint32_t hash) {
        Match best = find_in_source(at, floor, size, hash);
        const uint8_t* window = window_.data();
        const uint32_t earlier = target_index_[RollingHash::slot(hash, target_bits_)];
        if (earlier != 0 && earlier - 1 < at) {
            const size_t window_at = earlier - 1;
            // The copy may run into its own output, as the decoder repeats it.
            size_t length = common_length(window + window_at, window + at, size - at);
            if (length >= MATCH_BLOCK) {
                size_t back = 0;
                while (at - back > floor && window_at > back &&
                       window[window_at - back - 1] == window[at - back - 1])
                    ++back;
                if (length + back > best.length)
                    best = {at - back, length + back, false, window_at - back};
            }
        }
        if (best.length == 0 || best.length >= LAZY_BELOW || !use_source_) return best;
        uint32_t ahead = hash;
        for (size_t step = 1; best.length < LAZY_BELOW && step < best.length &&
                              at + step + MATCH_BLOCK <= size;
             ++step) {
            ahead = hash_.roll(ahead, window[at + step - 1], window[at + step - 1 + MATCH_BLOCK]);
            const Match source = find_in_source(at + step, floor, size, ahead);
            if (source.length > best.length) best = source;
        }
        return best;
    }

    // Bytes with no match: added, but long runs of one byte run.
    void literal(size_t start, size_t end) {
        const uint8_t* window = window_.data();
        size_t pending = start;
        size_t at = start;
        while (at + MIN_RUN <= end) {
            if (window[at] != window[at + 1]) {
                ++at;
                continue;
            }
            size_t run = 1;
            while (at + run < end && window[at + run] == window[at]) ++run;
            if (run >= MIN_RUN) {
                push_add(pending, at);
                operations_.push_back(
                    {Operation::run, static_cast<uint32_t>(at), static_cast<uint32_t>(run), 0});
                pending = at + run;
            }
            at += run;
        }
        push_add(pending, end);
    }
    void push_add(size_t start, size_t end) {
        if (end > start)
            operations_.push_back({Operation::add, static_cast<uint32_t>(start),
                                   static_cast<uint32_t>(end - start), 0});
    }

    void code_window(size_t size, std::vector<uint8_t>& out) {
        const uint8_t* window = window_.data();
        operations_.clear();
        after_source_copy_ = SourceIndex::NONE;
        // The window's index is not cleared: a slot left from an earlier window names a position
        // in this one like any other, and every match is checked byte by byte.
        size_t at = 0, floor = 0;
        uint32_t hash = size >= MATCH_BLOCK ? hash_.of(window) : 0;
        while (at + MATCH_BLOCK <= size) {
            // find() reports matches of MATCH_BLOCK bytes or more: shorter ones cost about what
            // their bytes cost added.
            const Match match = find(at, floor, size, hash);
            if (match.length > 0) {
                literal(floor, match.start);
                operations_.push_back(
                    {match.from_source ? Operation::copy_source : Operation::copy_window,
                     static_cast<uint32_t>(match.start), static_cast<uint32_t>(match.length),
                     match.position});
                summary_.copied += match.length;
                at = floor = match.start + match.length;
                if (match.from_source) {
                    after_source_copy_ = match.position + match.length;
                    source_copy_end_ = at;
                }
                if (at + MATCH_BLOCK <= size) hash = hash_.of(window + at);
                continue;
            }
            target_index_[RollingHash::slot(hash, target_bits_)] = static_cast<uint32_t>(at + 1);
            if (at + MATCH_BLOCK < size)
                hash = hash_.roll(hash, window[at], window[at + MATCH_BLOCK]);
            ++at;
        }
        literal(floor, size);
        write_window(size, out);
    }

    void write_window(size_t size, std::vector<uint8_t>& out) {
        uint64_t low = UINT64_MAX, high = 0;
        for (const Operation& operation : operations_)
            if (operation.kind == Operation::copy_source) {
                low = std::min(low, operation.from);
                high = std::max(high, operation.from + operation.size);
            }
        WindowHeader header;
        if (low != UINT64_MAX) {
            header.indicator = WINDOW_SOURCE;
            header.segment_position = low;
            header.segment_size = high - low;
        }
        const uint32_t checksum = static_cast<uint32_t>(
            adler32(adler32(0, nullptr, 0), window_.data(), static_cast<uInt>(size)));
        summary_.adler32 = static_cast<uint32_t>(
            adler32_combine(summary_.adler32, checksum, static_cast<z_off_t>(size)));
        if (options_.checksum) {
            header.indicator |= WINDOW_CHECKSUM;
            header.checksum = checksum;
        }
        writer_.start(header.segment_size);
        for (const Operation& operation : operations_)
            if (operation.kind == Operation::copy_source && source_copies_ != nullptr)
                source_copies_->push_back(
                    {operation.from, operation.size, summary_.target_size + operation.start});
        for (const Operation& operation : operations_) {
            if (operation.kind == Operation::run)
                writer_.run(window_[operation.start], operation.size);
            else if (operation.kind == Operation::add)
                writer_.add(window_.data() + operation.start, operation.size);
            else if (operation.kind == Operation::copy_source)
                writer_.copy(operation.from - low, operation.size);
            else
                writer_.copy(header.segment_size + operation.from, operation.size);
        }
        writer_.finish(header, out);
    }

    SourceCache source_;
    const EncodeOptions options_;
    RollingHash hash_;
    SourceIndex index_;
    const int target_bits_;
    std::vector<uint32_t> target_index_;  // window position + 1; 0 for none
    std::vector<uint8_t> window_;
    std::vector<Operation> operations_;
    WindowWriter writer_;
    EncodeSummary summary_;
    bool use_source_ = true;
    // Where the last copy from the source ended, in the source and in the window; NONE before the
    // window's first.
    uint64_t after_source_copy_ = SourceIndex::NONE;
    size_t source_copy_end_ = 0;
    std::vector<SourceRange>* source_copies_ = nullptr;
};

// The header encode_delta writes: the magic, and the record of the target as application data.
std::vector<uint8_t> header_with_record(const TargetRecord& record) {
    std::vector<uint8_t> out(MAGIC.begin(), MAGIC.end());
    out.push_back(HEADER_APP_DATA);
    const std::string text = target_record_text(record);
    append_integer(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Status check_options(const EncodeOptions& options) {
    if (options.window_size == 0 || options.window_size > MAX_TARGET_WINDOW)
        return failure_f("a window of %u bytes (1 to %u)", options.window_size, MAX_TARGET_WINDOW);
    return Status();
}

}  // namespace

struct DeltaEncoder::Coder : Encoder {
    using Encoder::Encoder;
};

DeltaEncoder::DeltaEncoder(std::unique_ptr<Coder> coder) : coder_(std::move(coder)) {}
DeltaEncoder::~DeltaEncoder() = default;

Expected<std::unique_ptr<DeltaEncoder>> DeltaEncoder::create(SourceInput& source,
                                                             const EncodeOptions& options) {
    if (Status sound = check_options(options); !sound) return sound;
    auto coder = std::make_unique<Coder>(source, options);
    if (Status indexed = coder->index_source(); !indexed) return indexed;
    return std::unique_ptr<DeltaEncoder>(new DeltaEncoder(std::move(coder)));
}

std::vector<uint8_t> DeltaEncoder::header() {
    std::vector<uint8_t> out(MAGIC.begin(), MAGIC.end());
    out.push_back(0);  // header indicator: nothing more
    return out;
}

Expected<EncodeSummary> DeltaEncoder::encode(ByteInput& target, ByteOutput& delta, bool use_source,
                                             std::vector<SourceRange>* source_copies) {
    return coder_->code(target, delta, use_source, false, source_copies);
}

Expected<EncodeSummary> encode_delta(SourceInput& source, ByteInput& target,
                                     RewritableOutput& delta, const EncodeOptions& options) {
    if (Status sound = check_options(options); !sound) return sound;
    auto coder = std::make_unique<Encoder>(source, options);
    if (Status indexed = coder->index_source(); !indexed) return indexed;
    // The header's record of the target is written again once the target is read; its width
    // stays.
    std::vector<uint8_t> header = header_with_record({});
    if (Status status = delta.write(header.data(), header.size()); !status) return status;
    // An empty target still gets one (empty) window: xdelta3 refuses a delta without any.
    Expected<EncodeSummary> summary = coder->code(target, delta, true, true, nullptr);
    if (!summary) return summary;
    header = header_with_record({summary->target_size, summary->adler32});
    if (Status status = delta.rewrite(0, header.data(), header.size()); !status) return status;
    summary->delta_size += header.size();
    return summary;
}
