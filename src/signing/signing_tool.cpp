#include "signing/signing_tool.h"

#include <cstdio>

#include "files/folder_tree.h"

bool find_signing_tool(const char* purpose, std::string& tool) {
    if (os::find_program(SIGNING_TOOL_NAME, tool)) return true;
    std::fprintf(stderr,
                 "ERROR: %s: %s was not found on the PATH; install it (Debian and Ubuntu: "
                 "apt-get install osslsigncode; Windows: put osslsigncode.exe, built from its "
                 "sources or from a package, in a folder on the PATH)\n",
                 purpose, SIGNING_TOOL_NAME);
    return false;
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

bool run_signing_tool(const std::string& tool, const std::vector<os::CommandArgument>& arguments,
                      SigningToolRun& run) {
    run = SigningToolRun{};
    ScratchFolder scratch;
    if (!scratch.create("kwv-sign")) {
        std::fprintf(stderr, "ERROR: could not make a scratch folder for %s's output\n",
                     SIGNING_TOOL_NAME);
        return false;
    }
    const std::string output = scratch.path() + "\\tool-output.txt";
    run.status = os::run_program(tool.c_str(), arguments, ".", output.c_str());
    std::FILE* file = os::open_buffered(output.c_str(), "rb");
    if (file == nullptr) return true;
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c != '\n') {
            if (c != '\r') line += static_cast<char>(c);
            continue;
        }
        if (!is_noise(line)) run.lines.push_back(line);
        line.clear();
    }
    if (!is_noise(line)) run.lines.push_back(line);
    std::fclose(file);
    return true;
}

void print_tool_lines(const SigningToolRun& run) {
    for (const std::string& line : run.lines) std::fprintf(stderr, "  %s\n", line.c_str());
}
