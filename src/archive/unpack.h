// The archive extractor: writes every entry of one archive into a folder tree.
//
//   kwvunpack [-q] [-j<n>] file.kwv [outdir]
//
// -j<n> reads with n threads (-j alone, or 0: one per processor; -j1: the calling thread alone);
// what is written and printed is the same whatever their number.
// The archive may begin `base_offset` bytes into its file (a payload appended to a program). The
// output folder defaults to "__" + the archive's file name; entries come out in the table's slot
// order under their lower-cased names, "/" in a name read as "\"; an entry that stands for an
// empty folder (entry_names_folder) makes that folder. Entry names that would leave the output
// folder are not written, nor is anything through a link below it (archive/unpack_paths.h).
#pragma once

#include <functional>
#include <string>

#include "archive/unpack_limits.h"   // UNPACK_PATH_SIZE, UNPACK_COPY_SIZE
#include "archive/unpack_outcome.h"  // UnpackEntry

// 0 once every entry is written. Prints why and ends the process with exit status 1 on a usage
// error, an archive that cannot be mounted (also one with more entries than the file table holds),
// an output file or folder that cannot be created or written, and, after the other entries, when an
// entry was unsafe, too long, led through a link, could not be opened or was cut short, or stood
// for a folder but held content; at the end, when standard output could not be written.
int unpack_main(int argc, int base_offset, char** argv);

// False when the arguments earn the usage text (no archive named, or an unknown switch).
bool unpack_arguments_are_complete(int argc, char** argv);

// How the extractor names what it writes.
enum class UnpackNames {
    lower_case,  // the file table's names, ASCII letters lower-cased: kwvunpack's rule
    as_written,  // as the archive writes them (of names it holds in several cases, the one served)
};

// unpack_main without ending the process: 0 on success, 1 on any of its errors; the entries
// written under the names `names` says.
int unpack_run(int argc, int base_offset, char** argv,
               UnpackNames names = UnpackNames::lower_case);

// Writes the entry `name` of the mounted archive (which begins `base_offset` bytes into its file)
// to `folder`\`name`, making the folders of its path, under the extractor's rules and with its
// messages (a folder entry makes its folder): a name that would leave the folder, an entry that
// cannot be opened, a path too long or through a link, an entry cut short and a folder entry with
// content are reported and refused; unless `quiet`, "name size" is printed.
// `on_bytes` hears of every piece written.
UnpackEntry unpack_entry(const char* name, const std::string& folder, bool quiet, int base_offset,
                         const std::function<void(int)>& on_bytes = {});
