// The extractor's walk, its read jobs and the files they write.
//
// The walk does, in the table's slot order, everything that names a file or a folder: it makes an
// entry's folders and creates its file before it plans the entry's content into jobs, so folders
// and files are made in the order they always were. An entry with a link on its way or in its
// place is refused there, reported in its turn by the finishes (unpack_paths.h). Workers read and
// inflate each piece of content and write it at its place in its file. The finishes, in the walk's
// order, print each entry's line, cut a damaged entry's file where it always ended, close it and
// report.
//
// The walk runs ahead of the finishes, so it creates only files that are not there: a file that is
// there (an earlier entry's, or one the output folder held before) is opened, and so truncated,
// only once every file before it is written and closed, as it always was. Should the extraction
// end on an error, the files and folders the walk made ahead of it go again, and the file that
// failed keeps what was written of it in order: what is left is what an extraction on one thread
// leaves when it fails at that file.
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
#include "platform/platform.h"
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
// Output files open at once at most: each is created before its content is read and closed once
// it is written; with more, the walk first finishes the oldest work. Far below the 1024 handles a
// Linux process (and wine's) gets by default.
constexpr size_t UNPACK_MAX_OPEN_FILES = 256;

// A folder the walk made, with what it was when made: it is taken away again only while its name
// still names it (not something put in its place, nor a link in place of a folder on its way).
struct MadeFolder {
    std::string path;
    os::FileIdentity identity;
    bool known = false;  // the identity could be told

    bool still_there() const {
        os::FileIdentity now;
        return known && os::path_identity(path.c_str(), now) && now == identity;
    }
};

// The folders `paths` names, just made, with their identities.
std::vector<MadeFolder> with_identities(const std::vector<std::string>& paths) {
    std::vector<MadeFolder> items;
    for (const std::string& path : paths) {
        MadeFolder item{path, {}, false};
        item.known = os::path_identity(path.c_str(), item.identity);
        items.push_back(std::move(item));
    }
    return items;
}

// The newest first, so that each is empty once those made after it are gone.
void remove_made_folders(const std::vector<MadeFolder>& folders) {
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (folder->still_there()) os::remove_directory(folder->path.c_str());
}

// The file of one entry, from its creation by the walk to its close.
struct OutputFile {
    NativeFileStream stream;
    std::string name;
    std::string path;
    uint32_t size = 0;
    bool created = false;                 // the walk created it (no file was there)
    std::vector<MadeFolder> new_folders;  // made for it by the walk, outermost first
    // The finishes' account of it: its line printed, the content taken before any damage, a
    // piece that could not be written.
    bool begun = false;
    int64_t sound = 0;
    bool damaged = false;
    bool failed = false;
};

struct ExtractionJob {
    ReadJob content;
    std::vector<OutputFile*> files;  // each piece's
    std::vector<char> write_failed;  // each piece's, set by the worker
};

class Extraction {
  public:
    Extraction(const std::string& folder, bool quiet, int base_offset, int threads,
               const WrittenNames* written)
        : folder_(folder),
          quiet_(quiet),
          base_offset_(base_offset),
          threads_(threads),
          written_(written) {}
    // 0 when every entry was written, 1 when one was not or a fatal error ended the walk.
    int run();

