// Runs a tool entry point in-process with an argument vector, capturing what it prints.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
    int status;
    std::string out;  // standard output
    std::string err;  // standard error
};

using ToolEntry = int (*)(int argc, char** argv);

ToolRun run_tool(ToolEntry entry, std::vector<std::string> arguments);
