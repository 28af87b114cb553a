/*
 * Calls a tool's entry function as a program start would, with a null-terminated argument array,
 * while googletest captures both output streams.
 */
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>

ToolRun run_tool(ToolEntry entry, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = entry(static_cast<int>(arguments.size()), argv.data());
    // Buffered text must reach the stream before its capture ends.
    std::fflush(stdout);
    std::fflush(stderr);
    ToolRun run{status, "", ""};
    run.out = ::testing::internal::GetCapturedStdout();
    run.err = ::testing::internal::GetCapturedStderr();
    return run;
}
