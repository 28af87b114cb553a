/*
 * Runs the mkpatch command line: it parses the arguments, picks a job and turns its Status into
 * the exit status. Given --from or --to it makes a patch from two game folders; given --check
 * without them it proves an existing patch; otherwise it assembles a program from a ready payload.
 * Making a patch runs from plan to manifest, delta stream, staged payload and assembled program,
 * each step using what earlier ones made, so the first failure ends the run. The steps here return
 * their failures, and exit_status prints them.
 */
#include "author/mkpatch.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "author/delta_stream.h"
#include "author/manifest_builder.h"
#include "author/patch_assembly.h"
#include "author/patch_check.h"
#include "author/payload_plan.h"
#include "base/status.h"
#include "files/file_entry.h"
#include "files/folder_tree.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "signing/patch_signing.h"

namespace {

// Holds one %s for each of its four syntax lines, and usage() passes the name as often: a new line
// with a %s needs another argument there.
const char* const USAGE_TEXT =
    "Syntax: %s [SIGNING] program.exe payload-folder|payload.kwv output.exe\n"
    "        %s [--dry-run] [--check] [--keep-removed] [--program program.exe] [--label TEXT] "
    "[SIGNING] --from OLD_GAME --to NEW_GAME output.exe\n"
    "        %s --check [--keep-removed] OLD_GAME NEW_GAME patch.exe\n"
    "        %s --version\n"
    "SIGNING: --sign-cert CERTIFICATE --sign-key KEY [--sign-pass-file PASSWORD_FILE]\n";

// An empty string stands for an option that was not given; parse keeps this true by refusing empty
// values.
struct Options {
    std::string from, to, program, label;
    SigningKey signing;
    bool dry_run = false;
    bool check = false;
    bool keep_removed = false;
    std::vector<std::string> operands;
};

int usage(const char* program_name) {
    std::fprintf(stderr, USAGE_TEXT, program_name, program_name, program_name, program_name);
    return 1;
}

// A certificate goes with its key; a password file with both.
bool signing_is_whole(const SigningKey& signing) {
    return !signing.wanted() || (!signing.certificate.empty() && !signing.key.empty());
}

// False on an unknown option or one without its value.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The field that an option with a value fills, or null for other arguments. An option
        // given twice keeps its last value.
        std::string* value = argument == "--from"             ? &options.from
                             : argument == "--to"             ? &options.to
                             : argument == "--program"        ? &options.program
                             : argument == "--label"          ? &options.label
                             : argument == "--sign-cert"      ? &options.signing.certificate
                             : argument == "--sign-key"       ? &options.signing.key
                             : argument == "--sign-pass-file" ? &options.signing.password_file
                                                              : nullptr;
        if (value != nullptr) {
            // The next argument is taken as the value whatever it looks like: "--label --check"
            // sets the label to "--check" and requests no check.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return false;
            *value = argv[++i];
        } else if (argument == "--dry-run") {
            options.dry_run = true;
        } else if (argument == "--check") {
            options.check = true;
        } else if (argument == "--keep-removed") {
            // A lone "-" is too short to count as an option and becomes an operand.
            options.keep_removed = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return false;
        } else {
            options.operands.push_back(argument);
        }
    }
    return true;
}

// Whether a file lies at `path`.
bool is_file(const std::string& path) {
    return find_entry(path).kind == FoundEntry::Kind::file;
}

// The patch program mkpatch assembles from: "patcher", with mkpatch's own extension (".exe" on
// Windows), beside mkpatch itself (in the build tree) or, installed, in the project's library
// folder beside mkpatch's bin folder (KWV_PROGRAM_FOLDER, relative to it); the one beside mkpatch
// when neither is there, for the message. A failure when mkpatch cannot find its own file.
Expected<std::string> default_program() {
    std::string own;
    if (!os::own_program_path(own))
        return Status::failure(
            "could not find the patch program beside mkpatch; name it with --program");
    // `name` points into `own`, so the subtraction below gives the length of the folder part, its
    // separator included: "C:\tools\mkpatch.exe" yields "C:\tools\" and, with the extension,
    // "patcher.exe".
    const char* name = os::path_file_name(own.c_str());
    // Searched in the file name alone, so that a dot in a folder's name is not taken for the start
    // of an extension.
    const char* dot = std::strrchr(name, '.');
    const std::string folder = own.substr(0, static_cast<size_t>(name - own.c_str()));
    const std::string file_name = std::string("patcher") + (dot != nullptr ? dot : "");
    const std::string beside = folder + file_name;
    if (is_file(beside)) return beside;
    const std::string installed = folder + KWV_PROGRAM_FOLDER + "/" + file_name;
    return is_file(installed) ? installed : beside;
}

std::vector<std::string> kept_paths(const PayloadPlan& plan) {
    std::vector<std::string> paths;
    for (const PayloadPlan::Kept& kept : plan.kept) paths.push_back(kept.path);
    return paths;
}

// Proves PATCH; what the new game removed is expected to stay when it is kept.
Status check_only(const Options& options) {
    const std::string& old_game = options.operands[0];
    const std::string& new_game = options.operands[1];
    std::vector<std::string> kept;
    // Without --keep-removed no path is expected to stay, so the two games need not be compared
    // for a plan first.
    if (options.keep_removed) {
        const Expected<PayloadPlan> plan = plan_patch(old_game, new_game, true);
        if (!plan) return plan.status();
        kept = kept_paths(*plan);
    }
    return check_patch(old_game, new_game, options.operands[2], kept);
}

