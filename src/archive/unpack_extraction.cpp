// The extractor's walk, its read jobs and the entry file they fill.
#include "archive/unpack_extraction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/read_jobs.h"
#include "archive/unpack_limits.h"
#include "archive/unpack_paths.h"
#include "format/archive_format.h"
#include "stream/native_stream.h"
#include "vfs/vfs.h"
#include "work/ordered_work.h"

namespace unpacking {

namespace {

// Entries the file table reads some other way (disk files) are copied through this much room.
constexpr size_t UNPACK_DISK_COPY_SIZE = size_t{64} << 10;
static_assert(UNPACK_DISK_COPY_SIZE % UNPACK_COPY_SIZE == 0);
// The most one write hands the system (a block may inflate to up to 4 GiB).
constexpr size_t UNPACK_MOST_PER_WRITE = size_t{1} << 30;
// Jobs under way at the least (16 MiB of buffers at most): the finishes, which write the files
// one after the other, fall behind the reading in bursts (a run of small files), and the reading
// goes on meanwhile. Measured on two processors: 4 jobs a thread kept one idle a tenth of the time.
constexpr int UNPACK_LEAST_JOBS = 32;

// An entry whose file a job begins.
struct EntryFile {
    std::string name;
    std::string path;
    uint32_t size = 0;
};

struct ExtractionJob {
    ReadJob content;
    std::vector<EntryFile> files;  // one for each piece that begins an entry, in order
};

// The entry whose file is being written; the finishes of its jobs add to it in order.
struct OutputFile {
    NativeFileStream stream;
    std::string path;
    std::string name;
    uint32_t size = 0;
    bool damaged = false;  // content after this point is lost
    int64_t copied = 0;    // bytes of content taken
    int64_t written = 0;   // of them, written to the file: a whole number of UNPACK_COPY_SIZE
    // The bytes taken and not written yet (fewer than UNPACK_COPY_SIZE): a damaged block entry
    // keeps only whole reads of UNPACK_COPY_SIZE bytes (see take_content).
    unsigned char held[UNPACK_COPY_SIZE];
};

class Extraction {
  public:
    Extraction(const std::string& folder, bool quiet, int base_offset, int threads)
        : folder_(folder),
          quiet_(quiet),
          base_offset_(base_offset),
          threads_(threads),
          file_(std::make_unique<OutputFile>()) {}
    // 0 when every entry was written, 1 when one was not or a fatal error ended the walk.
    int run();

  private:
    // The walk: every entry planned into jobs, or handed on as a finish of its own.
    bool hand_on_entry(const char* name);
    bool hand_on_pieces(int slot, EntryFile file);
    bool read_entry(int slot, const EntryFile& file);
    // The job being planned, from the next place in the work window; null once the work stopped.
    ExtractionJob* open_job();
    // Adds the job being planned, if it holds anything: before any other task, which would take
    // its place.
    bool hand_on_job();
    // Finishes everything added so far: every file before the next is written and closed.
    bool drain() { return hand_on_job() && work_->finish_all(); }
    bool add_finish(std::function<bool()> finish) {
        return hand_on_job() && work_->add(nullptr, std::move(finish));
    }
    bool report(std::string text) {
        return add_finish([this, text = std::move(text)] {
            std::fputs(text.c_str(), stderr);
            status_ = 1;
            return true;
        });
    }
    // The finishes, in the walk's order, on whichever thread has their turn; they touch neither
    // the file table nor the walk's state.
    bool take_job(const ExtractionJob& job);
    bool make_folder(const std::string& name, uint32_t size, const std::string& path);
    bool begin_file(const EntryFile& entry);
    bool take_content(const unsigned char* bytes, size_t length, bool damaged);
    bool write(const unsigned char* bytes, size_t length);
    bool end_file();

