// Entries' content read and inflated in jobs on a worker pool, shared by the extractor and the
// whole-archive reader.
//
// The thread that owns the file table only plans: it walks each stored or block-compressed entry
// and cuts its content into pieces, each a run of the archive's bytes (whole blocks, or stored
// bytes), from the table's block offsets. Pieces go into jobs of up to READ_JOB_CONTENT_SIZE of
// content; a job may hold the ends and beginnings of several entries. A worker then reads each
// piece with one positioned read of the archive's file and inflates its blocks into the job's own
// buffer (ReadJob::run), touching no table. The owner takes the content in the order it planned
// it, and reuses the job: memory is the work window's jobs, however large the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

// A job takes pieces up to this much content (and one block at least, however large): big enough
// that the hand-over to a worker is paid rarely, small enough that a window of them stays small.
inline constexpr size_t READ_JOB_CONTENT_SIZE = size_t{256} << 10;
// ... and up to this many compressed bytes: blocks of a damaged archive may claim any length, and
// entries may share them.
inline constexpr size_t READ_JOB_STORED_SIZE = 2 * READ_JOB_CONTENT_SIZE;
// Small entries share a job up to this many of them.
inline constexpr size_t READ_JOB_MAX_PIECES = 64;

// Room for bytes that grows and never clears what it holds: a damaged archive may claim blocks of
// any length, and a claim that cannot be met is a block that cannot be read, not the end.
struct ByteBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;

    // False when `size` bytes cannot be had (the buffer is empty then).
    bool hold(size_t size);
    unsigned char* data() { return bytes.get(); }
    const unsigned char* data() const { return bytes.get(); }
};

// One run of an entry's content.
struct ReadPiece {
    size_t entry = 0;       // the caller's tag for the entry it belongs to
    bool begins = false;    // the entry's first piece
    bool ends = false;      // its last: no piece of it follows
    uint64_t position = 0;  // of its first byte in the archive's file
    uint64_t entry_at = 0;  // where its content begins in the entry's
    uint32_t stored_length = 0;
    bool stored = false;       // stored bytes, which are the content as read
    uint32_t first_block = 0;  // else its blocks: the first in the job's block lengths
    uint32_t blocks = 0;
    size_t content_at = 0;  // where its content goes in the job's content
    // Set by the worker: the content made (all of it, or what came before a block that could not
    // be read or inflated).
    uint32_t content_length = 0;
    // A block in it could not be read or inflated, or its plan found one it cannot have: the
    // entry's content ends with this piece's content_length.
    bool damaged = false;
};

class ReadJob {
  public:
    // Empties the job for reuse, keeping its buffers.
    void reset();
    bool empty() const { return pieces_.empty(); }
    const std::vector<ReadPiece>& pieces() const { return pieces_; }
    const unsigned char* content(const ReadPiece& piece) const {
        return content_.data() + piece.content_at;
    }
    // On a worker: reads and inflates every piece (from `file`, the archive's file opened by
    // position).
    void run(const os::PositionedFile& file);

  private:
    friend class EntryPlan;
    std::vector<ReadPiece> pieces_;
    std::vector<uint32_t> compressed_lengths_;  // of every block of every piece, in order
    std::vector<uint32_t> lengths_;
    // Planned, in 64 bits: one block of a damaged archive may claim up to 4 GiB.
    uint64_t compressed_size_ = 0;
    uint64_t content_size_ = 0;
    ByteBuffer compressed_;
    ByteBuffer content_;
};

// One entry's content being cut into pieces, on the thread that owns the file table.
class EntryPlan {
  public:
    // The stored or block-compressed entry open in `slot`, of an archive that begins
    // `base_offset` bytes into its file, tagged `entry` for the caller. False for an entry of any
    // other kind (its content is not read by position).
    bool start(int slot, int32_t base_offset, size_t entry);
    // Adds the entry's next piece to `job`: as much of its content as the job has room for, and
    // one block at least in an empty job. False when the job is full (hand it on, and add to the
    // next); true when a piece was added.
    bool add_piece(ReadJob& job);
    // No piece of the entry is left to add.
    bool done() const { return done_; }

  private:
    int slot_ = -1;
    size_t entry_ = 0;
    uint64_t archive_at_ = 0;  // where the archive begins in its file
    bool stored_ = false;
    uint32_t next_ = 0;     // the next block, or the next stored byte
    uint64_t planned_ = 0;  // content planned so far
    uint32_t count_ = 0;    // blocks, or stored bytes
    uint32_t stored_offset_ = 0;
    bool begun_ = false;
    bool done_ = true;
};
