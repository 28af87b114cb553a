// The journal's records as text, one a line (the record table is in journal.h): how a record is
// written, and how a line is read back and checked on its own, torn last lines included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "platform/platform.h"

// More backups than a run can make (one for each payload file and two archives).
inline constexpr int JOURNAL_MAX_BACKUPS = 1 << 20;

// The shortest archive there is: its header, then three tables of no element, each a table
// header and the smallest zlib stream (2 bytes of header, an empty block, the 4-byte Adler-32).
inline constexpr uint64_t SMALLEST_ARCHIVE_LENGTH =
    ARCHIVE_HEADER_SIZE + 3 * (ARCHIVE_TABLE_HEADER_SIZE + 8);
static_assert(SMALLEST_ARCHIVE_LENGTH == 68);

// An archive as it was before a run first wrote to it in place: what its undo puts back.
struct ArchiveBefore {
    uint64_t length = 0;                                // the file's length
    std::array<uint8_t, ARCHIVE_HEADER_SIZE> header{};  // its first bytes, as they lay there
    os::FileIdentity identity;                          // the file's, at the run's open
};

struct JournalRecord {
    char kind = 'C';          // 'W', 'D', 'A', 'M', 'U', 'P' or 'C'
    int backup = -1;          // M: the number of its backup; -1 otherwise
    std::string path;         // relative to the game folder (P: a pattern)
    ArchiveBefore archive{};  // U alone
};

// The text of a journal file read line by line.
struct ParsedJournal {
    std::vector<JournalRecord> records;  // a torn last line left out
    // What is wrong with the journal (empty when nothing is); when that is a line, the first line
    // that is no record a run writes: its number (from 1; 0 otherwise) and its text.
    int bad_line = 0;
    std::string bad_text;
    std::string reason;

    bool trusted() const { return reason.empty(); }
};

// The line of `record`, its line feed included.
std::string journal_line(const JournalRecord& record);

// The records of the text of a journal file, each checked on its own.
ParsedJournal parse_journal_text(const std::string& text);

// What is wrong with a U record that names the archive `path` as `before` (null when nothing is):
// its path is not exactly one of MERGED_ARCHIVES by Windows' case rule, its length is no archive's,
// or its header begins no archive of that length. The checks of its text; the file is checked
// when the undo opens it.
const char* archive_record_problem(const std::string& path, const ArchiveBefore& before);
