#include "run/journal.h"

#include <set>
#include <string>

#include "archive/archive_reader.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "run/archive_undo.h"
#include "run/game_tree.h"
#include "run/run_folders.h"

namespace {

std::string in_game_folder(const std::string& relative) {
    return g_patch_folders.game + "\\" + relative;
}

std::string journal_path() {
    return in_game_folder(JOURNAL_FILE_NAME);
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

// Larger than any journal a run writes (a few hundred bytes for each of at most some thousands of
// records): a file past it is read no further.
constexpr size_t JOURNAL_MAX_BYTES = 16 << 20;

// Reads at most `limit` bytes and one more of the file `name` in the game folder, so that a longer
// file shows as one; never through a link (os::TrustedFolder), and so never what a link leads to.
bool read_whole_file(const char* name, std::string& text, size_t limit) {
    os::TrustedFolder game;
    const os::FileHandle file = game.open(g_patch_folders.game)
                                    ? game.open_file(in_game_folder(name))
                                    : os::INVALID_FILE_HANDLE;
    if (file == os::INVALID_FILE_HANDLE) return false;
    char chunk[4096];
    text.clear();
    for (int32_t count;
         text.size() <= limit && (count = os::read_file(file, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(count));
    os::close_file(file);
    return true;
}

// Deletes every file in the game folder that matches `pattern` (a link as a link); true when none
// is left.
bool delete_matching(const std::string& pattern) {
    os::FolderSearch search;
    const std::string full = in_game_folder(pattern);
    if (search.first(full.c_str()) != os::FolderSearch::Start::found) return true;
    do {
        const uint32_t attributes = search.attributes();
        const std::string path = in_game_folder(search.name());
        if ((attributes & os::ATTRIBUTE_REPARSE_POINT) != 0)
            remove_link(path, (attributes & os::ATTRIBUTE_DIRECTORY) != 0);
        else if ((attributes & os::ATTRIBUTE_DIRECTORY) == 0)
            os::delete_file(path.c_str());
    } while (search.next());
    return search.first(full.c_str()) == os::FolderSearch::Start::not_found;
}

// Whether a folder on the way to `relative` is a link now: one a hand that writes in the game folder
// put in place of a folder after the checks, which would take the step outside the game.
bool folder_on_way_is_link(const std::string& relative) {
    return !LinkedFolders().on_path(relative).empty();
}

// The first folder on the way to `path` (its parts before the last) whose key is in `files`, as
// `path` spells it; empty when there is none.
std::string restored_on_path(const std::string& path, const std::set<std::string>& files) {
    const std::string key = entry_key(path);
    for (size_t at = 0; at < key.size(); ++at)
        if (key[at] == '\\' && files.count(key.substr(0, at)) != 0) return path.substr(0, at);
    return "";
}

// The path in the game folder that a record acts on, with the folders on the way to it; for M the
// backup too.
std::vector<std::string> paths_acted_on(const JournalRecord& record) {
    switch (record.kind) {
        case 'W':
        case 'D':
        case 'A':
            return {record.path};
        case 'M':
            return {record.path,
                    std::string(BACKUP_FOLDER_NAME) + "\\" + std::to_string(record.backup)};
        default:
            return {};
    }
}

}  // namespace

std::string journal_backup_path(int backup) {
    return in_game_folder(std::string(BACKUP_FOLDER_NAME) + "\\" + std::to_string(backup));
}


PatchJournal::~PatchJournal() {
    if (file_ != os::INVALID_FILE_HANDLE) os::close_file(file_);
}

Status PatchJournal::begin(bool keep_file) {
    keep_file_ = keep_file;
    records_.clear();
    saved_ = 0;
    next_backup_ = 0;
    backup_folder_ready_ = false;
    // Without a journal, whatever is in the backup folder was left by a foreign hand (a run deletes
    // it before its journal): an undo must never take it for one of its own backups. Work folders
    // of a run older than the journal would mix stale files into this one.
    if (Status erased = erase_tree(in_game_folder(BACKUP_FOLDER_NAME)); !erased) return erased;
    for (const char* folder : PATCH_WORK_FOLDERS)
        if (Status erased = erase_tree(in_game_folder(folder)); !erased) return erased;
    if (keep_file_) {
        // A new file, never one that is there: whatever has its name (a link) is not written
        // through, nor a link on its way.
        os::TrustedFolder game;
        bool created = false;
        file_ = game.open(g_patch_folders.game) ? game.create_file(journal_path(), true, created)
                                                : os::INVALID_FILE_HANDLE;
        if (file_ == os::INVALID_FILE_HANDLE) return failed_call("create", journal_path());
    }
    work_folder(BACKUP_FOLDER_NAME);
    return Status();
}

void PatchJournal::add(char kind, const std::string& path, int backup,
                       const ArchiveBefore& archive) {
    records_.push_back({kind, backup, path, archive});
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
int PatchJournal::moved_aside(const std::string& path) {
    add('M', path, next_backup_);
    return next_backup_++;
}
void PatchJournal::temporary_files(const char* pattern) {
    add('P', pattern);
}
void PatchJournal::updated_in_place(const std::string& path, const ArchiveBefore& before) {
    add('U', path, -1, before);
}

bool PatchJournal::save() {
    if (!keep_file_) {
        saved_ = records_.size();
        return true;
    }
    if (file_ == os::INVALID_FILE_HANDLE) return false;
    std::string text;
    for (size_t i = saved_; i < records_.size(); ++i) text += journal_line(records_[i]);
    const int32_t length = static_cast<int32_t>(text.size());
    if (length > 0 && os::write_file(file_, text.data(), length) != length) return false;
    if (!os::flush_file(file_)) return false;
    saved_ = records_.size();
    return true;
}

bool PatchJournal::move_aside(int backup) {
    for (size_t i = 0; i < saved_; ++i) {
        const JournalRecord& record = records_[i];
        if (record.kind != 'M' || record.backup != backup) continue;
        if (!backup_folder_ready_) {
            const std::string folder = in_game_folder(BACKUP_FOLDER_NAME);
            os::create_directory(folder.c_str());
            if (find_entry(folder).kind != FoundEntry::Kind::folder) return false;
            backup_folder_ready_ = true;
        }
        if (folder_on_way_is_link(record.path)) return false;
        // A rename on the same volume: no copy, no extra space.
        return os::replace_file(in_game_folder(record.path).c_str(), journal_backup_path(backup).c_str());
    }
    return false;
}

bool PatchJournal::flush_installed_files() {
    if (!keep_file_) return true;  // without a journal the order of what reaches the disk is moot
    // The names too: a file's new name lives in its folder, and the backups' in theirs.
    std::set<std::string> folders = {g_patch_folders.game};
    // A run that moved nothing aside (its archives updated in place) made no backup folder.
    if (backup_folder_ready_) folders.insert(in_game_folder(BACKUP_FOLDER_NAME));
    for (const JournalRecord& record : records_) {
        if (record.kind != 'A' && record.kind != 'M' && record.kind != 'D') continue;
        const std::string path = in_game_folder(record.path);
        folders.insert(path.substr(
            0, static_cast<size_t>(os::path_file_name(path.c_str()) - path.c_str()) - 1));
    }
    for (const std::string& folder : folders)
        if (!os::flush_folder(folder.c_str())) return false;
    for (const JournalRecord& record : records_) {
        if (record.kind != 'A' && record.kind != 'M' && record.kind != 'U') continue;
        const os::FileHandle file =
            os::open_file(in_game_folder(record.path).c_str(), os::ACCESS_WRITE, os::SHARE_READ,
                          os::OPEN_EXISTING_DISPOSITION);
        if (file == os::INVALID_FILE_HANDLE) return false;
        const bool flushed = os::flush_file(file);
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

Status PatchJournal::finish() {
    for (const JournalRecord& record : records_)
        if (record.kind == 'W')
            if (Status erased = erase_tree(in_game_folder(record.path)); !erased) return erased;
    return delete_journal();
}

Status PatchJournal::undo_record(const JournalRecord& record) {
    const std::string path = in_game_folder(record.path);
    // A file never moved aside needs nothing, whatever its way leads through now.
    if ((record.kind == 'D' || record.kind == 'A' ||
         (record.kind == 'M' && exists(journal_backup_path(record.backup)))) &&
        folder_on_way_is_link(record.path))
        return failed_call("undo the change of", path, os::ERROR_CODE_STOPPED_ON_LINK);
    switch (record.kind) {
        case 'W':
            return erase_tree(path);
        case 'D': {
            if (os::remove_directory(path.c_str())) return Status();
            const uint32_t error = os::last_error();
            // A folder that still holds something is not the run's alone: it stays.
            if (find_entry(path).kind != FoundEntry::Kind::folder || !is_empty_folder(path))
                return Status();
            return failed_call("remove", path, error);
        }
        case 'A': {
            if (os::delete_file(path.c_str())) return Status();
            const uint32_t error = os::last_error();
            return exists(path) ? failed_call("delete", path, error) : Status();
        }
        case 'M': {
            const std::string backup = journal_backup_path(record.backup);
            if (!exists(backup)) return Status();  // never moved, or already back
            // The run's file goes first, so that the old one gets back its own spelling.
            os::delete_file(path.c_str());
            if (os::replace_file(backup.c_str(), path.c_str())) return Status();
            return failed_call("put back", path);
        }
        case 'U': {
            os::TrustedFolder game;
            if (!game.open(g_patch_folders.game)) return failed_call("open", g_patch_folders.game);
            return restore_archive(game, record.path, record.archive);
        }
        case 'P':
            // The last error is that of the last file that could not be deleted.
            return delete_matching(record.path) ? Status() : failed_call("delete", path);
        default:
            return Status();
    }
}

Status PatchJournal::undo() {
    for (size_t i = records_.size(); i-- > 0;)
        if (Status undone = undo_record(records_[i]); !undone) return undone;
    return delete_journal();
}

Status PatchJournal::delete_journal() {
    if (file_ != os::INVALID_FILE_HANDLE) {
        os::close_file(file_);
        file_ = os::INVALID_FILE_HANDLE;
    }
    if (!keep_file_ || os::delete_file(journal_path().c_str())) return Status();
    const uint32_t error = os::last_error();
    return exists(journal_path()) ? failed_call("delete", journal_path(), error) : Status();
}

PatchJournal::Found PatchJournal::load(ParsedJournal& problem) {
    const FoundEntry found = find_entry(journal_path());
    if (found.kind == FoundEntry::Kind::none) return Found::none;
    // A run makes its journal as a new file, never through a link.
    if (found.link || found.kind == FoundEntry::Kind::folder) {
        problem = ParsedJournal{};
        problem.reason = found.link ? "it is a link" : "it is a folder";
        return Found::untrusted;
    }
    std::string text;
    if (!read_whole_file(JOURNAL_FILE_NAME, text, JOURNAL_MAX_BYTES)) {
        if (os::last_error() != os::ERROR_CODE_STOPPED_ON_LINK) return Found::unreadable;
        // What the link leads to is not read, and so never shown.
        problem = ParsedJournal{};
        problem.reason = "it is a link";  // a second name of a file counts as one
        return Found::untrusted;
    }
    ParsedJournal parsed = parse(text);
    if (text.size() > JOURNAL_MAX_BYTES) {
        parsed.bad_line = static_cast<int>(parsed.records.size()) + 1;
        parsed.bad_text.clear();
        parsed.reason = "is past the size of any journal a patch run writes";
    }
    // What the undo puts back are files (a run moves nothing else aside), so no record of a run
    // leads through one: whatever a backup is by then (a link made to look like a file), nothing
    // is reached through it.
    std::set<std::string> restored;
    for (const JournalRecord& record : parsed.records)
        if (record.kind == 'M') restored.insert(entry_key(record.path));
    // Every line is a record: record i is line i + 1.
    LinkedFolders links;
    for (size_t i = 0; parsed.trusted() && i < parsed.records.size(); ++i) {
        const JournalRecord& record = parsed.records[i];
        std::string reason;
        for (const std::string& path : paths_acted_on(record)) {
            if (!reason.empty()) break;
            if (const std::string link = links.on_path(path); !link.empty())
                reason = "leads through the link " + link;
            else if (const std::string file = restored_on_path(path, restored); !file.empty())
                reason = "leads through " + file + ", which the journal puts back as a file";
        }
        if (reason.empty() && record.kind == 'M' &&
            find_entry(journal_backup_path(record.backup)).kind == FoundEntry::Kind::folder)
            reason = "has a folder for its backup, and a patch run moves only files aside";
        if (reason.empty()) continue;
        parsed.bad_line = static_cast<int>(i) + 1;
        parsed.bad_text = journal_line(record);
        parsed.bad_text.pop_back();
        parsed.reason = reason;
    }
    if (!parsed.trusted()) {
        problem = parsed;
        return Found::untrusted;
    }
    records_ = std::move(parsed.records);
    saved_ = records_.size();
    keep_file_ = true;
    return Found::read;
}

ParsedJournal PatchJournal::parse(const std::string& text) {
    return parse_journal_text(text);
}

Recovery recover_interrupted_run(ParsedJournal& problem) {
    PatchJournal journal;
    switch (journal.load(problem)) {
        case PatchJournal::Found::none:
            return Recovery::none;
        case PatchJournal::Found::unreadable:
            problem.reason = "it can not be read";
            return Recovery::failed;
        case PatchJournal::Found::untrusted:
            return Recovery::untrusted;
        case PatchJournal::Found::read:
            break;
    }
    // Its run made the journal and stopped before it wrote a record: it changed nothing.
    const Recovery done = journal.empty()       ? Recovery::empty
                          : journal.committed() ? Recovery::finished
                                                : Recovery::restored;
    const Status acted = done == Recovery::empty      ? journal.discard()
                         : done == Recovery::finished ? journal.finish()
                                                      : journal.undo();
    if (acted) return done;
    problem.reason = acted.message();
    return Recovery::failed;
}