  private:
    // The walk: every entry planned into jobs, or handed on as a finish of its own.
    bool hand_on_entry(const char* name);
    bool hand_on_pieces(int slot, OutputFile* file);
    bool read_entry(int slot, OutputFile& file);
    // The entry's file, its folders made and the file created; null when it cannot be: with
    // `refused` an entry refused for a link, reported in its turn, and the walk goes on; otherwise
    // a finish that reports it is added, and the walk ends.
    OutputFile* create_output(std::string name, std::string path, uint32_t size, bool& refused);
    // Reports, in its turn, that `file` leads through a link; false once the work stopped. It
    // stays among the files, unopened, so that the folders made for it go with theirs should the
    // extraction end before its turn.
    bool refuse_for_link(std::unique_ptr<OutputFile> file);
    // Finishes everything added so far: every file before the next is written and closed.
    bool drain() { return hand_on_job() && work_->finish_all(); }
    // The job being planned, from the next place in the work window; null once the work stopped.
    ExtractionJob* open_job();
    // Adds the job being planned, if it holds anything: before any other task, which would take
    // its place.
    bool hand_on_job();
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
    // On a worker.
    void run_job(ExtractionJob& job) const;
    // The finishes, in the walk's order.
    bool take_job(const ExtractionJob& job);
    void begin_file(OutputFile& file) {
        if (!quiet_) std::printf("%s %u\n", file.name.c_str(), file.size);
        file.begun = true;
    }
    bool end_file(OutputFile& file);
    bool fail_write(const OutputFile& file) const {
        std::fprintf(stderr, "ERROR: could not write %s\n", file.path.c_str());
        return false;
    }
    // After the workers are gone: every file still open is closed, and those the finishes never
    // reached are deleted with the folders made for them.
    void close_files(bool ended_early);

    const std::string& folder_;
    const bool quiet_;
    const int base_offset_;
    const int threads_;
    const WrittenNames* written_;  // null: the file table's names
    int status_ = 0;
    os::PositionedFile archive_file_;
    bool archive_file_tried_ = false;
    std::unordered_set<std::string> made_folders_;  // folders of the files created so far
    // Every file the walk created, in that order; those before first_open_ are closed and gone.
    std::vector<std::unique_ptr<OutputFile>> files_;
    size_t first_open_ = 0;
    std::vector<MadeFolder> orphan_folders_;  // made for a file never created
    os::TrustedFolder trusted_;  // the output folder
    ExtractionJob* open_ = nullptr;
    std::vector<ExtractionJob> jobs_;
    OrderedWork* work_ = nullptr;
};

int Extraction::run() {
    bool going = true;
    trusted_.open(folder_);  // one that is not there makes every file's open fail
    {
        // The walk finishes every file; between its finishes it reads and inflates as a worker.
        OrderedWork work(helped_work_threads_for(threads_),
                         OrderedWork::Caller::finishes_and_helps);
        jobs_.resize(static_cast<size_t>(work.window()));
        work_ = &work;
        char name[UNPACK_PATH_SIZE + 1] = {};
        for (int next = vfs_enumerate(0, name, UNPACK_PATH_SIZE); going && next >= 0;
             next = vfs_enumerate(next, name, UNPACK_PATH_SIZE))
            going = hand_on_entry(name);
        going = going && hand_on_job();
        going = work.finish_all() && going;
        work_ = nullptr;
    }  // the workers are gone: nothing is written any more
    close_files(!going);
    return going ? status_ : 1;
}

bool Extraction::hand_on_entry(const char* name) {
    if (name[UNPACK_PATH_SIZE - 1] != '\0' || !vfs_entry_name_is_safe(name)) {
        std::string shown(name, strnlen(name, UNPACK_PATH_SIZE - 1));
        return report("ERROR: entry name " + shown +
                      " would leave the output folder; not written\n");
    }
    const int slot = vfs_find(name);
    if (written_ != nullptr && slot >= 0 && static_cast<size_t>(slot) < written_->size() &&
        !(*written_)[static_cast<size_t>(slot)].empty())
        name = (*written_)[static_cast<size_t>(slot)].c_str();
    std::string entry_name = name;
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
        // It makes a folder: here, in its turn, with every file before it written.
        if (drain()) {
            if (!quiet_) std::printf("%s %u\n", name, size);
            const UnpackEntry made = make_folder_entry(trusted_, name, size, path);
            if (made == UnpackEntry::refused) status_ = 1;
            handed_on = made != UnpackEntry::failed;
        }
    } else {
        bool refused = false;
        if (OutputFile* file = create_output(std::move(entry_name), std::move(path), size, refused))
            handed_on = by_position ? hand_on_pieces(slot, file) : read_entry(slot, *file);
        else
            handed_on = refused;
    }
    vfs_close_entry(slot);
    return handed_on;
}

