/*
 * Cuts entries into pieces, then reads and inflates them a job at a time. EntryPlan::start takes
 * an entry's extent from the file table, and repeated add_piece calls append its pieces to a job,
 * moving on to another job when one is full. ReadJob::run then uses only the lengths and positions
 * planned there, so planning must be over before it starts. Damage is marked on the piece and does
 * not stop the job's other pieces.
 */
#include "archive/read_jobs.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "vfs/vfs.h"

namespace {

// Reads `length` bytes from `position`, in pieces a single read takes; how many it got.
size_t read_fully(const os::PositionedFile& file, uint64_t position, unsigned char* destination,
                  size_t length) {
    // The count is passed as an int32_t, which 1 GiB fits: a length of 3 GiB takes three reads or
    // more.
    constexpr size_t MOST_PER_READ = size_t{1} << 30;
    size_t done = 0;
    while (done < length) {
        const size_t want = std::min(length - done, MOST_PER_READ);
        const int32_t count =
            file.read_at(position + done, destination + done, static_cast<int32_t>(want));
        // End of file and a failed read both stop here; the caller sees only a short count.
        if (count <= 0) break;
        done += static_cast<size_t>(count);
    }
    return done;
}

}  // namespace

bool ByteBuffer::hold(size_t size) {
    if (size <= capacity) return true;
    // Growing drops the old bytes instead of copying them, so sizes must be settled before
    // filling. After a failure the capacity is 0, and the next call tries afresh.
    bytes.reset(new (std::nothrow) unsigned char[size]);
    capacity = bytes != nullptr ? size : 0;
    return bytes != nullptr;
}

void ReadJob::reset() {
    pieces_.clear();
    compressed_lengths_.clear();
    lengths_.clear();
    compressed_size_ = 0;
    content_size_ = 0;
}

void ReadJob::run(const os::PositionedFile& file) {
    constexpr uint64_t MOST_HELD = SIZE_MAX;  // 4 GiB less a byte on a 32-bit system
    // The 64-bit totals are compared before the casts, which could cut them short on a 32-bit
    // system. Asking for at least 1 byte makes sure there is a buffer even when nothing was
    // planned, since hold(0) on a new one allocates nothing.
    if (compressed_size_ >= MOST_HELD || content_size_ >= MOST_HELD ||
        !compressed_.hold(std::max<size_t>(static_cast<size_t>(compressed_size_), 1)) ||
        !content_.hold(std::max<size_t>(static_cast<size_t>(content_size_), 1))) {
        for (ReadPiece& piece : pieces_) piece.damaged = true;
        return;
    }
    size_t compressed_at = 0;
    for (ReadPiece& piece : pieces_) {
        if (piece.stored) {
            // Stored bytes are the content: a read that stops short leaves the entry short.
            piece.content_length = static_cast<uint32_t>(read_fully(
                file, piece.position, content_.data() + piece.content_at, piece.stored_length));
            continue;
        }
        unsigned char* compressed = compressed_.data() + compressed_at;
        const size_t got = read_fully(file, piece.position, compressed, piece.stored_length);
        // Moves on by the planned length, not by what was read, so a short read does not shift
        // later pieces. Stored pieces take no room here, just as add_piece leaves them out of
        // compressed_size_.
        compressed_at += piece.stored_length;
        size_t block_at = 0;
        for (uint32_t i = piece.first_block; i < piece.first_block + piece.blocks; ++i) {
            const uint32_t compressed_length = compressed_lengths_[i];
            // block_at counts only blocks already found within `got`, so the subtraction cannot
            // wrap. With 900 bytes read for blocks of 500 and 600, the first is inflated, then 400
            // < 600 ends the piece with the first block's content kept.
            if (got - block_at < compressed_length ||
                !vfs_inflate_block(compressed + block_at, compressed_length,
                                   content_.data() + piece.content_at + piece.content_length,
                                   lengths_[i])) {
                piece.damaged = true;
                break;
            }
            block_at += compressed_length;
            piece.content_length += lengths_[i];
        }
    }
}

