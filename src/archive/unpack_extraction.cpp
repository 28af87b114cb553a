// The extractor's walk, its content jobs and the entry file they fill. The per-job loops and their
// helpers stay in this one file so that they inline into each other.
#include "archive/unpack_extraction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "archive/block_jobs.h"
#include "archive/unpack_limits.h"
#include "archive/unpack_paths.h"
#include "format/archive_format.h"
#include "stream/native_stream.h"
#include "vfs/vfs.h"
#include "work/ordered_work.h"

namespace unpacking {

namespace {

// Output goes to the file in pieces of this size (a multiple of UNPACK_COPY_SIZE): few large
// writes instead of one per read.
constexpr size_t UNPACK_WRITE_SIZE = size_t{1} << 20;
static_assert(UNPACK_WRITE_SIZE % UNPACK_COPY_SIZE == 0);
// Entries of other kinds are read by the walk in UNPACK_COPY_SIZE pieces, and handed on in chunks
// of this size.
constexpr size_t UNPACK_JOB_CONTENT_SIZE = BLOCK_JOB_CONTENT_SIZE;

// The entry whose file is being written; the finishes of its jobs add to it in order.
struct OutputFile {
    NativeFileStream stream;
    std::string path;
    std::string name;
    uint32_t size = 0;
    bool damaged = false;                     // content after this point is lost
    int64_t copied = 0;                       // bytes of content taken
    int64_t flushed = 0;                      // of them, written to the file
    std::unique_ptr<unsigned char[]> buffer;  // UNPACK_WRITE_SIZE
};

class Extraction {
  public:
    Extraction(const std::string& folder, bool quiet, int base_offset)
        : folder_(folder), quiet_(quiet), base_offset_(base_offset) {
        file_.buffer = std::make_unique<unsigned char[]>(UNPACK_WRITE_SIZE);
    }
    // 0 when every entry was written, 1 when one was not or a fatal error ended the walk.
    int run();

  private:
    // The walk: every entry, its content read and handed on.
    bool hand_on_entry(const char* name);
    // The next place in the work window, emptied for a new job; null when the work has stopped.
    ContentJob* claim_job();
    bool hand_on_blocks(int slot, int block_count);
    bool hand_on_chunks(int slot);
    // The finishes, in the walk's order.
    bool make_folder(const std::string& name, uint32_t size, const std::string& path);
    bool begin_file(const std::string& name, uint32_t size, const std::string& path);
    bool take_content(const ContentJob& job);
    bool end_file();
    bool flush(size_t length);
    bool fail_write();
    bool report(std::string text) {
        return work_->add(nullptr, [this, text = std::move(text)] {
            std::fputs(text.c_str(), stderr);
            status_ = 1;
            return true;
        });
    }

