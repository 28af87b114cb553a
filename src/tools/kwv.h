// kwv: looks into resource archives and patch programs.
//
//   kwv list [--json] ARCHIVE        kwv extract ARCHIVE [PATTERN...] [-o DIR]
//   kwv test ARCHIVE                 kwv cat ARCHIVE NAME
//   kwv diff OLD NEW                 kwv help [COMMAND]
//   kwv delta OLD NEW DELTA          kwv apply OLD DELTA OUT
//
// Every ARCHIVE may be a patch program, whose payload is found at the payload offset by itself;
// --offset N reads an archive that begins N bytes into its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Exit statuses of every command.
inline constexpr int KWV_SUCCESS = 0;
inline constexpr int KWV_FAILURE = 1;
inline constexpr int KWV_USAGE_ERROR = 2;

// A command's arguments once its options are taken out.
struct KwvArguments {
    std::vector<std::string> operands;
    bool json = false;
    bool has_offset = false;
    int32_t offset = 0;
    std::string output_folder;  // -o DIR; empty when not given
};

// The commands, each over its parsed arguments: KWV_SUCCESS or KWV_FAILURE, with every failure
// named on standard error.
int kwv_list(const KwvArguments& arguments);
int kwv_test(const KwvArguments& arguments);
int kwv_extract(const KwvArguments& arguments);
int kwv_cat(const KwvArguments& arguments);
int kwv_diff(const KwvArguments& arguments);
int kwv_delta(const KwvArguments& arguments);
int kwv_apply(const KwvArguments& arguments);

// Runs the command line `kwv ...`: its exit status. (Whether standard output took everything is
// the program's to check, at its end.) Usage errors (an unknown command or option, a
// wrong number of operands, a bad offset) print the command's usage on standard error and give
// KWV_USAGE_ERROR; "kwv help" and "--help" print to standard output.
int kwv_run(int argc, char** argv);
