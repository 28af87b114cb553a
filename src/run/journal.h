// The record a patch run keeps of its changes to the game folder, so that a run that fails, or is
// killed, leaves the game as it was. It lives in the game folder as a text file, one record a line,
// paths relative to the game folder, each batch flushed to the disk before the steps it covers:
//
//   W path      a work folder of the run: deleted whole on undo
//   D path      a folder the run creates: removed on undo when empty
//   A path      a file the run adds: deleted on undo
//   M n path    a file moved aside to the backup folder as number n before the run puts another
//               in its place: moved back over whatever is there on undo, when the backup exists
//   U length header volume index path
//               an archive updated in place (one of MERGED_ARCHIVES), recorded before the run's
//               first write to it: its length then (decimal), its 8-byte header then (16
//               hexadecimal digits) and the identity of its file (decimal); on undo the header
//               goes back, then the file is cut back to the length, when it is still that file
//   P pattern   temporary files of the archive builder in the game folder: deleted on undo
//   C           the run is complete: the backups and work folders only wait to be deleted
//
// Undo walks the records backwards, and every step is safe to repeat, so an undo that is itself
// cut short is finished by the next one. A last line without its line feed was being written when
// the run stopped, before the step it covers began: it is ignored, when it is the start of a
// record.
//
// A journal found at start is a file in the game folder that anybody who can write there may have
// written, and the run acts on it with the rights of an administrator. So it is trusted only when
// every line is a record a run writes: a path relative to the game folder that the extractor would
// accept as an entry name, W naming a work folder or the backup folder, P the builder's pattern, M
// a backup number a run gives and a backup that is no folder (a run moves only files aside, and an
// undo must put nothing in place that later records could lead through), U a merged archive with
// a length and a header an archive has, and no path through a link. A U record writes where the
// others only rename or delete: its undo also refuses a file that is not the one recorded, is
// shorter than recorded, or is reached through a link or by a second name (run/archive_undo.h). A
// journal that is itself a link (or a second name of a file), or a folder, is none a run made, and
// is not even read: it is opened through no link (os::TrustedFolder), so nothing a link leads to is
// ever shown. Otherwise it is not acted on at all.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "patchfile/game_layout.h"
#include "platform/platform.h"
#include "run/journal_records.h"

class PatchJournal {
  public:
    PatchJournal() = default;
    ~PatchJournal();
    PatchJournal(const PatchJournal&) = delete;
    PatchJournal& operator=(const PatchJournal&) = delete;

    // Creates the journal file in the game folder (g_patch_folders.game), replacing an old one (the
    // caller has recovered it first), with the backup folder as its first work folder; a backup
    // folder and work folders already there are deleted first. A failure names what cannot be
    // done. With `keep_file` false the records stay in memory only (a benchmark's measure of what
    // the file costs).
    Status begin(bool keep_file = true);

    // Records a step before it is taken. Nothing reaches the file before save().
    void work_folder(const std::string& path);
    void new_folder(const std::string& path);
    void new_file(const std::string& path);
    // Returns the number of the backup, for move_aside().
    int moved_aside(const std::string& path);
    void temporary_files(const char* pattern);
    // The archive `path` (one of MERGED_ARCHIVES) as it is before the run's first write to it in
    // place (read_archive_before, run/archive_undo.h); save() it before that write.
    void updated_in_place(const std::string& path, const ArchiveBefore& before);

    // Appends the records not yet saved and flushes them to the disk; false when that fails.
    bool save();
    // Moves aside the file recorded with moved_aside() under backup number `backup`; false when its
    // record is not saved yet, or it cannot be moved.
    bool move_aside(int backup);

    // Flushes to the disk every file the run put in place or updated (each recorded as added,
    // moved aside or updated in place: no handle may hold one open by then),
    // so that none of them can be lost with the backups once the run is committed; false when one
    // cannot be flushed.
    bool flush_installed_files();
    // Saves the commit record: from here on the run counts as complete.
    bool commit();
    // After commit(): deletes the work folders (backups included) and then the journal. A failure,
    // keeping the journal for the next start, names what could not be deleted and why.
    Status finish();
    // Undoes every record, last first, then deletes the backup folder and the journal. A failure,
    // with the journal and whatever could not be restored kept for the next start, names the first
    // step that failed and why.
    Status undo();

    // Reads the journal file left in the game folder by an earlier run. `untrusted`: the file holds
    // a line that is no record, or a record that no run writes or that leads through a link (what
    // and where in `problem`); nothing may be done from it.
    enum class Found { none, read, unreadable, untrusted };
    Found load(ParsedJournal& problem);
    bool committed() const;
    bool empty() const { return records_.empty(); }
    // Deletes the journal file, once it is known to hold nothing to undo.
    Status discard() { return delete_journal(); }

    // The records of the text of a journal file, each checked on its own.
    static ParsedJournal parse(const std::string& text);

  private:
    void add(char kind, const std::string& path, int backup = -1,
             const ArchiveBefore& archive = {});
    Status undo_record(const JournalRecord& record);
    Status delete_journal();

    std::vector<JournalRecord> records_;
    size_t saved_ = 0;  // records_[0, saved_) are in the file
    int next_backup_ = 0;
    bool keep_file_ = true;
    bool backup_folder_ready_ = false;
    os::FileHandle file_ = os::INVALID_FILE_HANDLE;
};

// The file of the journal's backup number `backup` (PatchJournal::moved_aside), in the game folder.
std::string journal_backup_path(int backup);

// What start-up found of an earlier run.
enum class Recovery {
    none,       // no journal: the last run ended properly
    empty,      // a journal without a record: its run stopped before its first change
    restored,   // a run that did not complete was undone
    finished,   // a run that completed had its clean-up finished
    failed,     // a journal was found but could not be acted on fully; it is kept
    untrusted,  // a journal holds what no run writes: nothing was done, it is kept
};
// Acts on a journal left in the game folder by a run that was killed. With `untrusted`, what is
// wrong with it is in `problem`; with `failed`, problem.reason names what could not be done and
// why.
Recovery recover_interrupted_run(ParsedJournal& problem);
inline Recovery recover_interrupted_run() {
    ParsedJournal problem;
    return recover_interrupted_run(problem);
}
