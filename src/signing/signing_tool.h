// osslsigncode, the program that signs and verifies Authenticode signatures for mkpatch (Debian's
// package of that name; on Windows the same program found on the PATH).
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "platform/platform.h"

inline constexpr const char* SIGNING_TOOL_NAME = "osslsigncode";

// Finds the tool on the search path: its path. Fails, with a message that says `purpose` ("cannot
// sign x.exe") could not be done and how to get the tool, when it is not there.
Expected<std::string> find_signing_tool(const char* purpose);

struct SigningToolRun {
    int status = -1;                 // the tool's exit status; -1 when it did not start
    std::vector<std::string> lines;  // what it wrote, without OpenSSL's error-stack lines
};
// Runs the tool with `arguments` in the current folder and collects what it writes: its status
// tells how the tool ended. Fails when there is no scratch folder to collect it in (the tool is
// then not started).
Expected<SigningToolRun> run_signing_tool(const std::string& tool,
                                          const std::vector<os::CommandArgument>& arguments);

// The tool's lines, each after a line break and indented: what follows a message that ends in ":"
// to show them under it.
std::string tool_lines(const SigningToolRun& run);
