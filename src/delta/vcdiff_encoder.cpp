#include "delta/vcdiff_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "delta/rolling_hash.h"
#include "delta/source_cache.h"
#include "delta/source_index.h"
#include "delta/window_writer.h"

namespace {

using namespace vcdiff;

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

    Expected<EncodeSummary> run(ByteInput& target, ByteOutput& delta) {
        if (Status status = index_.build(hash_, source_.input()); !status) return status;
        std::vector<uint8_t> out(MAGIC.begin(), MAGIC.end());
        out.push_back(0);  // header indicator: nothing more
        window_.resize(options_.window_size);
        for (;;) {
            size_t size = 0;
            while (size < window_.size()) {
                Expected<size_t> count = target.read(window_.data() + size, window_.size() - size);
                if (!count) return count.status();
                if (*count == 0) break;
                size += *count;
            }
            // An empty target still gets one (empty) window: xdelta3 refuses a delta without any.
            if (size == 0 && summary_.windows > 0) break;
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
    // The longer of the source's and the window's match at `at`, extended backward no further
    // than `floor` (the end of the last copy).
    Match find(size_t at, size_t floor, size_t size, uint32_t hash) {
        Match best;
        const uint8_t* window = window_.data();
        const uint64_t source_at = index_.find(hash);
        if (source_at != SourceIndex::NONE) {
            const size_t length = source_.common_length(source_at, window + at, size - at);
            if (length >= MATCH_BLOCK) {
                size_t back = 0;
                while (at - back > floor && source_at > back) {
                    size_t available;
                    const uint8_t* before = source_.at(source_at - back - 1, available);
                    if (available == 0 || *before != window[at - back - 1]) break;
                    ++back;
                }
                best = {at - back, length + back, true, source_at - back};
            }
        }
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
        if (options_.checksum) {
            header.indicator |= WINDOW_CHECKSUM;
            header.checksum = static_cast<uint32_t>(
                adler32(adler32(0, nullptr, 0), window_.data(), static_cast<uInt>(size)));
        }
        writer_.start(header.segment_size);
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
};

}  // namespace

Expected<EncodeSummary> encode_delta(SourceInput& source, ByteInput& target, ByteOutput& delta,
                                     const EncodeOptions& options) {
    if (options.window_size == 0 || options.window_size > MAX_TARGET_WINDOW)
        return failure_f("a window of %u bytes (1 to %u)", options.window_size, MAX_TARGET_WINDOW);
    return std::make_unique<Encoder>(source, options)->run(target, delta);
}
