/*
 * Reads the listed entries through the file table and reports how far each one got, with CRC-32
 * and Adler-32 on request. The calling thread reads content into a ring of reusable jobs, the
 * workers inflate and checksum each piece, and the finishes, which run in the order they were
 * queued, join the pieces. An entry read this way queues begin_entry, a take for each job and then
 * end_entry, so the fields of the current entry belong to one entry at a time. Other entries are
 * read whole inside a single finish.
 */
#include "archive/entry_scan.h"

#include <zlib.h>

#include <algorithm>

#include "archive/block_jobs.h"
#include "format/archive_format.h"
#include "vfs/vfs.h"
#include "work/ordered_work.h"

namespace {

// One piece of an entry's content with checksums of its own, started from the empty values, so
// that a worker need not wait for the piece before it.
struct ScanJob {
    ContentJob content;
    uint32_t crc32 = 0;
    uint32_t adler32 = 0;
};

uint32_t empty_crc32() {
    return static_cast<uint32_t>(crc32(0, nullptr, 0));
}
// Adler-32 of no bytes is 1, not 0, so a zeroed field would not do as a starting value.
uint32_t empty_adler32() {
    return static_cast<uint32_t>(adler32(0, nullptr, 0));
}

class Scan {
  public:
    Scan(ArchiveReader& reader, bool checksums,
         const std::function<void(size_t, const ScannedEntry&)>& on_entry,
         const std::function<void(int)>& on_bytes, int threads)
        : reader_(reader), checksums_(checksums), on_entry_(on_entry), on_bytes_(on_bytes),
          work_(work_threads_for(threads)) {
        // Sized here because the window is known only once work_ exists. Queued lambdas hold
        // references into the vector, so it must not be resized later.
        jobs_.resize(static_cast<size_t>(work_.window()));
    }

    void hand_on(size_t index);
    void finish() { work_.finish_all(); }

  private:
    void hand_on_read(size_t index);
    ScanJob& claim_job();
    void hand_on_blocks(int slot, uint32_t count);
    void hand_on_stored(int slot);
    void add_job(ScanJob& job, bool inflate);
    // The finishes, in order.
    void begin_entry(size_t index);
    void take(const ScanJob& job);
    void end_entry();

