// The command table of kwv: names, usage and help texts, option parsing and dispatch.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwv.h"

namespace {

// One row per command drives the overview, the help, the option checks and the dispatch. `usage`
// is more than display text: run_command accepts --offset only when the usage mentions it, and
// print_command_help looks there for "ARCHIVE", so rewording it can change behaviour.
struct Command {
    const char* name;
    const char* usage;    // after "kwv "
    const char* summary;  // one line for the overview
    const char* details;  // what "kwv help COMMAND" adds
    int min_operands;
    int max_operands;  // -1: any number
    bool takes_json;
    bool takes_output_folder;
    int (*run)(const KwvArguments&);
};

const char* const ARCHIVE_NOTE =
    "ARCHIVE may be a patch program: its payload is found at the payload offset by itself.\n"
    "--offset N reads an archive that begins N bytes into its file instead.\n";

// Row order is the order of the overview. The numbers after the texts are the fewest and most
// operands, then come the --json and -o switches: extract's 1, -1, false, true means one operand
// or more, no --json, but -o allowed.
const Command COMMANDS[] = {
    {"list", "list [--json] [--offset N] ARCHIVE",
     "one line per entry: size, stored size, ratio, kind, block size, name",
     "Lists the entries in archive order: size, stored size (the entry's bytes in the archive),\n"
     "ratio (stored size of size), kind (blocks, stored or disk), block size and name as the\n"
     "archive holds it; then a total line. --json prints the same as one JSON object.\n",
     1, 1, true, false, kwv_list},
    {"test", "test [--offset N] ARCHIVE", "read every entry to its end and name each damaged one",
     "Reads every entry to its end, inflating every block and checking its length, and names\n"
     "each entry that is damaged. Writes nothing. Exit status 1 when any entry is damaged.\n",
     1, 1, false, false, kwv_test},
    {"extract", "extract [--offset N] ARCHIVE [PATTERN...] [-o DIR]",
     "write the entries that match the patterns into a folder",
     "Writes the entries whose names match any PATTERN (all of them without one) into DIR (the\n"
     "current folder by default), under their names as the archive holds them. A pattern takes\n"
     "\"*\" for any run of characters (separators included) and \"?\" for one; letters match\n"
     "without regard to case, and \"\\\" and \"/\" alike. Names that would leave DIR are refused.\n"
     "Exit status 1 when a pattern matches nothing or an entry could not be written.\n",
     1, -1, false, true, kwv_extract},
    {"cat", "cat [--offset N] ARCHIVE NAME", "write one entry's content to standard output",
     "Writes the content of the entry NAME (letters without regard to case, \"\\\" and \"/\" "
     "alike)\n"
     "to standard output, byte for byte.\n",
     2, 2, false, false, kwv_cat},
    {"diff", "diff [--offset N] OLD NEW",
     "the entries added, removed and changed between two archives",
     "Compares two archives by the content of their entries (length, CRC-32 and Adler-32 of the\n"
     "bytes, so two packings of the same files compare equal) and prints one line per entry\n"
     "added, removed or changed, then a count. Exit status 0 whether or not they differ, 1 when\n"
     "an archive or an entry cannot be read. --offset N applies to both archives.\n",
     2, 2, false, false, kwv_diff},
    {"delta", "delta OLD NEW DELTA", "write a VCDIFF delta that rebuilds NEW from OLD",
     "Writes to DELTA a VCDIFF delta (RFC 3284, the default code table, no secondary\n"
     "compression) that rebuilds NEW from OLD, any two files (OLD below 2 GiB). Each window\n"
     "carries an Adler-32 of its bytes, as xdelta3 writes it, and the header records NEW's length\n"
     "and Adler-32: xdelta3 -d -s OLD DELTA OUT reads it too. DELTA is written whole or not at\n"
     "all.\n",
     3, 3, false, false, kwv_delta},
    {"apply", "apply OLD DELTA OUT", "rebuild a file from OLD and a VCDIFF delta",
     "Rebuilds into OUT the file DELTA was made for from OLD (below 2 GiB). Reads VCDIFF deltas\n"
     "with the default code table, xdelta3's among them (made with -S none: no secondary\n"
     "compression), and checks their window checksums. A delta that is damaged, made for\n"
     "another OLD or beyond the limits is refused, and then OUT is left as it was; OUT is\n"
     "written whole or not at all, and may be OLD itself. A delta whose header records the\n"
     "length and checksum of what it rebuilds (kwv delta writes them) is refused when it ends\n"
     "early or rebuilds something else; for another delta a warning says that its end cannot\n"
     "be checked.\n",
     3, 3, false, false, kwv_apply},
};

// The stream is a parameter because a bare `kwv` is a usage error and prints to standard error,
// while a request for help prints to standard output.
void print_overview(std::FILE* out) {
    std::fprintf(out,
                 "kwv: looks into resource archives (.kwv) and patch programs\n\n"
                 "Usage: kwv COMMAND [options] ARGUMENTS\n"
                 "       kwv --version\n\nCommands:\n");
    for (const Command& command : COMMANDS)
        std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
    // help has no row in COMMANDS, since kwv_run handles it itself, so its line is added by hand
    // in the same column layout.
    std::fprintf(out, "  %-8s %s\n", "help", "this text, or a command's own (kwv help COMMAND)");
    std::fprintf(out, "\n%s\nExit status: 0 success, 1 failure, 2 usage error.\n", ARCHIVE_NOTE);
}

void print_command_help(const Command& command) {
    // The search is case-sensitive and covers the usage only. list, test, extract and cat get the
    // note; diff, whose usage names OLD and NEW, does not.
    const bool reads_archives = std::strstr(command.usage, "ARCHIVE") != nullptr;
    std::printf("Usage: kwv %s\n\n%s\n%s", command.usage, command.details,
                reads_archives ? ARCHIVE_NOTE : "");
}

const Command* find_command(const char* name) {
    for (const Command& command : COMMANDS)
        if (std::strcmp(command.name, name) == 0) return &command;
    return nullptr;
}

// `command` is null when the mistake came before a command was settled, and then the general usage
// line is shown. The returned status lets callers write `return usage_error(...)`.
int usage_error(const Command* command, const std::string& what) {
    // Flushed first so that output still buffered appears ahead of the error when both streams go
    // to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", what.c_str());
    if (command != nullptr)
        std::fprintf(stderr, "Usage: kwv %s\n", command->usage);
    else
        std::fprintf(stderr, "Usage: kwv COMMAND [options] ARGUMENTS (kwv help lists them)\n");
    return KWV_USAGE_ERROR;
}

// Decimal from 0 to 2^31 - 1, nothing else.
bool parse_offset(const char* text, int32_t& offset) {
    // strtoll would skip leading blanks and take a sign, so " 5", "+5" and "-1" are refused here,
    // as is an empty text. Past this test at least one digit is converted.
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // "12k" stops at the k and is refused. 2147483648 is one too large, and a number beyond long
    // long is clamped to its maximum by strtoll, so it fails the same test. `offset` is left
    // untouched on refusal.
    if (*end != '\0' || value < 0 || value > INT32_MAX) return false;
    offset = static_cast<int32_t>(value);
    return true;
}

// Options may stand anywhere among the operands; "--" ends them.
int run_command(const Command& command, int argc, char** argv) {
    KwvArguments arguments;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" and an empty argument count as operands. After "--" everything does, so `kwv
        // cat -- ARCHIVE -x` looks for an entry named -x.
        const bool is_option = !options_ended && argument.size() > 1 && argument[0] == '-';
        if (!is_option) {
            arguments.operands.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (argument == "-h" || argument == "--help") {
            // Help is given as soon as it is met, before operands are counted, so `kwv cat --help`
            // succeeds without any. A bad option further left is still reported first.
            print_command_help(command);
            return KWV_SUCCESS;
        } else if (argument == "--json" && command.takes_json) {
            arguments.json = true;
        } else if (argument == "--offset" && std::strstr(command.usage, "--offset") != nullptr) {
            if (i + 1 >= argc) return usage_error(&command, "--offset needs a number");
            // The next argument is taken as the value whatever it looks like: `--offset --json`
            // reports a bad offset. `i` has already moved on, so argv[i] in the message is the
            // refused text. When the option is repeated, the last value wins.
            if (!parse_offset(argv[++i], arguments.offset))
                return usage_error(&command, std::string("bad offset ") + argv[i] +
                                                 " (a byte position from 0 to 2147483647)");
            arguments.has_offset = true;
        } else if (argument == "-o" && command.takes_output_folder) {
            if (i + 1 >= argc) return usage_error(&command, "-o needs a folder");
            arguments.output_folder = argv[++i];
            // An empty folder is refused because an empty output_folder stands for "-o not given".
            if (arguments.output_folder.empty()) return usage_error(&command, "-o needs a folder");
        } else {
            // Also reached by an option that exists but that this command does not take, such as
            // --json given to test.
            return usage_error(&command, "unknown option " + argument);
        }
    }
    const int count = static_cast<int>(arguments.operands.size());
    // The sign of max_operands is tested first, since every count exceeds -1 and extract would
    // otherwise refuse all its operands. For cat, which needs exactly two, one operand is too few
    // and three are too many.
    if (count < command.min_operands || (command.max_operands >= 0 && count > command.max_operands))
        return usage_error(
            &command, count < command.min_operands ? "too few arguments" : "too many arguments");
    return command.run(arguments);
}

}  // namespace