OutputFile* Extraction::create_output(std::string name, std::string path, uint32_t size,
                                      bool& refused) {
    refused = false;
    while (files_.size() - first_open_ >= UNPACK_MAX_OPEN_FILES)
        if (!hand_on_job() || !work_->finish_next()) return nullptr;
    auto file = std::make_unique<OutputFile>();
    file->name = std::move(name);
    file->path = std::move(path);
    file->size = size;
    // Folders made for the files before are not made again.
    std::vector<std::string> new_folders;
    const bool own_folders = make_entry_folders(trusted_, file->path, made_folders_, new_folders);
    file->new_folders = with_identities(new_folders);
    bool created = false;
    if (own_folders && file->stream.CreateBelow(trusted_, file->path, true, created)) {
        file->created = true;
    } else if (own_folders && os::last_error() != os::ERROR_CODE_STOPPED_ON_LINK) {
        // A file is there (or a folder was taken away since): with every file before it written
        // and closed, its folders are made as they always were and it is created over.
        if (!drain()) {
            // An earlier file failed: the folders made for this one go with the files ahead.
            orphan_folders_ = std::move(file->new_folders);
            return nullptr;
        }
        file->new_folders.clear();  // nothing is ahead of the finishes now
        if (make_entry_folders(trusted_, file->path) &&
            !file->stream.CreateBelow(trusted_, file->path, false, created) &&
            os::last_error() != os::ERROR_CODE_STOPPED_ON_LINK) {
            add_finish([this, name = file->name, size = file->size, path = file->path] {
                if (!quiet_) std::printf("%s %u\n", name.c_str(), size);
                std::fprintf(stderr, "Cannot write %s\n", path.c_str());
                return false;
            });
            return nullptr;
        }
    }
    // Not open now: a link on its way, or in its place.
    if (!file->stream.IsOpen()) {
        refused = refuse_for_link(std::move(file));
        return nullptr;
    }
    files_.push_back(std::move(file));
    return files_.back().get();
}

bool Extraction::refuse_for_link(std::unique_ptr<OutputFile> file) {
    files_.push_back(std::move(file));
    OutputFile* refused = files_.back().get();
    return add_finish([this, refused] {
        report_link(refused->path);
        status_ = 1;
        files_[first_open_++].reset();  // the oldest, as at a file's end
        return true;
    });
}

// A stored or block-compressed entry: its content planned into jobs, which the workers read,
// inflate and write.
bool Extraction::hand_on_pieces(int slot, OutputFile* file) {
    if (!archive_file_tried_) {
        // Unreadable, every block comes out damaged, as the table's own reads would.
        archive_file_.open(vfs_entry_archive_path(slot));
        archive_file_tried_ = true;
    }
    EntryPlan plan;
    if (!plan.start(slot, base_offset_, 0)) return drain() && read_entry(slot, *file);
    while (!plan.done()) {
        ExtractionJob* job = open_job();
        if (job == nullptr) return false;
        if (!plan.add_piece(job->content)) {
            if (!hand_on_job()) return false;
            continue;
        }
        job->files.push_back(file);
    }
    return true;
}

// An entry of another kind, read here with everything before it on disk, UNPACK_COPY_SIZE bytes at
// a time until a read delivers nothing (a gzip file inflates to more than the size it reports).
bool Extraction::read_entry(int slot, OutputFile& file) {
    begin_file(file);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[UNPACK_DISK_COPY_SIZE]);
    for (bool more = true; more;) {
        size_t filled = 0;
        // A read may deliver less than it was asked (a file that another writes, or procfs):
        // each asks only for what room is left.
        while (filled + UNPACK_COPY_SIZE <= UNPACK_DISK_COPY_SIZE) {
            const int count =
                vfs_read_entry(slot, buffer.get() + filled, UNPACK_COPY_SIZE, base_offset_);
            if (count <= 0) {
                more = false;
                break;
            }
            filled += static_cast<size_t>(count);
        }
        const int length = static_cast<int>(filled);
        if (length > 0 && file.stream.Write(buffer.get(), length) != length)
            return fail_write(file);
        file.sound += length;
    }
    return end_file(file);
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
    return work_->add([this, job](int) { run_job(*job); }, [this, job] { return take_job(*job); });
}

