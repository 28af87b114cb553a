/*
 * Looks up the external signing program, runs it with its output sent to a file in a scratch
 * folder, and reads that file back as filtered lines. A caller passes the path from
 * find_signing_tool to run_signing_tool, checks the status in the result, and can show the text
 * with tool_lines. Getting a run back does not mean the tool succeeded: one that ended with an
 * error is returned the same way.
 */
#include "signing/signing_tool.h"

#include <cstdio>

#include "files/folder_tree.h"

Expected<std::string> find_signing_tool(const char* purpose) {
    std::string tool;
    if (os::find_program(SIGNING_TOOL_NAME, tool)) return tool;
    return failure_f(
        "%s: %s was not found on the PATH; install it (Debian and Ubuntu: "
        "apt-get install osslsigncode; Windows: put osslsigncode.exe, built from its "
        "sources or from a package, in a folder on the PATH)",
        purpose, SIGNING_TOOL_NAME);
}

namespace {

// OpenSSL's error stack ("40E0...:error:0688010A:asn1 encoding routines:...") repeats, in its own
// terms, what the tool's own lines already say; a prompt for a pass phrase answered by nobody says
// nothing.
bool is_noise(const std::string& line) {
    return line.find(":error:") != std::string::npos ||
           line.rfind("Enter PEM pass phrase", 0) == 0 ||
           line.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

Expected<SigningToolRun> run_signing_tool(const std::string& tool,
                                          const std::vector<os::CommandArgument>& arguments) {
    SigningToolRun run;
    ScratchFolder scratch;
    if (const Status made = scratch.create("kwv-sign"); !made)
        return failure_f("%s for %s's output", made.message().c_str(), SIGNING_TOOL_NAME);
    const std::string output = scratch.path() + "\\tool-output.txt";
    run.status = os::run_program(tool.c_str(), arguments, ".", output.c_str());
    std::FILE* file = os::open_buffered(output.c_str(), "rb");
    // Without an output file the run still goes back, with its status and no lines, so callers
    // must not count on there being text.
    if (file == nullptr) return run;
    std::string line;
    // `c` is an int so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\n') {
            if (c != '\r') line += static_cast<char>(c);
            continue;
        }
        if (!is_noise(line)) run.lines.push_back(line);
        line.clear();
    }
    // Keeps a last line that has no line break; after a final '\n' the line is empty and is_noise
    // drops it.
    if (!is_noise(line)) run.lines.push_back(line);
    std::fclose(file);
    return run;
}

std::string tool_lines(const SigningToolRun& run) {
    std::string text;
    for (const std::string& line : run.lines) text += "\n  " + line;
    return text;
}
