// An archive updated in place, as the journal records it and puts it back. The update writes only
// past the archive's old end, then its header last; so the old archive is the old header over the
// file cut back to the old length, and the undo writes the header first and truncates after it:
// the archive is one a reader reads at every moment, and an undo cut short is finished by the next.
#pragma once

#include <string>

#include "base/status.h"
#include "platform/platform.h"
#include "run/journal_records.h"

// What the undo of an update of `file` needs: its length, its header and its identity, as the
// file holds them now (before the first write). False when the header cannot be read (the file is
// shorter than one).
bool read_archive_before(const os::InPlaceFile& file, ArchiveBefore& before);

// Puts back the archive `relative` (a path below the folder `game`) as `before`, when the record
// is one a run writes (archive_record_problem) and the file is still the one the run updated:
// opened for update in place (no link on its way or at its name, one name, held by nobody else),
// with the identity recorded, and no shorter than it was. The old header is written back and
// flushed, then the file is truncated to the old length and flushed. Safe to repeat. A failure
// changes nothing (a refusal) or leaves what the next undo finishes, and says "could not restore
// <path> (<why>)".
Status restore_archive(const os::TrustedFolder& game, const std::string& relative,
                       const ArchiveBefore& before);
