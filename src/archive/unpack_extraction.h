// The extractor's walk over every entry of the mounted archive, in the table's slot order: the
// walk reads each entry's content and hands it on, compressed blocks are inflated by workers, and
// the files are written, with every message, in the walk's order, as without workers.
#pragma once

#include <string>

namespace unpacking {

// Writes every entry of the mounted archive (which begins `base_offset` bytes into its file) under
// `folder`, which exists. 0 when every entry was written; 1 when one was refused (reported, and
// the others written all the same) or an output file or folder could not be created or written
// (reported, and the extraction stopped there).
int extract_all_entries(const std::string& folder, bool quiet, int base_offset);

}  // namespace unpacking
