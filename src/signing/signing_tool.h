// osslsigncode, the program that signs and verifies Authenticode signatures for mkpatch (Debian's
// package of that name; on Windows the same program found on the PATH).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

inline constexpr const char* SIGNING_TOOL_NAME = "osslsigncode";

// Finds the tool on the search path. False, with a message on standard error that says `purpose`
// ("cannot sign x.exe") could not be done and how to get the tool, when it is not there.
bool find_signing_tool(const char* purpose, std::string& tool);

struct SigningToolRun {
    int status = -1;                 // the tool's exit status; -1 when it did not start
    std::vector<std::string> lines;  // what it wrote, without OpenSSL's error-stack lines
};
// Runs the tool with `arguments` in the current folder and collects what it writes. False, with a
// message on standard error, when there is no scratch folder to collect it in (the tool is then not
// started); otherwise `run.status` tells how the tool ended.
bool run_signing_tool(const std::string& tool, const std::vector<os::CommandArgument>& arguments,
                      SigningToolRun& run);

// Prints the tool's lines on standard error, indented, under the error already printed.
void print_tool_lines(const SigningToolRun& run);
