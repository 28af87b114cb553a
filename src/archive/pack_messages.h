// The builder's messages. Those of the walk wait their turn in the pack's ordered work, so they
// keep their place among the entries' lines as in a pack without workers; the "_now" ones print at
// once, for the finishes (which run in order already) and for the steps before and after the walk.
// Every one that can fail returns false when the pack is failing, so callers `return fail(...)`.
#pragma once

#include <cstdio>
#include <string>

namespace packing {

// `text` on `stream` in the walk's order; `outcome` false makes it a failure that ends the pack.
bool say_in_order(std::FILE* stream, std::string text, bool outcome);

// A line of progress on standard output, unless quiet.
bool progress(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A problem that lets the pack go on.
bool warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A failure of the walk that ends the pack; always false.
bool fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same as fail, printed at once.
bool fail_now(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progress_now(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Why the archive could not be written (too large, or a write failed); always false.
bool fail_write();

}  // namespace packing
