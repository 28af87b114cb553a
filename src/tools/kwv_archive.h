// Opening the archive a kwv command names: at --offset N when given, otherwise at the start of the
// file or, for a patch program, at its payload offset.
#pragma once

#include <string>

#include "archive/archive_reader.h"
#include "kwv.h"

// True when `path` holds an archive where the arguments say; otherwise prints why on standard
// error.
bool open_archive(ArchiveReader& reader, const KwvArguments& arguments, const std::string& path);
// The same without a word: what the open came to.
ArchiveReader::Open open_archive_quietly(ArchiveReader& reader, const KwvArguments& arguments,
                                         const std::string& path);
// Why the open of `path` where the arguments say came to `result`.
std::string describe_open_failure(ArchiveReader::Open result, const KwvArguments& arguments,
                                  const std::string& path);

// Prints "ERROR: " and the text on standard error; gives KWV_FAILURE.
int report_failure(const std::string& text);
