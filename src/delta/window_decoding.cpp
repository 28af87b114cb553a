/*
 * Rebuilds one window's target by walking its instruction section, while separate cursors supply
 * added bytes and copy addresses. The three sections advance independently, so each instruction
 * must consume exactly its own share or everything after it is misread. A copy's address is
 * resolved against the recent-address cache, then its bytes come from the segment reader, from the
 * window already written, or from one followed by the other. Any failure returns at once and may
 * leave the target partly filled. Success requires that the window is exactly full and no data or
 * address bytes remain.
 */
#include "delta/window_decoding.h"

#include <cinttypes>
#include <cstring>

#include "delta/address_cache.h"
#include "delta/vcdiff_format.h"

namespace vcdiff {

namespace {

// Indexed by Instruction values, so the order must match that enum.
const char* const TYPE_NAMES[] = {"NOOP", "ADD", "RUN", "COPY"};

// The address of a COPY at `here` (the segment's size plus the window's bytes so far).
Status read_address(WindowSections& sections, const AddressCache& cache, int mode, uint64_t here,
                    uint64_t& address) {
    if (mode >= MODE_FIRST_SAME) {
        uint8_t slot = 0;
        if (!sections.addresses.byte(slot)) return Status::failure("address section cut short");
        // Each same mode covers 256 slots: mode 7 with byte 5 reads slot (7 - 6) * 256 + 5 = 261.
        address = cache.same((mode - MODE_FIRST_SAME) * 256 + slot);
    } else {
        uint64_t value = 0;
        if (!sections.addresses.integer(value))
            return Status::failure("address section cut short or holding a number past 64 bits");
        if (mode == MODE_SELF) {
            address = value;
        } else if (mode == MODE_HERE) {
            // Checked before subtracting, which would otherwise wrap to a huge address.
            if (value > here)
                return failure_f("copy from %" PRIu64 " bytes before the start", value - here);
            address = here - value;
        } else {
            const uint64_t base = cache.near(mode - MODE_FIRST_NEAR);
            if (value > UINT64_MAX - base) return Status::failure("copy address past 64 bits");
            address = base + value;
        }
    }
    // Applies to every mode; a backward distance of 0 also ends here, since it names a byte not
    // yet written.
    if (address >= here)
        return failure_f("copy from address %" PRIu64 " at or past the current position %" PRIu64,
                         address, here);
    return {};
}

// Bytes from `from` to `to` within the window, front to back, so that a copy overlapping its own
// output repeats what it has just written.
void copy_forward(uint8_t* target, uint32_t from, uint32_t to, uint32_t size) {
    if (to - from >= size) {
        std::memcpy(target + to, target + from, size);
        return;
    }
    // Overlapping: the pattern of `to - from` bytes repeats; copy it in growing pieces.
    while (size > 0) {
        // `from` stays put while `to` advances, so the gap doubles: from 10, to 13, size 10 copies
        // 3, 6, then 1 bytes. No piece exceeds the gap, so memcpy never sees overlapping ranges.
        // The gap must start above 0 or the loop would not end.
        const uint32_t piece = std::min(size, to - from);
        std::memcpy(target + to, target + from, piece);
        to += piece;
        size -= piece;
    }
}

}  // namespace

Status run_window(WindowSections sections, SegmentReader& segment, uint8_t* target,
                  uint32_t target_size) {
    const CodeTable& table = default_code_table();
    AddressCache cache;
    // Addresses are not carried over from another window.
    cache.reset();
    uint32_t position = 0;
    while (sections.instructions.left() > 0) {
        uint8_t index = 0;
        (void)sections.instructions.byte(index);
        const Code& code = table[index];
        // The halves run in order because the second's position, and thus its copy address,
        // depends on what the first wrote.
        for (int half = 0; half < 2; ++half) {
            const uint8_t type = half == 0 ? code.type1 : code.type2;
            if (type == NOOP) continue;
            uint64_t size = half == 0 ? code.size1 : code.size2;
            const int mode = half == 0 ? code.mode1 : code.mode2;
            if (size == 0 && !sections.instructions.integer(size))
                return Status::failure("instruction section cut short");
            // `position` never exceeds `target_size`, so the subtraction cannot wrap, and passing
            // this check makes the narrowing to 32 bits lossless.
            if (size > target_size - position)
                return failure_f("%s of %" PRIu64 " bytes at window byte %" PRIu32
                                 " past the window's end (%" PRIu32 " bytes)",
                                 TYPE_NAMES[type], size, position, target_size);
            const uint32_t count = static_cast<uint32_t>(size);
            if (type == ADD) {
                if (sections.data.left() < count) return Status::failure("data section cut short");
                std::memcpy(target + position, sections.data.at, count);
                sections.data.at += count;
            } else if (type == RUN) {
                uint8_t value = 0;
                if (!sections.data.byte(value)) return Status::failure("data section cut short");
                std::memset(target + position, value, count);
            } else {
                const uint64_t here = sections.segment_size + position;
                uint64_t address = 0;
                if (Status status = read_address(sections, cache, mode, here, address); !status)
                    return status;
                // Later near and same modes depend on this, so it takes the decoded address before
                // the code below moves it to the segment's end.
                cache.update(address);
                uint32_t done = 0;
                // A copy may cross from the segment into the window: with a segment of 100,
                // position 20, address 95 and size 12, 5 bytes come from the segment and 7 from
                // window byte 0 onward.
                if (address < sections.segment_size) {
                    const uint64_t in_segment = sections.segment_size - address;
                    done = in_segment < count ? static_cast<uint32_t>(in_segment) : count;
                    if (Status status = segment.read(address, target + position, done); !status)
                        return status;
                    address = sections.segment_size;
                }
                // What is left comes from the window; it starts before the current position,
                // since the address did.
                if (done < count)
                    copy_forward(target, static_cast<uint32_t>(address - sections.segment_size),
                                 position + done, count - done);
            }
            position += count;
        }
    }
    if (position != target_size)
        return failure_f("instructions make %" PRIu32 " of the window's %" PRIu32 " bytes",
                         position, target_size);
    if (sections.data.left() > 0 || sections.addresses.left() > 0)
        return failure_f("%" PRIu64 " bytes left over in the data and address sections",
                         static_cast<uint64_t>(sections.data.left() + sections.addresses.left()));
    return {};
}

}  // namespace vcdiff