// A negative block count means the entry is not in blocks, and the stored extent is tried next. On
// false the plan is left as it was.
bool EntryPlan::start(int slot, int32_t base_offset, size_t entry) {
    const int block_count = vfs_entry_block_count(slot);
    VfsExtent stored{};
    if (block_count >= 0) {
        stored_ = false;
        count_ = static_cast<uint32_t>(block_count);
    } else if (vfs_stored_extent(slot, stored)) {
        stored_ = true;
        count_ = stored.length;
        stored_offset_ = stored.offset;
    } else {
        return false;
    }
    slot_ = slot;
    entry_ = entry;
    archive_at_ = static_cast<uint64_t>(std::max<int32_t>(base_offset, 0));
    next_ = 0;
    planned_ = 0;
    begun_ = false;
    done_ = false;
    return true;
}

bool EntryPlan::add_piece(ReadJob& job) {
    if (done_ || job.pieces_.size() >= READ_JOB_MAX_PIECES) return false;
    // A single large block may have taken the job past its limit, so the size is capped first;
    // otherwise the subtraction would wrap to a huge room.
    const uint64_t room =
        READ_JOB_CONTENT_SIZE - std::min<uint64_t>(job.content_size_, READ_JOB_CONTENT_SIZE);
    const uint64_t stored_room =
        READ_JOB_STORED_SIZE - std::min<uint64_t>(job.compressed_size_, READ_JOB_STORED_SIZE);
    ReadPiece piece;
    piece.entry = entry_;
    piece.begins = !begun_;
    // Where the job's sizes pass what a buffer holds, run() finds the job damaged before this
    // is used.
    piece.content_at = static_cast<size_t>(job.content_size_);
    piece.entry_at = planned_;
    if (stored_) {
        const auto take = static_cast<uint32_t>(std::min<uint64_t>(count_ - next_, room));
        // A stored entry of no bytes passes this test and gets an empty piece that both begins and
        // ends it, so the owner still meets it. One of 600 KiB, begun in an empty job, is cut into
        // 256, 256 and 88.
        if (take == 0 && next_ < count_) return false;
        piece.stored = true;
        piece.position = archive_at_ + stored_offset_ + next_;
        piece.stored_length = take;
        next_ += take;
        job.content_size_ += take;
        planned_ += take;
    } else {
        piece.first_block = static_cast<uint32_t>(job.lengths_.size());
        uint64_t content = 0;
        for (; next_ < count_; ++next_) {
            VfsExtent block{};
            if (!vfs_block_extent(slot_, next_, block)) {
                piece.damaged = true;  // the content ends before this block
                break;
            }
            // One block at least, in a job that has nothing yet, however large it is.
            const bool fits =
                (content + block.length <= room &&
                 piece.stored_length + uint64_t{block.stored_length} <= stored_room) ||
                (job.empty() && piece.blocks == 0);
            if (!fits) break;
            // Only the first block's position is kept: run() reads the piece as one stretch, which
            // counts on the blocks lying one after another in the file.
            if (piece.blocks == 0) piece.position = archive_at_ + block.offset;
            job.compressed_lengths_.push_back(block.stored_length);
            job.lengths_.push_back(block.length);
            piece.stored_length += block.stored_length;
            content += block.length;
            ++piece.blocks;
        }
        // No block was added, so the job is unchanged and next_ still points at the block that did
        // not fit: with 200 KiB of 256 taken, a 64 KiB block waits for the next job. A damaged
        // piece is added even without blocks, to carry the mark to the owner.
        if (piece.blocks == 0 && next_ < count_ && !piece.damaged) return false;
        job.compressed_size_ += piece.stored_length;
        job.content_size_ += content;
        planned_ += content;
    }
    begun_ = true;
    piece.ends = next_ >= count_ || piece.damaged;
    done_ = piece.ends;
    job.pieces_.push_back(piece);
    return true;
}
