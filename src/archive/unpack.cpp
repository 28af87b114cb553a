#include "archive/unpack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/block_jobs.h"
#include "format/archive_format.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "stream/native_stream.h"
#include "vfs/archive_entry_stream.h"
#include "vfs/vfs.h"
#include "work/ordered_work.h"

namespace {

const char* const USAGE_TEXT =
    "Syntax: %s [switches] file.kwv [outdir]\n-q         Quiet (no shell output)\n";

// An entry's size as the format has it, unsigned 32-bit: the readers hand it on as an int, which
// shows an entry of 2 GiB or more as negative.
uint32_t entry_size(int size) {
    return static_cast<uint32_t>(size);
}

// "__" + the archive's file name: everything up to the last "\" or "/" goes.
std::string default_output_folder(const char* archive_path) {
    return std::string("__") + os::path_file_name(archive_path);
}

// Creates every folder of `path` from the separator at `from` on, "/" becoming "\".
void make_entry_folders(std::string& path, size_t from) {
    for (size_t i = from; i < path.size(); ++i) {
        if (path[i] == '/') path[i] = '\\';
        if (path[i] == '\\') os::create_directory(path.substr(0, i).c_str());
    }
}

// A folder entry (entry_names_folder) at `path`: its folders are made and nothing is written.
// Content in it is refused, as no builder writes any; a folder that cannot be made (a file in its
// place) ends an extraction as a file that cannot be created does.
UnpackEntry make_folder_entry(const char* name, uint32_t size, std::string path, size_t from) {
    if (size != 0) {
        std::fprintf(stderr, "ERROR: entry %s names a folder but holds %u bytes; not written\n",
                     name, size);
        return UnpackEntry::refused;
    }
    make_entry_folders(path, from);  // the separator at its end makes the folder itself
    path.pop_back();
    os::FolderSearch search;
    if (search.first((path + "\\*").c_str()) == os::FolderSearch::Start::found)
        return UnpackEntry::written;
    std::fprintf(stderr, "Cannot write %s\n", path.c_str());
    return UnpackEntry::failed;
}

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

// The single-entry writer of unpack_entry, for callers that pick entries one by one.
enum class Copy { complete, short_entry, write_failed };

// Copies until a read delivers nothing: an archived entry stops at its size, a disk-file entry at
// its file's end (a gzip file inflates to more than the size it reports). Fewer bytes than the
// size is damage.
Copy copy_entry(ArchiveEntryStream& entry, NativeFileStream& output, uint32_t size, int base_offset,
                const std::function<void(int)>& on_bytes) {
    static char buffer[UNPACK_COPY_SIZE];
    int64_t copied = 0;
    for (int count; (count = entry.ReadWithBase(buffer, UNPACK_COPY_SIZE, base_offset)) > 0;) {
        if (output.Write(buffer, count) != count) return Copy::write_failed;
        copied += count;
        if (on_bytes) on_bytes(count);
    }
    return copied < size ? Copy::short_entry : Copy::complete;
}

// The index of the archive argument, after the switches; argc when the usage text is due (no
// archive named, or an unknown switch).
int archive_argument(int argc, char** argv, bool& quiet) {
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        if (argv[index][1] != 'q') return argc;
        quiet = true;
    }
    return index;
}

}  // namespace

UnpackEntry unpack_entry(const char* name, const std::string& folder, bool quiet, int base_offset,
                         const std::function<void(int)>& on_bytes) {
    if (!vfs_entry_name_is_safe(name)) {
        std::fprintf(stderr, "ERROR: entry name %s would leave the output folder; not written\n",
                     name);
        return UnpackEntry::refused;
    }
    if (!quiet) std::printf("%s ", name);
    ArchiveEntryStream entry;
    NativeFileStream output;
    if (!entry.Open(name, STREAM_MODE_READ)) {
        if (!quiet) std::printf("\n");
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: could not open entry %s; not written\n", name);
        return UnpackEntry::refused;
    }
    const uint32_t size = entry_size(entry.Size());
    if (!quiet) std::printf("%u\n", size);

    std::string path = folder + "\\" + name;
    if (path.size() >= UNPACK_PATH_SIZE) {
        std::fprintf(stderr, "ERROR: output path too long: %s\n", path.c_str());
        entry.Close();
        return UnpackEntry::refused;
    }
    if (entry_names_folder(name)) {
        entry.Close();
        return make_folder_entry(name, size, path, folder.size());
    }
    make_entry_folders(path, folder.size());
    if (!output.Open(path.c_str(), STREAM_MODE_CREATE)) {
        std::fprintf(stderr, "Cannot write %s\n", path.c_str());
        entry.Close();
        return UnpackEntry::failed;
    }
    const Copy copied = copy_entry(entry, output, size, base_offset, on_bytes);
    const bool closed = output.Close() != 0;
    entry.Close();
    if (copied == Copy::write_failed || !closed) {
        std::fprintf(stderr, "ERROR: could not write %s\n", path.c_str());
        return UnpackEntry::failed;
    }
    if (copied == Copy::short_entry) {
        std::fprintf(stderr, "ERROR: entry %s is damaged or cut short; %s is incomplete\n", name,
                     path.c_str());
        return UnpackEntry::refused;
    }
    return UnpackEntry::written;
}

bool unpack_arguments_are_complete(int argc, char** argv) {
    bool quiet = false;
    return archive_argument(argc, argv, quiet) < argc;
}

int unpack_run(int argc, int base_offset, char** argv) {
    bool quiet = false;
    const int index = archive_argument(argc, argv, quiet);
    if (index >= argc) {
        std::printf(USAGE_TEXT, argc > 0 ? argv[0] : "");
        return 1;
    }
    const char* archive_path = argv[index];
    vfs_init();
    if (!vfs_mount_archive(archive_path, base_offset, "", 0)) {
        std::fprintf(stderr, "Could not open resource file: %s\n", archive_path);
        if (vfs_last_mount_failure() == VFS_MOUNT_TABLE_FULL)
            std::fprintf(stderr, "ERROR: %s holds more entries than the file table's %d slots\n",
                         archive_path, VFS_TABLE_SIZE);
        return 1;
    }
    std::string folder = index + 1 < argc ? argv[index + 1] : default_output_folder(archive_path);
    while (!folder.empty() && os::is_path_separator(folder.back())) folder.pop_back();
    int status = 1;
    if (folder.size() >= UNPACK_PATH_SIZE) {
        std::fprintf(stderr, "ERROR: output folder name too long: %s\n", folder.c_str());
    } else {
        os::create_directory(folder.c_str());  // an existing folder is kept
        status = Extraction(folder, quiet, base_offset).run();
    }
    vfs_shutdown();
    std::fflush(stdout);
    return status;
}

int unpack_main(int argc, int base_offset, char** argv) {
    const int status = os::finish_standard_output(unpack_run(argc, base_offset, argv));
    if (status != 0) std::exit(status);
    return 0;
}