    ArchiveReader& reader_;
    const bool checksums_;
    // References to the caller's functions, which must outlive this object.
    const std::function<void(size_t, const ScannedEntry&)>& on_entry_;
    const std::function<void(int)>& on_bytes_;
    // The entry whose jobs are being finished.
    size_t index_ = 0;
    ScannedEntry entry_{};
    bool damaged_ = false;  // its content stopped short of a block that cannot be had
    std::vector<ScanJob> jobs_;
    // Its workers are gone before the jobs they use (declared after them).
    OrderedWork work_;
};

void Scan::hand_on(size_t index) {
    const VfsCatalogEntry& entry = reader_.entries()[index];
    const bool archived = entry.kind == ENTRY_KIND_STORED || entry.kind == ENTRY_KIND_BLOCKS;
    // The lookup below goes by name alone, so a shadowed entry is read by its index instead.
    if (!archived || entry.shadowed) return hand_on_read(index);
    const int slot = vfs_find(entry.name.c_str());
    if (!vfs_open_entry(slot)) return hand_on_read(index);  // it fails the same way there
    // Queued rather than called: jobs of the entry before may be unfinished and still need index_,
    // entry_ and damaged_ as they are.
    work_.add(nullptr, [this, index] {
        begin_entry(index);
        return true;
    });
    // A negative count leads to the stored path. With 0 blocks no job is added, and end_entry
    // compares position 0 with the entry's size.
    const int block_count = vfs_entry_block_count(slot);
    if (block_count >= 0)
        hand_on_blocks(slot, static_cast<uint32_t>(block_count));
    else
        hand_on_stored(slot);
    vfs_close_entry(slot);
    work_.add(nullptr, [this] {
        end_entry();
        return true;
    });
}

// The entries the file table reads some other way (a disk file) or not at all are read whole in
// their turn, on this thread.
void Scan::hand_on_read(size_t index) {
    work_.add(nullptr, [this, index] {
        ScannedEntry scanned{{}, empty_crc32(), empty_adler32()};
        scanned.read = reader_.read(index, [&](const unsigned char* bytes, int count) {
            if (checksums_) {
                scanned.crc32 = static_cast<uint32_t>(
                    crc32(scanned.crc32, bytes, static_cast<uInt>(count)));
                scanned.adler32 = static_cast<uint32_t>(
                    adler32(scanned.adler32, bytes, static_cast<uInt>(count)));
            }
            if (on_bytes_) on_bytes_(count);
            return true;
        });
        on_entry_(index, scanned);
        return true;
    });
}

// Room is made before the job is touched, since its place may have served an earlier job, whose
// content is reset here.
ScanJob& Scan::claim_job() {
    ScanJob& job = jobs_[static_cast<size_t>(work_.make_room())];
    job.content.reset();
    return job;
}

void Scan::add_job(ScanJob& job, bool inflate) {
    work_.add(
        [this, &job, inflate](int) {
            if (inflate) inflate_blocks(job.content);
            job.crc32 = empty_crc32();
            job.adler32 = empty_adler32();
            if (!checksums_ || job.content.content_length == 0) return;
            const auto length = static_cast<uInt>(job.content.content_length);
            job.crc32 = static_cast<uint32_t>(crc32(job.crc32, job.content.content.data(), length));
            job.adler32 =
                static_cast<uint32_t>(adler32(job.adler32, job.content.content.data(), length));
        },
        [this, &job] {
            take(job);
            return true;
        });
}

// A block that cannot be read ends the entry there; one that does not inflate is found by its
// worker, and the jobs after it are taken for nothing.
void Scan::hand_on_blocks(int slot, uint32_t count) {
    // Steps by the blocks each job took: 10 blocks in jobs of 4 start at 0, 4 and 8.
    for (uint32_t block = 0; block < count;) {
        ScanJob& job = claim_job();
        read_block_job(slot, block, count, reader_.base_offset(), job.content);
        block += static_cast<uint32_t>(job.content.blocks);
        // Copied before add_job, since from then on a worker may be changing the job.
        const bool damaged = job.content.damaged;
        add_job(job, true);
        if (damaged) return;
    }
}

void Scan::hand_on_stored(int slot) {
    for (;;) {
        ScanJob& job = claim_job();
        ContentJob& content = job.content;
        if (!content.content.hold(BLOCK_JOB_CONTENT_SIZE)) {
            // The job is queued all the same, so that the entry turns damaged only after its
            // earlier pieces are counted.
            content.damaged = true;
            return add_job(job, false);
        }
        const int count = vfs_read_entry(slot, content.content.data(),
                                         static_cast<int>(BLOCK_JOB_CONTENT_SIZE),
                                         reader_.base_offset());
        if (count <= 0) return;  // the end, or bytes missing: end_entry tells which
        content.content_length = static_cast<size_t>(count);
        add_job(job, false);
    }
}

void Scan::begin_entry(size_t index) {
    index_ = index;
    entry_ = {{ArchiveReader::Read::complete, 0}, empty_crc32(), empty_adler32()};
    damaged_ = false;
}

// Joins one piece to the entry. Content ahead of the damage still counts; after that damaged_
// turns the entry's later jobs away until begin_entry clears it.
void Scan::take(const ScanJob& job) {
    if (damaged_) return;
    const size_t length = job.content.content_length;
    if (length != 0) {
        if (checksums_) {
            // Combining needs the pieces in content order and the length of the second: the CRCs
            // of "ab" and "c" with length 1 give that of "abc".
            entry_.crc32 = static_cast<uint32_t>(
                crc32_combine(entry_.crc32, job.crc32, static_cast<z_off_t>(length)));
            entry_.adler32 = static_cast<uint32_t>(
                adler32_combine(entry_.adler32, job.adler32, static_cast<z_off_t>(length)));
        }
        entry_.read.position += static_cast<uint32_t>(length);
        if (on_bytes_) on_bytes_(static_cast<int>(length));
    }
    damaged_ = job.content.damaged;
}

void Scan::end_entry() {
    const VfsCatalogEntry& entry = reader_.entries()[index_];
    // The size test catches an entry that ran short without a damaged job: 60 of 100 bytes gives
    // damaged, with the position left at 60.
    if (damaged_ || entry_.read.position < entry.size)
        entry_.read.result = ArchiveReader::Read::damaged;
    on_entry_(index_, entry_);
}

}  // namespace

void scan_entries(ArchiveReader& reader, const std::vector<size_t>& indices, bool checksums,
                  const std::function<void(size_t, const ScannedEntry&)>& on_entry,
                  const std::function<void(int)>& on_bytes, int threads) {
    Scan scan(reader, checksums, on_entry, on_bytes, threads);
    // An index listed twice is read and reported twice.
    for (size_t index : indices) scan.hand_on(index);
    scan.finish();
}
