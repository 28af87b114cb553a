#include "archive/entry_scan.h"

#include <zlib.h>

#include <algorithm>

#include "archive/read_jobs.h"
#include "format/archive_format.h"
#include "vfs/adler32_sum.h"
#include "vfs/vfs.h"
#include "work/ordered_work.h"

namespace {

struct ScanJob {
    ReadJob content;
    // Of each piece's content, when checksums are asked for.
    std::vector<uint32_t> crc32s;
    std::vector<uint32_t> adler32s;
};

uint32_t empty_crc32() {
    return static_cast<uint32_t>(crc32(0, nullptr, 0));
}
constexpr uint32_t EMPTY_ADLER32 = 1;

uint32_t crc32_of(const unsigned char* bytes, size_t length) {
    uLong sum = crc32(0, nullptr, 0);
    // zlib takes lengths as uInt; a piece is far smaller, but the sum does not rely on it.
    for (size_t done = 0; done < length;) {
        const size_t piece = std::min(length - done, size_t{1} << 30);
        sum = crc32(sum, bytes + done, static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<uint32_t>(sum);
}

class Scan {
  public:
    Scan(ArchiveReader& reader, bool checksums,
         const std::function<void(size_t, const ScannedEntry&)>& on_entry,
         const std::function<void(const unsigned char*, int)>& on_bytes, int threads)
        : reader_(reader),
          checksums_(checksums),
          on_entry_(on_entry),
          on_bytes_(on_bytes),
          work_(helped_work_threads_for(threads), OrderedWork::Caller::finishes_and_helps) {
        jobs_.resize(static_cast<size_t>(work_.window()));
    }

    void hand_on(size_t index);
    void finish() {
        hand_on_job();
        work_.finish_all();
    }

  private:
    void hand_on_read(size_t index);
    // The job being planned, from the next place in the work window.
    ScanJob& open_job();
    // Adds the job being planned, if it holds anything: before any other task, which would take
    // its place.
    void hand_on_job();
    void run(ScanJob& job) const;
    // The finishes, in order.
    void take(const ScanJob& job);
    void end_entry();

    ArchiveReader& reader_;
    const bool checksums_;
    const std::function<void(size_t, const ScannedEntry&)>& on_entry_;
    const std::function<void(const unsigned char*, int)>& on_bytes_;
    os::PositionedFile archive_file_;
    bool archive_file_tried_ = false;
    // The entry whose pieces are being taken.
    size_t index_ = 0;
    ScannedEntry entry_{};
    bool damaged_ = false;  // its content stopped short of a block that cannot be had
    ScanJob* open_ = nullptr;
    std::vector<ScanJob> jobs_;
    // Its workers are gone before the jobs they use (declared after them).
    OrderedWork work_;
};

void Scan::hand_on(size_t index) {
    const VfsCatalogEntry& entry = reader_.entries()[index];
    const bool archived = entry.kind == ENTRY_KIND_STORED || entry.kind == ENTRY_KIND_BLOCKS;
    if (!archived || entry.shadowed) return hand_on_read(index);
    const int slot = vfs_find(entry.name.c_str());
    if (!vfs_open_entry(slot)) return hand_on_read(index);  // it fails the same way there
    if (!archive_file_tried_) {
        // Unreadable, every piece comes out damaged, as the table's own reads would.
        archive_file_.open(vfs_entry_archive_path(slot));
        archive_file_tried_ = true;
    }
    EntryPlan plan;
    plan.start(slot, reader_.base_offset(), index);
    while (!plan.done())
        if (!plan.add_piece(open_job().content)) hand_on_job();
    vfs_close_entry(slot);
}

// The entries the file table reads some other way (a disk file) or not at all are read whole in
// their turn, on this thread.
void Scan::hand_on_read(size_t index) {
    hand_on_job();
    work_.add(nullptr, [this, index] {
        ScannedEntry scanned{{}, empty_crc32(), EMPTY_ADLER32};
        scanned.read = reader_.read(index, [&](const unsigned char* bytes, int count) {
            if (checksums_) {
                scanned.crc32 =
                    static_cast<uint32_t>(crc32(scanned.crc32, bytes, static_cast<uInt>(count)));
                scanned.adler32 =
                    adler32_update(scanned.adler32, bytes, static_cast<size_t>(count));
            }
            if (on_bytes_) on_bytes_(bytes, count);
            return true;
        });
        on_entry_(index, scanned);
        return true;
    });
}

ScanJob& Scan::open_job() {
    if (open_ == nullptr) {
        open_ = &jobs_[static_cast<size_t>(work_.make_room())];
        open_->content.reset();
    }
    return *open_;
}

void Scan::hand_on_job() {
    ScanJob* job = open_;
    open_ = nullptr;
    if (job == nullptr || job->content.empty()) return;
    work_.add([this, job](int) { run(*job); },
              [this, job] {
                  take(*job);
                  return true;
              });
}

void Scan::run(ScanJob& job) const {
    job.content.run(archive_file_);
    if (!checksums_) return;
    job.crc32s.clear();
    job.adler32s.clear();
    for (const ReadPiece& piece : job.content.pieces()) {
        job.crc32s.push_back(crc32_of(job.content.content(piece), piece.content_length));
        job.adler32s.push_back(
            adler32_update(EMPTY_ADLER32, job.content.content(piece), piece.content_length));
    }
}

void Scan::take(const ScanJob& job) {
    const std::vector<ReadPiece>& pieces = job.content.pieces();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ReadPiece& piece = pieces[i];
        if (piece.begins) {
            index_ = piece.entry;
            entry_ = {{ArchiveReader::Read::complete, 0}, empty_crc32(), EMPTY_ADLER32};
            damaged_ = false;
        }
        const size_t length = piece.content_length;
        if (!damaged_ && length != 0) {
            if (checksums_) {
                entry_.crc32 = static_cast<uint32_t>(
                    crc32_combine(entry_.crc32, job.crc32s[i], static_cast<z_off_t>(length)));
                entry_.adler32 = static_cast<uint32_t>(
                    adler32_combine(entry_.adler32, job.adler32s[i], static_cast<z_off_t>(length)));
            }
            entry_.read.position += static_cast<uint32_t>(length);
            if (on_bytes_) on_bytes_(job.content.content(piece), static_cast<int>(length));
        }
        damaged_ = damaged_ || piece.damaged;
        if (piece.ends) end_entry();
    }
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
                  const std::function<void(const unsigned char*, int)>& on_bytes, int threads) {
    Scan scan(reader, checksums, on_entry, on_bytes, threads);
    for (size_t index : indices) scan.hand_on(index);
    scan.finish();
}