int kwv_run(int argc, char** argv) {
    if (argc < 2) {
        print_overview(stderr);
        return KWV_USAGE_ERROR;
    }
    const char* name = argv[1];
    // Only recognised alone. With a further argument it falls through to the command lookup and
    // ends as an unknown command.
    if (std::strcmp(name, "--version") == 0 && argc == 2) {
        std::printf("kwv %s\n", KWV_VERSION);
        return KWV_SUCCESS;
    }
    if (std::strcmp(name, "help") == 0 || std::strcmp(name, "--help") == 0 ||
        std::strcmp(name, "-h") == 0) {
        // argc counts the program name and the word help, so 2 asks for the overview and 3 names a
        // command.
        if (argc < 3) {
            print_overview(stdout);
            return KWV_SUCCESS;
        }
        // The lookup comes before the count check, so an unknown name is reported in preference to
        // surplus arguments; `kwv help list cat` gets "help takes one command".
        const Command* command = find_command(argv[2]);
        if (command == nullptr || argc > 3)
            return usage_error(nullptr, command == nullptr ? std::string("no command ") + argv[2]
                                                           : std::string("help takes one command"));
        print_command_help(*command);
        return KWV_SUCCESS;
    }
    const Command* command = find_command(name);
    if (command == nullptr) return usage_error(nullptr, std::string("no command ") + name);
    // Skips the program and command names: for `kwv list --json A`, argc is 4 and run_command sees
    // the two arguments --json and A.
    return run_command(*command, argc - 2, argv + 2);
}
