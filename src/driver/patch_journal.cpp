/*
 * Records what a run is about to change in the game folder, so that a run cut short can be undone
 * or finished by a later one. Records gather in memory; save() appends the new ones to the journal
 * and flushes it, and move_aside() acts on none that is not yet saved. The commit record decides
 * recovery: with it, finish() clears away the work folders and backups; without it, undo() goes
 * through the records backwards. Both delete the journal last, so a step that fails leaves it for
 * another attempt.
 */
#include "driver/patch_journal.h"

#include <cstdlib>
#include <string>

#include "driver/patch_folders.h"
#include "driver/tree_ops.h"
#include "platform/platform.h"

namespace {

std::string in_game_folder(const std::string& relative) {
    return g_patch_folders.game + "\\" + relative;
}

std::string journal_path() {
    return in_game_folder(JOURNAL_FILE_NAME);
}

// Backups carry numbers instead of names, so files of the same name from different folders cannot
// collide and no subfolders are needed.
std::string backup_path(int number) {
    return in_game_folder(std::string(BACKUP_FOLDER_NAME) + "\\" + std::to_string(number));
}

bool exists(const std::string& path) {
    return find_entry(path).kind != FoundEntry::Kind::none;
}

bool is_empty_folder(const std::string& path) {
    os::FolderSearch search;
    if (search.first((path + "\\*").c_str()) != os::FolderSearch::Start::found) return true;
    do {
        if (!search.is_dot_entry()) return false;
    } while (search.next());
    return true;
}

// The path comes last so that it may contain blanks: "M 3 maps\a b.txt", "D maps", and a bare "C".
// parse() depends on this layout.
std::string format(const JournalRecord& record) {
    std::string line(1, record.kind);
    if (record.kind == 'M') line += " " + std::to_string(record.backup);
    if (record.kind != 'C') line += " " + record.path;
    return line + "\n";
}

bool read_whole_file(const std::string& path, std::string& text) {
    const os::FileHandle file =
        os::open_file(path.c_str(), os::ACCESS_READ, os::SHARE_READ, os::OPEN_EXISTING_DISPOSITION);
    if (file == os::INVALID_FILE_HANDLE) return false;
    char chunk[4096];
    text.clear();
    for (int32_t count; (count = os::read_file(file, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(count));
    os::close_file(file);
    return true;
}

// Deletes every file in the game folder that matches `pattern`; true when none is left.
bool delete_matching(const std::string& pattern) {
    os::FolderSearch search;
    const std::string full = in_game_folder(pattern);
    if (search.first(full.c_str()) != os::FolderSearch::Start::found) return true;
    do {
        if ((search.attributes() & os::ATTRIBUTE_DIRECTORY) == 0)
            os::delete_file(in_game_folder(search.name()).c_str());
    } while (search.next());
    return search.first(full.c_str()) == os::FolderSearch::Start::not_found;
}

}  // namespace

// Closing leaves the journal on disk, where the next run finds it; delete_journal() is what
// removes it.
PatchJournal::~PatchJournal() {
    if (file_ != os::INVALID_FILE_HANDLE) os::close_file(file_);
}

bool PatchJournal::begin(bool keep_file) {
    keep_file_ = keep_file;
    records_.clear();
    saved_ = 0;
    next_backup_ = 0;
    backup_folder_ready_ = false;
    // Without a journal, whatever is in the backup folder was left by a foreign hand (a run deletes
    // it before its journal): an undo must never take it for one of its own backups.
    if (!erase_tree(in_game_folder(BACKUP_FOLDER_NAME))) return false;
    if (keep_file_) {
        // This empties a journal that already exists, so recover_interrupted_run() has to come
        // before begin().
        file_ = os::open_file(journal_path().c_str(), os::ACCESS_WRITE, os::SHARE_READ,
                              os::CREATE_ALWAYS_DISPOSITION);
        if (file_ == os::INVALID_FILE_HANDLE) return false;
    }
    // Being the first record, the backup folder is the last thing undo() erases, after the files
    // in it have been moved back.
    work_folder(BACKUP_FOLDER_NAME);
    return true;
}

void PatchJournal::add(char kind, const std::string& path, int backup) {
    records_.push_back({kind, backup, path});
}

void PatchJournal::work_folder(const std::string& path) {
    add('W', path);
}
void PatchJournal::new_folder(const std::string& path) {
    add('D', path);
}
void PatchJournal::new_file(const std::string& path) {
    add('A', path);
}
// Hands out 0, 1, 2 and so on. The number is passed to move_aside() once save() has succeeded.
int PatchJournal::moved_aside(const std::string& path) {
    add('M', path, next_backup_);
    return next_backup_++;
}
void PatchJournal::temporary_files(const char* pattern) {
    add('P', pattern);
}

// With 5 records and saved_ at 3, the last two are written. saved_ advances after both the write
// and the flush have succeeded, so it never counts a record that may not be on disk. Without a
// journal file, records count as saved at once, and move_aside() works the same way.
bool PatchJournal::save() {
    if (!keep_file_) {
        saved_ = records_.size();
        return true;
    }
    if (file_ == os::INVALID_FILE_HANDLE) return false;
    std::string text;
    for (size_t i = saved_; i < records_.size(); ++i) text += format(records_[i]);
    const int32_t length = static_cast<int32_t>(text.size());
    if (length > 0 && os::write_file(file_, text.data(), length) != length) return false;
    if (!os::flush_file(file_)) return false;
    saved_ = records_.size();
    return true;
}

bool PatchJournal::move_aside(int backup) {
    // The search stops at saved_: a file whose record is not yet saved is not moved, because a
    // later run could not know where it went.
    for (size_t i = 0; i < saved_; ++i) {
        const JournalRecord& record = records_[i];
        if (record.kind != 'M' || record.backup != backup) continue;
        if (!backup_folder_ready_) {
            const std::string folder = in_game_folder(BACKUP_FOLDER_NAME);
            os::create_directory(folder.c_str());
            // The result of creating the folder is not used, since it may exist already; what is
            // found there decides.
            if (find_entry(folder).kind != FoundEntry::Kind::folder) return false;
            backup_folder_ready_ = true;
        }
        // A rename on the same volume: no copy, no extra space.
        return os::replace_file(in_game_folder(record.path).c_str(), backup_path(backup).c_str());
    }
    return false;
}

// Belongs before commit(): otherwise the commit record could reach the disk ahead of the new
// files' contents, and recovery would then delete the backups. A recorded path with no file in
// place makes this fail.
bool PatchJournal::flush_installed_files() {
    if (!keep_file_) return true;  // without a journal the order of what reaches the disk is moot
    for (const JournalRecord& record : records_) {
        if (record.kind != 'A' && record.kind != 'M') continue;
        const os::FileHandle file =
            os::open_file(in_game_folder(record.path).c_str(), os::ACCESS_WRITE, os::SHARE_READ,
                          os::OPEN_EXISTING_DISPOSITION);
        if (file == os::INVALID_FILE_HANDLE) return false;
        const bool flushed = os::flush_file(file);
        // The file is closed before `flushed` is tested, so a failed flush does not leak the
        // handle.
        if (!os::close_file(file) || !flushed) return false;
    }
    return true;
}

bool PatchJournal::commit() {
    add('C', "");
    return save();
}

bool PatchJournal::committed() const {
    for (const JournalRecord& record : records_)
        if (record.kind == 'C') return true;
    return false;
}

bool PatchJournal::finish() {
    // The backup folder is itself a 'W' record, so the old files go here along with the unpacked
    // work folders.
    for (const JournalRecord& record : records_)
        if (record.kind == 'W' && !erase_tree(in_game_folder(record.path))) return false;
    return delete_journal();
}

// An undo can itself be interrupted and start again from the last record, so the cases 'D', 'A'
// and 'M' give true when their work is already done.
bool PatchJournal::undo_record(const JournalRecord& record) {
    const std::string path = in_game_folder(record.path);
    switch (record.kind) {
        case 'W':
            return erase_tree(path);
        case 'D':
            // A folder that still holds something is not the run's alone: it stays.
            os::remove_directory(path.c_str());
            // Fails just when an empty folder is still there after the attempt to remove it.
            return find_entry(path).kind != FoundEntry::Kind::folder || !is_empty_folder(path);
        case 'A':
            os::delete_file(path.c_str());
            return !exists(path);
        case 'M': {
            const std::string backup = backup_path(record.backup);
            if (!exists(backup)) return true;  // never moved, or already back
            // The run's file goes first, so that the old one gets back its own spelling.
            os::delete_file(path.c_str());
            return os::replace_file(backup.c_str(), path.c_str());
        }
        case 'P':
            return delete_matching(record.path);
        default:
            return true;
    }
}

bool PatchJournal::undo() {
    // Backwards, because later records build on earlier ones: after "D maps" and "A maps\a.txt"
    // the file has to go first, or the folder would not be empty and would stay.
    for (size_t i = records_.size(); i-- > 0;)
        if (!undo_record(records_[i])) return false;
    return delete_journal();
}

bool PatchJournal::delete_journal() {
    // The handle shares reading but not deletion, so it must be closed before the file can be
    // deleted.
    if (file_ != os::INVALID_FILE_HANDLE) {
        os::close_file(file_);
        file_ = os::INVALID_FILE_HANDLE;
    }
    if (!keep_file_) return true;
    os::delete_file(journal_path().c_str());
    return !exists(journal_path());
}

PatchJournal::Found PatchJournal::load() {
    std::string text;
    if (!read_whole_file(journal_path(), text))
        return exists(journal_path()) ? Found::unreadable : Found::none;
    records_ = parse(text);
    saved_ = records_.size();
    keep_file_ = true;
    return Found::read;
}

std::vector<JournalRecord> PatchJournal::parse(const std::string& text) {
    std::vector<JournalRecord> records;
    size_t start = 0;
    // A last line without its newline was cut off while being written. It is ignored, which loses
    // nothing: save() had not returned, so the change it announces had not begun.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "C") {
            records.push_back({'C', -1, ""});
            continue;
        }
        if (line.size() < 3 || line[1] != ' ') continue;
        const char kind = line[0];
        std::string rest = line.substr(2);
        int backup = -1;
        if (kind == 'M') {
            // The number must be digits right up to the first blank: "12 maps\a b.txt" gives
            // backup 12 and path "maps\a b.txt", while "1x maps" is skipped.
            const size_t blank = rest.find(' ');
            if (blank == 0 || blank == std::string::npos ||
                rest.find_first_not_of("0123456789") != blank)
                continue;
            backup = std::atoi(rest.substr(0, blank).c_str());
            rest = rest.substr(blank + 1);
        } else if (std::string("WDAP").find(kind) == std::string::npos) {
            continue;
        }
        if (!rest.empty()) records.push_back({kind, backup, rest});
    }
    return records;
}

Recovery recover_interrupted_run() {
    PatchJournal journal;
    switch (journal.load()) {
        case PatchJournal::Found::none:
            return Recovery::none;
        case PatchJournal::Found::unreadable:
            return Recovery::failed;
        case PatchJournal::Found::read:
            break;
    }
    if (journal.committed()) return journal.finish() ? Recovery::finished : Recovery::failed;
    return journal.undo() ? Recovery::restored : Recovery::failed;
}