void Extraction::run_job(ExtractionJob& job) const {
    job.content.run(archive_file_);
    const std::vector<ReadPiece>& pieces = job.content.pieces();
    job.write_failed.assign(pieces.size(), 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const unsigned char* bytes = job.content.content(pieces[i]);
        for (size_t done = 0; done < pieces[i].content_length;) {
            const int count = static_cast<int>(
                std::min<size_t>(pieces[i].content_length - done, UNPACK_MOST_PER_WRITE));
            if (job.files[i]->stream.WriteAt(pieces[i].entry_at + done, bytes + done, count) !=
                count) {
                job.write_failed[i] = 1;
                break;
            }
            done += static_cast<size_t>(count);
        }
    }
}

bool Extraction::take_job(const ExtractionJob& job) {
    const std::vector<ReadPiece>& pieces = job.content.pieces();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ReadPiece& piece = pieces[i];
        OutputFile& file = *job.files[i];
        if (piece.begins) begin_file(file);
        if (!file.damaged) {  // what follows the damage does not count
            if (job.write_failed[i]) {
                // It stays as far as it was written in order: the workers may have written
                // pieces after the one that failed, which close_files cuts away.
                file.failed = true;
                return fail_write(file);
            }
            file.sound += piece.content_length;
            file.damaged = piece.damaged;
        }
        if (piece.ends && !end_file(file)) return false;
    }
    return true;
}

bool Extraction::end_file(OutputFile& file) {
    int64_t kept = file.sound;
    // The extractor has always read an entry UNPACK_COPY_SIZE bytes at a time, and a read that met
    // a damaged block delivered nothing: the file of a damaged entry ends at the last whole read
    // before the damage, whatever the workers wrote past it.
    if (file.damaged) {
        kept -= kept % UNPACK_COPY_SIZE;
        if (file.stream.SetLength(static_cast<uint64_t>(kept)) == 0) return fail_write(file);
    }
    if (file.stream.Close() == 0) return fail_write(file);
    if (kept < file.size) {
        std::fprintf(stderr, "ERROR: entry %s is damaged or cut short; %s is incomplete\n",
                     file.name.c_str(), file.path.c_str());
        status_ = 1;
    }
    // It is the oldest file open (files end in the order they were created), and it goes.
    files_[first_open_++].reset();
    return true;
}

void Extraction::close_files(bool ended_early) {
    remove_made_folders(orphan_folders_);
    // The newest first, so that a folder made for a file is empty once its files are gone.
    for (size_t i = files_.size(); i-- > first_open_;) {
        OutputFile& file = *files_[i];
        if (file.failed) file.stream.SetLength(static_cast<uint64_t>(file.sound));
        // It goes only while its name still names the file the handle holds (not something put in
        // its place, nor a link in place of a folder on its way), checked before the close:
        // Windows deletes no file that is open.
        os::FileIdentity held, named;
        const bool ours = ended_early && !file.begun && file.created &&
                          file.stream.Identity(held) &&
                          os::path_identity(file.path.c_str(), named) && held == named;
        file.stream.Close();
        if (!ended_early || file.begun) continue;  // the one that failed stays as far as written
        if (ours) os::delete_file(file.path.c_str());
        remove_made_folders(file.new_folders);
    }
    files_.clear();
    first_open_ = 0;
}

}  // namespace

int extract_all_entries(const std::string& folder, bool quiet, int base_offset, int threads,
                        const WrittenNames* written) {
    return Extraction(folder, quiet, base_offset, threads, written).run();
}

}  // namespace unpacking