    const std::string& folder_;
    const bool quiet_;
    const int base_offset_;
    const int threads_;
    int status_ = 0;
    std::unique_ptr<OutputFile> file_;
    std::unordered_set<std::string> made_folders_;  // folders of the files opened so far
    os::PositionedFile archive_file_;
    bool archive_file_tried_ = false;
    ExtractionJob* open_ = nullptr;
    std::vector<ExtractionJob> jobs_;
    OrderedWork* work_ = nullptr;
};

int Extraction::run() {
    // Its workers are gone before the jobs they use, which belong to the extraction. The walk
    // reads, inflates and writes as a worker does between its plans: the files' writes are the
    // heavier half, and no one thread has to do them all.
    OrderedWork work(helped_work_threads_for(threads_), OrderedWork::Caller::shares,
                     UNPACK_LEAST_JOBS);
    jobs_.resize(static_cast<size_t>(work.window()));
    work_ = &work;
    char name[UNPACK_PATH_SIZE + 1] = {};
    bool going = true;
    for (int next = vfs_enumerate(0, name, UNPACK_PATH_SIZE); going && next >= 0;
         next = vfs_enumerate(next, name, UNPACK_PATH_SIZE))
        going = hand_on_entry(name);
    going = going && hand_on_job();
    going = work.finish_all() && going;
    work_ = nullptr;
    return going ? status_ : 1;
}

bool Extraction::hand_on_entry(const char* name) {
    if (name[UNPACK_PATH_SIZE - 1] != '\0' || !vfs_entry_name_is_safe(name)) {
        std::string shown(name, strnlen(name, UNPACK_PATH_SIZE - 1));
        return report("ERROR: entry name " + shown +
                      " would leave the output folder; not written\n");
    }
    std::string entry_name = name;
    const int slot = vfs_find(name);
    // An entry of another kind may be a disk file that an entry before it has written: it is
    // opened once everything before it is on disk.
    const bool by_position = vfs_entry_archive_path(slot) != nullptr;
    if (!by_position && !drain()) return false;
    if (slot < 0 || !vfs_open_entry(slot)) {
        return add_finish([this, entry_name] {
            if (!quiet_) std::printf("%s \n", entry_name.c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "ERROR: could not open entry %s; not written\n",
                         entry_name.c_str());
            status_ = 1;
            return true;
        });
    }
    const uint32_t size = entry_size(vfs_entry_size(slot));
    std::string path = folder_ + "\\" + name;
    bool handed_on = false;
    if (path.size() >= UNPACK_PATH_SIZE) {
        handed_on = add_finish([this, entry_name, size, path] {
            if (!quiet_) std::printf("%s %u\n", entry_name.c_str(), size);
            std::fprintf(stderr, "ERROR: output path too long: %s\n", path.c_str());
            status_ = 1;
            return true;
        });
    } else if (entry_names_folder(name)) {
        handed_on = add_finish([this, entry_name, size, path = std::move(path)] {
            return make_folder(entry_name, size, path);
        });
    } else {
        EntryFile file{std::move(entry_name), std::move(path), size};
        handed_on = by_position ? hand_on_pieces(slot, std::move(file)) : read_entry(slot, file);
    }
    vfs_close_entry(slot);
    return handed_on;
}

// A stored or block-compressed entry: its content planned into jobs, read and inflated by the
// workers, written by the finishes.
bool Extraction::hand_on_pieces(int slot, EntryFile file) {
    if (!archive_file_tried_) {
        // Unreadable, every block comes out damaged, as the table's own reads would.
        archive_file_.open(vfs_entry_archive_path(slot));
        archive_file_tried_ = true;
    }
    EntryPlan plan;
    if (!plan.start(slot, base_offset_, 0)) return read_entry(slot, file);
    while (!plan.done()) {
        ExtractionJob* job = open_job();
        if (job == nullptr) return false;
        if (!plan.add_piece(job->content)) {
            if (!hand_on_job()) return false;
            continue;
        }
        if (job->content.pieces().back().begins) job->files.push_back(std::move(file));
    }
    return true;
}

// An entry of another kind, read here with everything before it on disk, UNPACK_COPY_SIZE bytes at
// a time until a read delivers nothing (a gzip file inflates to more than the size it reports).
bool Extraction::read_entry(int slot, const EntryFile& file) {
    if (!drain() || !begin_file(file)) return false;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[UNPACK_DISK_COPY_SIZE]);
    for (bool more = true; more;) {
        size_t filled = 0;
        while (filled < UNPACK_DISK_COPY_SIZE) {
            const int count =
                vfs_read_entry(slot, buffer.get() + filled, UNPACK_COPY_SIZE, base_offset_);
            if (count <= 0) {
                more = false;
                break;
            }
            filled += static_cast<size_t>(count);
        }
        if (!take_content(buffer.get(), filled, false)) return false;
    }
    return end_file();
}

ExtractionJob* Extraction::open_job() {
    if (open_ == nullptr) {
        const int place = work_->make_room();
        if (place < 0) return nullptr;
        open_ = &jobs_[static_cast<size_t>(place)];
        open_->content.reset();
        open_->files.clear();
    }
    return open_;
}

bool Extraction::hand_on_job() {
    ExtractionJob* job = open_;
    open_ = nullptr;
    if (job == nullptr || job->content.empty()) return !work_->failed();
    return work_->add([this, job](int) { job->content.run(archive_file_); },
                      [this, job] { return take_job(*job); });
}

bool Extraction::take_job(const ExtractionJob& job) {
    size_t next_file = 0;
    for (const ReadPiece& piece : job.content.pieces()) {
        if (piece.begins && !begin_file(job.files[next_file++])) return false;
        if (!take_content(job.content.content(piece), piece.content_length, piece.damaged))
            return false;
        if (piece.ends && !end_file()) return false;
    }
    return true;
}

bool Extraction::make_folder(const std::string& name, uint32_t size, const std::string& path) {
    if (!quiet_) std::printf("%s %u\n", name.c_str(), size);
    const UnpackEntry made = make_folder_entry(name.c_str(), size, path, folder_.size());
    if (made == UnpackEntry::refused) status_ = 1;
    return made != UnpackEntry::failed;
}

bool Extraction::begin_file(const EntryFile& entry) {
    if (!quiet_) std::printf("%s %u\n", entry.name.c_str(), entry.size);
    OutputFile& file = *file_;
    file.name = entry.name;
    file.path = entry.path;
    file.size = entry.size;
    file.damaged = false;
    file.copied = 0;
    file.written = 0;
    // Folders made for the files before are not made again. Should the open fail, every folder of
    // the path is made as it always was (one may have been taken away since), and a folder made
    // then earns the open a second try.
    make_entry_folders(file.path, folder_.size(), made_folders_);
    if (!file.stream.Open(file.path.c_str(), STREAM_MODE_CREATE) &&
        !(make_entry_folders(file.path, folder_.size()) &&
          file.stream.Open(file.path.c_str(), STREAM_MODE_CREATE))) {
        std::fprintf(stderr, "Cannot write %s\n", file.path.c_str());
        return false;
    }
    return true;
}

bool Extraction::write(const unsigned char* bytes, size_t length) {
    for (size_t done = 0; done < length;) {
        const int count = static_cast<int>(std::min(length - done, UNPACK_MOST_PER_WRITE));
        if (file_->stream.Write(bytes + done, count) != count) {
            file_->stream.Close();
            std::fprintf(stderr, "ERROR: could not write %s\n", file_->path.c_str());
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

// The extractor has always read an entry UNPACK_COPY_SIZE bytes at a time, and a read that met a
// damaged block delivered nothing: the file of a damaged entry ends at the last whole read before
// the damage. So content is written a whole number of reads at a time, the rest held back until
// more follows or the entry ends sound.
bool Extraction::take_content(const unsigned char* bytes, size_t length, bool damaged) {
    OutputFile& file = *file_;
    if (file.damaged) return true;  // what follows the damage is not written
    const auto held = static_cast<size_t>(file.copied - file.written);
    const int64_t total = file.copied + static_cast<int64_t>(length);
    const int64_t whole = total - total % UNPACK_COPY_SIZE;
    if (whole > file.written) {
        const auto from_bytes = static_cast<size_t>(whole - file.written) - held;
        if (!write(file.held, held) || !write(bytes, from_bytes)) return false;
        file.written = whole;
        std::memcpy(file.held, bytes + from_bytes, length - from_bytes);
    } else {
        std::memcpy(file.held + held, bytes, length);
    }
    file.copied = total;
    file.damaged = damaged;
    return true;
}

bool Extraction::end_file() {
    OutputFile& file = *file_;
    if (!file.damaged) {
        if (!write(file.held, static_cast<size_t>(file.copied - file.written))) return false;
        file.written = file.copied;
    }
    if (file.stream.Close() == 0) {
        std::fprintf(stderr, "ERROR: could not write %s\n", file.path.c_str());
        return false;
    }
    if (file.written < file.size) {
        std::fprintf(stderr, "ERROR: entry %s is damaged or cut short; %s is incomplete\n",
                     file.name.c_str(), file.path.c_str());
        status_ = 1;
    }
    return true;
}

}  // namespace

int extract_all_entries(const std::string& folder, bool quiet, int base_offset, int threads) {
    return Extraction(folder, quiet, base_offset, threads).run();
}

}  // namespace unpacking
