// The archive builder: packs named files and folder trees into one resource archive.
//
//   kwvpack [switches] file.kwv name1 [name2 ...]
//
// Switches: -q quiet, -m<n> compression level (0 stores), -n plain input (no gzip
// pre-decompression), -b<n> block size (0 stores), -j<n> threads compressing blocks (0, or none
// given: one per processor; -j1 compresses on the calling thread alone), -s skip subfolders, -f
// flatten names, -e an entry for every empty folder below a named one (entry_names_folder; not with
// -f). -q, -m, -n, -b and -j stay in force for later calls in the same process; -s, -f and -e apply
// to one call. Whatever the number of threads, the archive is the same to the byte.
//
// The archive is written beside its final place and replaces it only once complete, so a pack that
// fails leaves an existing archive untouched.
#pragma once

#include "archive/pack_compressor.h"  // PackCompressFunction
#include "archive/pack_limits.h"      // PACK_MAX_ENTRIES and the other limits, the defaults
#include "archive/pack_options.h"     // PackOptions, PackResult

// Builds the archive as pack_run would with the same switches, printing the same messages, but
// never ends the process and neither reads nor changes the switches that pack_run keeps. With no
// inputs it writes an archive of no entries.
PackResult pack_archive(const PackOptions& options);

// Builds the archive. Returns 0 once it is written; on a usage error, an output that cannot be
// created or written, a bad path, a read or compression failure or an overflowing limit, prints
// why and ends the process with exit status 1, as also when standard output could not be written
// (the archive is then written all the same). Inputs that cannot be opened (and named folders
// that do not exist) are reported one by one while packing goes on; then the archive is not put in
// place and the exit status is 1 too.
int pack_main(int argc, char** argv);

// pack_main without ending the process: 0 on success, 1 on any of its failures.
int pack_run(int argc, char** argv);

// Restores the start-up switches of pack_main and pack_run (level 9, block size 16384, not quiet,
// gzip-aware input, one thread per processor).
// The tools never call it: switches persist from one pack to the next.
void pack_reset_options();

// Block compressor with compress2's contract and output (the default reuses one deflate stream
// per thread); a seam for provoking compression failures. It is called from the compressing
// threads, several at once, and must be safe there. Null restores the default.
void pack_set_compressor(PackCompressFunction compressor);
