// Opening the archive a kwv command names: at --offset N when given, otherwise at the start of the
// file or, for a patch program, at its payload offset.
#pragma once

#include <string>

#include "archive/archive_reader.h"
#include "base/status.h"
#include "kwv.h"

// Success when `path` holds an archive where the arguments say, open in `reader`; otherwise a
// failure saying why (describe_open_failure).
Status open_archive(ArchiveReader& reader, const KwvArguments& arguments, const std::string& path);
// The same as the archive reader tells it: what the open came to.
ArchiveReader::Open open_archive_quietly(ArchiveReader& reader, const KwvArguments& arguments,
                                         const std::string& path);
// Why the open of `path` where the arguments say came to `result`.
std::string describe_open_failure(ArchiveReader::Open result, const KwvArguments& arguments,
                                  const std::string& path);

// How a command prints a failure, the one place it is printed: "ERROR: " and its message on
// standard error, after what standard output holds so far. Gives KWV_FAILURE.
int report_failure(const Status& failure);
