// An archive updated where it lies: the entries a patch replaces or adds are compressed as the
// builder compresses them by default (level 9, blocks of 16384 bytes, plain input: a trailing
// empty block where the size is a multiple of the block size, size 0 included) and appended past
// the file's old end, then the three tables, written by the builder's table writer, describing
// every entry the archive keeps; last the header's data_length, which makes them the archive's.
//
// What it writes, in this order, through the handle the caller opened for reading and writing:
//   1. the new entries' blocks, from the old length on (nothing below the old length is touched);
//   2. the entry table, the names blob and the block-offset table, right after them;
//   3. a flush of the file;
//   4. the 4 bytes of data_length at offset 4 (= the position where step 2 began, less 8);
//   5. a flush of the file.
// Every write and flush goes through the platform layer (os::write_file_at, os::flush_file), so
// the fault seam sees each. Up to step 4 the archive reads as the old one (bytes after its tables
// are no part of it); from step 4 on as the new one. An undo puts the old header back (the 8 bytes
// the plan read), flushes it, then cuts the file to the old length: the file is then the old one
// byte for byte.
//
// The new archive keeps every entry the change list leaves alone in its place in the entry table,
// with its record (kind, size, block size, stored position) and its name as written, its blocks
// where they lie and its run of block offsets copied as it is; a kind-8 entry's run begins at the
// sum of (k + 1) over the kind-8 entries before it. Such entries are never read. A replaced entry
// keeps its place in the table and takes the payload's spelling of its name; where two records are
// one name to the readers (entry_key), both are replaced and share the new blocks, each with a
// run of its own. Added entries follow the others, in the change list's order. The data area then
// holds bytes that no entry uses (old blocks, old tables); the readers never walk it.
//
// Where an update in place would leave more than a quarter of the file unused by entries, or make
// it reach 2 GiB, the plan says to compact instead: write_compact writes a new archive beside the
// old one, the kept entries' compressed blocks and stored bytes copied as they lie (no inflate, no
// deflate), and puts it in the old one's place.
//
// Both print what the builder prints for what they write: "Compressing to" and the archive's
// name, one "%s->%s %d->%d" line per entry compressed (the payload file, the entry name, the
// sizes), "Total files:" with the number of entries compressed; a compaction one more line with
// the unused bytes it gave back. Nothing with `quiet`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "format/archive_format.h"
#include "platform/platform.h"
#include "vfs/archive_tables.h"

// What a patch does to one archive.
struct ArchiveChanges {
    struct Replacement {
        std::string name;          // the entry's name as the payload spells it
        std::string content_path;  // the file that holds its new content (read as it is)
        // Its content's length where it is known before the file is there (a plan made before
        // the payload is unpacked, to count what the update will write); else the file's.
        std::optional<uint64_t> size = std::nullopt;
    };
    // Entries replaced, or added where the archive has none of the name; one per name.
    std::vector<Replacement> replacements;
    // Entries removed; a name the archive lacks is no fault, one also replaced is replaced.
    std::vector<std::string> removals;
};

struct ArchiveUpdateOptions {
    bool quiet = false;
    int threads = 0;  // compressing the new blocks: 0 one per processor, 1 the calling thread
};

// What an update of one archive comes to, read from its header and its raw tables.
struct ArchiveUpdatePlan {
    std::string label;           // the archive as messages name it
    uint32_t old_length = 0;     // the file's length: what an undo cuts it back to
    ArchiveHeader old_header{};  // its first 8 bytes: what an undo puts back first
    // Bytes of the file no entry, header or table uses: now (the data area's holes and what
    // follows the tables), and after an update in place (all of the old file but the header and
    // the kept entries' content: the old tables become part of the data area).
    uint64_t unused_now = 0;
    uint64_t unused_after = 0;
    // At most this many bytes an update in place appends (the new blocks at their largest
    // compressed size, and the tables).
    uint64_t growth_bound = 0;
    // The change list changes nothing here: nothing is to be written at all.
    bool unchanged = false;
    // An update in place would leave more than a quarter of the file unused (counted against the
    // old length: what is appended can only lower the share), or the file would reach 2 GiB.
    bool must_compact = false;

    // For the writers: the old tables and each entry of the new archive, in order.
    struct Step {
        enum class Kind { keep, replace } kind;
        uint32_t old_index;    // keep: the old entry
        uint32_t replacement;  // replace: index into the change list's replacements
    };
    ArchiveTables tables;
    std::vector<Step> steps;
    uint32_t entries_written = 0;  // replacements that match an old entry or are added
};

// Reads the archive at the start of the file open in `handle` (tables checked as the readers
// check them) and plans `changes` on it; `label` names it in messages. A failure naming the
// archive when it is no sound archive or cannot be read, when a replacement is listed twice or
// names an entry no extractor writes, or when a content file cannot be opened or is too large.
Expected<ArchiveUpdatePlan> plan_archive_update(os::FileHandle handle, const std::string& label,
                                                const ArchiveChanges& changes);

// Updates the archive in place as `plan` says (steps 1 to 5 above), `handle` open for reading and
// writing. Success once the header is written and flushed; also, writing nothing, for an unchanged
// plan. A failure naming the archive and what failed, the header not written unless only its own
// flush failed; refused before any write when the plan must compact, or when the file's length is
// no longer the plan's old length.
Status write_in_place(os::FileHandle handle, const ArchiveUpdatePlan& plan,
                      const ArchiveChanges& changes, const ArchiveUpdateOptions& options);

struct CompactResult {
    uint64_t given_back = 0;  // the plan's unused_after: what an update in place would have left
};
// Writes the planned archive compact into a temporary file beside `archive_path` (the builder's
// output, ArchiveOutput) and puts it at `archive_path` once complete; the old archive is read from
// `old_handle` (open for reading), which must not hold `archive_path` open for writing: move the
// old one aside first, as the run does for a rebuild. On failure nothing is put in place and no
// temporary file stays.
Expected<CompactResult> write_compact(os::FileHandle old_handle, const ArchiveUpdatePlan& plan,
                                      const ArchiveChanges& changes, const char* archive_path,
                                      const ArchiveUpdateOptions& options);
