// The extractor's walk over every entry of the mounted archive, in the table's slot order: the
// walk plans each entry's content into read jobs (read_jobs.h), workers read and inflate them, and
// the files are written, with every message, in the walk's order, as without workers.
#pragma once

#include <string>
#include <vector>

namespace unpacking {

// The name an archive writes for each entry, by the entry's slot in the file table (which holds
// it with ASCII letters lower-cased); empty for a slot without one.
using WrittenNames = std::vector<std::string>;

// Writes every entry of the mounted archive (which begins `base_offset` bytes into its file) under
// `folder`, which exists, with `threads` workers as work_threads_for takes them (0: one per
// processor): under the file table's names, or, with `written`, under the names it gives for them.
// 0 when every entry was written; 1 when one was refused (reported, and the others written all the
// same) or an output file or folder could not be created or written (reported, and the extraction
// stopped there). What it writes and prints is the same for any `threads`.
int extract_all_entries(const std::string& folder, bool quiet, int base_offset, int threads,
                        const WrittenNames* written = nullptr);

}  // namespace unpacking
