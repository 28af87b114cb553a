// The builder's walk over the names of one call: each file becomes an entry, each folder (a name
// ending in a separator) is searched, and its subfolders too unless -s, with entry names that keep
// the folder path below the named folder unless -f. The entries' content and messages are handed
// on to the pack's ordered work.
#pragma once

#include <string>
#include <vector>

namespace packing {

// How one call walks its folders (-s, -f, -e).
struct WalkSwitches {
    bool recurse = true;
    bool flatten = false;
    bool keep_empty_folders = false;
};

// Walks `names` in order. An input that cannot be opened is reported and the walk goes on (the
// archive is then not put in place); false, reported, ends the pack.
bool pack_names(const std::vector<std::string>& names, int block_size, const WalkSwitches& walk);

// Adds the file `input_path` as the entry `entry_name`, its content in blocks of `block_size`
// (or stored, as the options say), with its line ("%s->%s %d->%d") once it is written. An input
// that cannot be opened is reported and the pack goes on (the archive is then not put in place);
// false, reported, ends the pack.
bool pack_add_file(const char* input_path, const char* entry_name, int block_size);

}  // namespace packing