    const std::string& folder_;
    const bool quiet_;
    const int base_offset_;
    int status_ = 0;
    OutputFile file_;
    std::vector<ContentJob> jobs_;
    OrderedWork* work_ = nullptr;
};

int Extraction::run() {
    // Its workers are gone before the jobs they use, which belong to the extraction.
    OrderedWork work(work_threads_for(0));
    jobs_.resize(static_cast<size_t>(work.window()));
    work_ = &work;
    char name[UNPACK_PATH_SIZE + 1] = {};
    bool going = true;
    for (int next = vfs_enumerate(0, name, UNPACK_PATH_SIZE); going && next >= 0;
         next = vfs_enumerate(next, name, UNPACK_PATH_SIZE))
        going = hand_on_entry(name);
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
    const int block_count = vfs_entry_block_count(slot);
    // An entry of another kind may be a disk file that an entry before it has written: its content
    // is read once everything before it is on disk.
    if (block_count < 0 && !work_->finish_all()) return false;
    if (slot < 0 || !vfs_open_entry(slot)) {
        return work_->add(nullptr, [this, entry_name] {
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
    if (path.size() >= UNPACK_PATH_SIZE) {
        vfs_close_entry(slot);
        return work_->add(nullptr, [this, entry_name, size, path] {
            if (!quiet_) std::printf("%s %u\n", entry_name.c_str(), size);
            std::fprintf(stderr, "ERROR: output path too long: %s\n", path.c_str());
            status_ = 1;
            return true;
        });
    }
    if (entry_names_folder(name)) {
        vfs_close_entry(slot);
        return work_->add(nullptr, [this, entry_name, size, path = std::move(path)] {
            return make_folder(entry_name, size, path);
        });
    }
    const bool handed_on = work_->add(nullptr, [this, entry_name, size, path = std::move(path)] {
        return begin_file(entry_name, size, path);
    }) && (block_count >= 0 ? hand_on_blocks(slot, block_count) : hand_on_chunks(slot));
    vfs_close_entry(slot);
    return handed_on && work_->add(nullptr, [this] { return end_file(); });
}

ContentJob* Extraction::claim_job() {
    const int place = work_->make_room();
    if (place < 0) return nullptr;
    ContentJob& job = jobs_[static_cast<size_t>(place)];
    job.reset();
    return &job;
}

// The compressed blocks are read here, in order, and inflated by the workers. A block that cannot
// be read ends the entry's content there, as one that does not inflate does.
bool Extraction::hand_on_blocks(int slot, int block_count) {
    const uint32_t count = static_cast<uint32_t>(block_count);
    for (uint32_t block = 0; block < count;) {
        ContentJob* next = claim_job();
        if (next == nullptr) return false;
        ContentJob& job = *next;
        read_block_job(slot, block, count, base_offset_, job);
        block += static_cast<uint32_t>(job.blocks);
        const bool damaged = job.damaged;
        if (!work_->add([&job](int) { inflate_blocks(job); },
                        [this, &job] { return take_content(job); }))
            return false;
        if (damaged) return true;
    }
    return true;
}

// Entries of other kinds are read here as the extractor always read them, UNPACK_COPY_SIZE bytes at
// a time until a read delivers nothing: an archived entry stops at its size, a disk-file entry at
// its file's end (a gzip file inflates to more than the size it reports).
bool Extraction::hand_on_chunks(int slot) {
    for (bool more = true; more;) {
        ContentJob* next = claim_job();
        if (next == nullptr) return false;
        ContentJob& job = *next;
        if (!job.content.hold(UNPACK_JOB_CONTENT_SIZE)) {
            work_->add(nullptr, [] {
                std::fputs("ERROR: out of memory\n", stderr);
                return false;
            });
            return false;
        }
        while (job.content_length + UNPACK_COPY_SIZE <= UNPACK_JOB_CONTENT_SIZE) {
            const int count = vfs_read_entry(slot, job.content.data() + job.content_length,
                                             UNPACK_COPY_SIZE, base_offset_);
            if (count <= 0) {
                more = false;
                break;
            }
            job.content_length += static_cast<size_t>(count);
        }
        if (job.content_length > 0 &&
            !work_->add(nullptr, [this, &job] { return take_content(job); }))
            return false;
    }
    return true;
}

bool Extraction::make_folder(const std::string& name, uint32_t size, const std::string& path) {
    if (!quiet_) std::printf("%s %u\n", name.c_str(), size);
    const UnpackEntry made = make_folder_entry(name.c_str(), size, path, folder_.size());
    if (made == UnpackEntry::refused) status_ = 1;
    return made != UnpackEntry::failed;
}

bool Extraction::begin_file(const std::string& name, uint32_t size, const std::string& path) {
    if (!quiet_) std::printf("%s %u\n", name.c_str(), size);
    file_.name = name;
    file_.path = path;
    file_.size = size;
    file_.damaged = false;
    file_.copied = 0;
    file_.flushed = 0;
    make_entry_folders(file_.path, folder_.size());
    if (!file_.stream.Open(file_.path.c_str(), STREAM_MODE_CREATE)) {
        std::fprintf(stderr, "Cannot write %s\n", file_.path.c_str());
        return false;
    }
    return true;
}

// Writes the first `length` bytes taken and not yet written.
bool Extraction::flush(size_t length) {
    const int count = static_cast<int>(length);
    if (count > 0 && file_.stream.Write(file_.buffer.get(), count) != count) return fail_write();
    file_.flushed += count;
    return true;
}

bool Extraction::fail_write() {
    file_.stream.Close();
    std::fprintf(stderr, "ERROR: could not write %s\n", file_.path.c_str());
    return false;
}

bool Extraction::take_content(const ContentJob& job) {
    if (file_.damaged) return true;  // what follows the damage is not written
    size_t taken = 0;
    while (taken < job.content_length) {
        const size_t buffered = static_cast<size_t>(file_.copied - file_.flushed);
        const size_t piece = std::min(job.content_length - taken, UNPACK_WRITE_SIZE - buffered);
        std::memcpy(file_.buffer.get() + buffered, job.content.data() + taken, piece);
        taken += piece;
        file_.copied += static_cast<int64_t>(piece);
        if (buffered + piece == UNPACK_WRITE_SIZE && !flush(UNPACK_WRITE_SIZE)) return false;
    }
    file_.damaged = job.damaged;
    return true;
}

bool Extraction::end_file() {
    int64_t kept = file_.copied;
    // A block entry was read UNPACK_COPY_SIZE bytes at a time, and a read that met a damaged block
    // delivered nothing: its file ends at the last whole piece before the damage.
    if (file_.damaged) kept -= kept % UNPACK_COPY_SIZE;
    if (!flush(static_cast<size_t>(kept - file_.flushed))) return false;
    if (file_.stream.Close() == 0) {
        std::fprintf(stderr, "ERROR: could not write %s\n", file_.path.c_str());
        return false;
    }
    if (kept < file_.size) {
        std::fprintf(stderr, "ERROR: entry %s is damaged or cut short; %s is incomplete\n",
                     file_.name.c_str(), file_.path.c_str());
        status_ = 1;
    }
    return true;
}

}  // namespace

int extract_all_entries(const std::string& folder, bool quiet, int base_offset) {
    return Extraction(folder, quiet, base_offset).run();
}

}  // namespace unpacking