// Every difference the patch run cannot express, one line each below the first.
Status refused(const Options& options, const std::vector<std::string>& refusals) {
    std::string message =
        "the patch run cannot turn " + options.from + " into " + options.to + "; nothing written:";
    for (const std::string& refusal : refusals) message += "\n  " + refusal;
    return Status::failure(message);
}

// Makes the patch, with the tests that need little work placed before the reading and coding of
// content. A dry run takes the same path through the delta stream, so the plan it prints rests on
// a complete manifest, and returns before a payload is staged or the output assembled.
Status make_patch(const Options& options) {
    const std::string& output = options.operands[0];
    if (Status name = check_output_name(output.c_str()); !name) return name;
    std::string program = options.program;
    // A dry run assembles nothing, so it works without a patch program to be found.
    if (program.empty() && !options.dry_run) {
        Expected<std::string> beside = default_program();
        if (!beside) return beside.status();
        program = std::move(*beside);
    }

    const Expected<PayloadPlan> planned =
        plan_patch(options.from, options.to, options.keep_removed);
    if (!planned) return planned.status();
    const PayloadPlan& plan = *planned;
    if (!plan.refusals.empty()) return refused(options, plan.refusals);
    // Comes after the refusals, so that releases differing only in ways the run cannot express are
    // not reported as the same.
    if (plan.is_empty())
        return failure_f("%s and %s hold the same files and entries: nothing to patch",
                         options.from.c_str(), options.to.c_str());
    const std::string label =
        options.label.empty() ? default_label(options.from, options.to) : options.label;
    // The default label is tested too, as long folder names can take it past the limit.
    if (!label_is_acceptable(label))
        return failure_f(
            "the label \"%s\" is no line of at most %s characters; name another with --label",
            label.c_str(), std::to_string(MANIFEST_LABEL_LIMIT).c_str());
    // Before anything is read at length: a signing that cannot happen is known at once.
    if (options.signing.wanted() && !options.dry_run)
        if (const Expected<std::string> tool =
                signing_can_start(options.signing, program.c_str(), output.c_str());
            !tool)
            return tool.status();

    Expected<PatchManifest> manifest = build_manifest(plan, options.from, options.to, label);
    if (!manifest) return manifest.status();
    // Declared at function level because the stream inside it is still needed when stage_payload
    // runs.
    ScratchFolder work;
    if (!work.create("kwv-deltas"))
        return Status::failure("could not make a scratch folder for the delta stream");
    const std::string stream = work.path() + "\\stream";
    // Also fills the manifest's `deltas`, so it must come before the manifest is printed, staged
    // or handed to the assembly.
    if (Status built = build_delta_stream(*manifest, options.from, options.to, work.path(), stream);
        !built)
        return built;
    print_plan(plan, *manifest);
    if (options.dry_run) return Status();
    std::printf("manifest: %s\n", manifest_summary(*manifest).c_str());

    ScratchFolder payload;
    if (!payload.create("kwv-payload"))
        return Status::failure("could not make a scratch folder for the payload");
    if (Status staged = stage_payload(plan, *manifest, stream, payload.path()); !staged)
        return staged;
    // Puts the plan and summary ahead of anything the assembly writes by another way, such as
    // standard error.
    std::fflush(stdout);
    if (Status assembled = assemble_patch_program(program.c_str(), payload.path().c_str(),
                                                  output.c_str(), &*manifest, options.signing);
        !assembled)
        return assembled;
    if (!options.check) return Status();
    std::fflush(stdout);
    // The kept removals are still in the new installation after a run, so the check is told to
    // expect them; the plan already made supplies them.
    return check_patch(options.from, options.to, output, kept_paths(plan));
}

// The one place mkpatch's failures are printed: on standard error, after what standard output
// holds so far. 0 on success, 1 on a failure.
int exit_status(const Status& status) {
    if (status.ok()) return 0;
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", status.message().c_str());
    return 1;
}

}  // namespace

int mkpatch_run(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "mkpatch";
    // Recognised only as the sole argument; beside others, parse refuses it as an unknown option.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("mkpatch %s\n", KWV_VERSION);
        return 0;
    }
    Options options;
    if (!parse(argc, argv, options)) return usage(name);
    if (!signing_is_whole(options.signing)) return usage(name);
    // Either option alone selects authoring, so that a forgotten --from or --to ends in the usage
    // text instead of being judged by the rules for three operands.
    const bool authoring = !options.from.empty() || !options.to.empty();
    if (authoring) {
        // --dry-run and --check exclude each other, as a dry run leaves no patch to prove.
        if (options.from.empty() || options.to.empty() || options.operands.size() != 1 ||
            (options.dry_run && options.check))
            return usage(name);
        return exit_status(make_patch(options));
    }
    // Both remaining forms take three operands. The options refused here have a use only in
    // authoring, and --keep-removed alone would change nothing when a ready payload is assembled.
    if (options.dry_run || !options.program.empty() || !options.label.empty() ||
        options.operands.size() != 3 || (options.keep_removed && !options.check))
        return usage(name);
    if (options.check) {
        if (options.signing.wanted()) return usage(name);  // a check writes nothing to sign
        return exit_status(check_only(options));
    }
    // The null stands where make_patch passes its manifest: this form builds none and takes the
    // payload as given.
    return exit_status(
        assemble_patch_program(options.operands[0].c_str(), options.operands[1].c_str(),
                               options.operands[2].c_str(), nullptr, options.signing));
}
