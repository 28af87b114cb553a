/*
 * Turns add, run and copy calls into three growing buffers: literal bytes, instruction codes with
 * their sizes, and copy addresses. Literals and addresses are stored at once; only the code of a
 * short instruction waits in held_, where the next call may fold it into a pair code. start comes
 * before the first instruction, and finish writes out what is still held before it measures and
 * appends the buffers.
 */
#include "delta/window_writer.h"

#include "delta/vcdiff_format.h"
#include "delta/vcdiff_integer.h"

namespace vcdiff {

void WindowWriter::start(uint64_t segment_size) {
    data_.clear();
    instructions_.clear();
    addresses_.clear();
    cache_.reset();
    here_ = segment_size;
    target_size_ = 0;
    held_ = Held::none;
}

// Writes the held instruction under a code of its own. This has to happen before any later code is
// stored, or the decoder would carry out the two in the wrong order.
void WindowWriter::release() {
    if (held_ == Held::add) code(CODE_ADD + held_size_);
    if (held_ == Held::copy4) code(CODE_COPY + 16 * held_mode_ + 4 - 3);
    held_ = Held::none;
}

void WindowWriter::add(const uint8_t* bytes, uint32_t size) {
    if (size == 0) return;
    data_.insert(data_.end(), bytes, bytes + size);
    here_ += size;
    target_size_ += size;
    if (held_ == Held::copy4 && size == 1) {
        code(CODE_COPY4_ADD1 + held_mode_);
        held_ = Held::none;
        return;
    }
    release();
    if (size <= 4) {
        held_ = Held::add;
        held_size_ = static_cast<int>(size);
    } else if (size <= CODE_ADD_MAX_SIZE) {
        code(CODE_ADD + size);
    } else {
        code(CODE_ADD);
        append_integer(instructions_, size);
    }
}

void WindowWriter::run(uint8_t value, uint32_t size) {
    if (size == 0) return;
    release();
    code(CODE_RUN);
    append_integer(instructions_, size);
    data_.push_back(value);
    here_ += size;
    target_size_ += size;
}

void WindowWriter::copy(uint64_t address, uint32_t size) {
    if (size == 0) return;
    // The shortest of the modes; a hit in the same cache takes one byte, which none beats.
    int mode = MODE_SELF;
    uint64_t value = address;
    int cost = integer_size(address);
    // A distance back from here_ wins only when strictly shorter. With here_ at 1000 and address
    // 990, the address itself takes 2 bytes and the distance 10 takes 1.
    if (integer_size(here_ - address) < cost) {
        mode = MODE_HERE;
        value = here_ - address;
        cost = integer_size(value);
    }
    for (int slot = 0; slot < NEAR_SLOTS; ++slot) {
        const uint64_t near = cache_.near(slot);
        // A near address above this one is passed over, as the unsigned difference would wrap.
        if (address >= near && integer_size(address - near) < cost) {
            mode = MODE_FIRST_NEAR + slot;
            value = address - near;
            cost = integer_size(value);
        }
    }
    const int same_slot = static_cast<int>(address % AddressCache::SAME_SLOTS);
    const bool same = cache_.same(same_slot) == address;
    // Slot 300 gives the second same mode and the address byte 44.
    if (same) mode = MODE_FIRST_SAME + same_slot / 256;
    // Updated after the lookups, for every copy, since the decoder can only update its cache once
    // it knows the address.
    cache_.update(address);
    if (same)
        addresses_.push_back(static_cast<uint8_t>(same_slot % 256));
    else
        append_integer(addresses_, value);
    here_ += size;
    target_size_ += size;

    if (held_ == Held::add) {
        if (mode < MODE_FIRST_SAME && size >= 4 && size <= 6) {
            // A held ADD of 2 bytes and a copy of 5 in mode 1 give 1 * 12 + 1 * 3 + 1, offset 16.
            code(CODE_ADD_COPY + mode * 12 + (held_size_ - 1) * 3 + (size - 4));
            held_ = Held::none;
            return;
        }
        if (mode >= MODE_FIRST_SAME && size == 4) {
            code(CODE_ADD_COPY4 + (mode - MODE_FIRST_SAME) * 4 + (held_size_ - 1));
            held_ = Held::none;
            return;
        }
    }
    release();
    if (size == 4) {
        held_ = Held::copy4;
        held_mode_ = mode;
    } else if (size >= CODE_COPY_MIN_SIZE && size <= CODE_COPY_MAX_SIZE) {
        code(CODE_COPY + 16 * mode + static_cast<int>(size) - 3);
    } else {
        code(CODE_COPY + 16 * mode);
        append_integer(instructions_, size);
    }
}

void WindowWriter::finish(const WindowHeader& header, std::vector<uint8_t>& out) {
    release();
    const bool checksum = (header.indicator & WINDOW_CHECKSUM) != 0;
    // Counts what follows this number: the target size, the zero byte, the section sizes, the
    // checksum if present and the sections. The indicator and segment fields stand before it and
    // are left out.
    const uint64_t encoding_size = integer_size(target_size_) + 1 + integer_size(data_.size()) +
                                   integer_size(instructions_.size()) +
                                   integer_size(addresses_.size()) + (checksum ? 4 : 0) +
                                   data_.size() + instructions_.size() + addresses_.size();
    out.push_back(header.indicator);
    if (header.indicator & (WINDOW_SOURCE | WINDOW_TARGET)) {
        append_integer(out, header.segment_size);
        append_integer(out, header.segment_position);
    }
    append_integer(out, encoding_size);
    append_integer(out, target_size_);
    out.push_back(0);  // no section compressed
    append_integer(out, data_.size());
    append_integer(out, instructions_.size());
    append_integer(out, addresses_.size());
    if (checksum)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(header.checksum >> shift));
    out.insert(out.end(), data_.begin(), data_.end());
    out.insert(out.end(), instructions_.begin(), instructions_.end());
    out.insert(out.end(), addresses_.begin(), addresses_.end());
}

}  // namespace vcdiff
