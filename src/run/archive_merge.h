// The merge of the payload into the game's two archives. Each archive is updated where it lies
// (archive/archive_update.h): the entries the patch replaces or adds are appended with new tables,
// and the header, written last, makes them the archive's; entries the patch does not name are
// neither read nor written. Where that would leave more than a quarter of the file unused, the
// archive is compacted instead: moved aside to the backups, and a new one, its kept blocks copied
// as they lie, written under its name. The journal records either way before the first write, so
// that an undo puts back exactly the old archive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_update.h"
#include "base/status.h"
#include "patchfile/patch_manifest.h"
#include "platform/platform.h"
#include "run/journal.h"

// A file of the archive's merge folder in the payload: its name there and its size.
using MergeFolderFile = std::pair<std::string, uint64_t>;

// What the payload does to the merged archive `archive` (0 the menu's, 1 the game's): every
// top-level file of its merge folder (`merge_folder_files`) and every entry the delta stream
// rebuilds into it replaces or joins its entries, from the payload folder in the game folder
// (`game`), and every entry the manifest removes goes. With `sizes_known` each replacement carries
// its size (a plan made before the payload is unpacked). `shown`, when given, receives for each
// replacement the payload file as the run's copy line names it.
ArchiveChanges merge_changes(int archive, const PatchManifest& manifest,
                             const std::vector<MergeFolderFile>& merge_folder_files,
                             const std::string& game, bool sizes_known,
                             std::vector<std::string>* shown = nullptr);

// The plan of `changes` on the archive `name` in the game folder `game`, opened for reading
// through no link. A failure names the archive.
Expected<ArchiveUpdatePlan> plan_merge(const std::string& game, const std::string& name,
                                       const ArchiveChanges& changes);
// The most the merge of `plan` writes to the disk: what an update in place appends, or the whole
// new archive of a compaction; nothing for an archive it leaves unchanged.
uint64_t merge_bytes_written(const ArchiveUpdatePlan& plan);

// One archive's merge in a run: planned on the archive opened for update (held, shared with
// nobody, until the merge is written), recorded in the journal, then written.
class ArchiveMerge {
  public:
    // Opens the archive `name` of the game folder for update in place, lists the payload's merge
    // folder for it and plans the merge; then records in `journal` (not yet saved) what the undo
    // needs: the old length, header and identity for an update in place, a backup for a
    // compaction. Nothing for an archive the patch leaves unchanged. A failure names the archive.
    Status prepare(int archive, const std::string& name, const PatchManifest& manifest,
                   PatchJournal& journal);
    // Writes the merge, printing the copy's lines and the builder's: in place, or moved aside and
    // compacted. The journal's records must be saved. False when it fails, with what failed
    // printed (the builder prints its own failures).
    bool write(PatchJournal& journal);

  private:
    int archive_ = 0;
    std::string name_;
    ArchiveChanges changes_;
    std::vector<std::string> shown_;
    ArchiveUpdatePlan plan_;
    os::InPlaceFile file_;
    int backup_ = -1;  // a compaction's
};
