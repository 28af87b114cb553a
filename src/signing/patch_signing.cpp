/*
 * Signs a patch program by running an external signing tool, always into a new file beside the
 * output and never onto the output itself. A caller first gets the tool's path from the start
 * check and passes it to the other two entry points. One signs a throwaway program to learn the
 * signer's name, the other signs the real one and moves the result into place. Both go through the
 * same helper, which builds the command line and turns the tool's exit status into a message.
 */
#include "signing/patch_signing.h"

#include <cstdio>
#include <vector>

#include "archive/pack_output.h"
#include "patchfile/program_signature.h"
#include "platform/platform.h"
#include "signing/signing_tool.h"

namespace {

// Opens the file and closes it at once, reading nothing, so a wrong path is reported before any
// signing work starts.
Status readable(const std::string& path, const char* what) {
    std::FILE* file = os::open_buffered(path.c_str(), "rb");
    if (file == nullptr) return failure_f("could not read the %s %s", what, path.c_str());
    std::fclose(file);
    return Status();
}

// A file name beside `beside_path` that is free: the signing tool writes only a file that does not
// exist yet, so the name is claimed and let go again. Empty when none can be had.
std::string free_name_beside(const char* beside_path) {
    std::string path = claim_temporary_file(beside_path);
    // If the claimed file cannot be deleted, its name is still taken and the tool would refuse it,
    // so the result is emptied.
    if (!path.empty() && !os::delete_file(path.c_str())) path.clear();
    return path;
}

}  // namespace

Expected<std::string> signing_can_start(const SigningKey& key, const char* program_path,
                                        const char* output_path) {
    const Expected<ProgramSignature> program = read_program_signature(program_path);
    if (!program) return program.status();
    // Only this kind is turned away; a program that already carries a signature passes.
    if (program->kind == ProgramSignature::Kind::not_windows_program)
        return failure_f(
            "cannot sign %s: the patch program %s is no Windows program (PE image), "
            "and only a Windows program carries a signature; nothing written",
            output_path, program_path);
    if (Status found = readable(key.certificate, "signing certificate"); !found) return found;
    if (Status found = readable(key.key, "signing key"); !found) return found;
    if (!key.password_file.empty())
        if (Status found = readable(key.password_file, "password file"); !found) return found;
    const std::string purpose = std::string("cannot sign ") + output_path;
    return find_signing_tool(purpose.c_str());
}

namespace {

// Signs `unsigned_path` into `signed_path` (a name that is free). Fails naming `output_path`, with
// the tool's own words under the message when the tool fails.
Status sign_into(const SigningKey& key, const std::string& tool, const char* unsigned_path,
                 const std::string& signed_path, const char* output_path) {
    std::vector<os::CommandArgument> arguments = {
        os::text_argument("sign"),          os::text_argument("-certs"),
        os::file_argument(key.certificate), os::text_argument("-key"),
        os::file_argument(key.key),         os::text_argument("-h"),
        os::text_argument("sha256"),        os::text_argument("-in"),
        os::file_argument(unsigned_path),   os::text_argument("-out"),
        os::file_argument(signed_path)};
    // A key without a password gets no -readpass at all; otherwise only the file's name joins the
    // arguments.
    if (!key.password_file.empty()) {
        arguments.push_back(os::text_argument("-readpass"));
        arguments.push_back(os::file_argument(key.password_file));
    }
    const Expected<SigningToolRun> run = run_signing_tool(tool, arguments);
    if (!run) return run.status();
    // A negative status means the tool never started, so it has no output to quote. This test must
    // stay before the one for non-zero, which would catch it too.
    if (run->status < 0)
        return failure_f("could not start %s to sign %s; %s left as it was", tool.c_str(),
                         output_path, output_path);
    if (run->status != 0)
        return failure_f("%s could not sign %s (status %d); %s left as it was:%s",
                         SIGNING_TOOL_NAME, output_path, run->status, output_path,
                         tool_lines(*run).c_str());
    return Status();
}

}  // namespace

Expected<std::string> learn_signer(const SigningKey& key, const std::string& tool,
                                   const std::vector<unsigned char>& program,
                                   const char* output_path) {
    // The first name keeps its claimed file, which is overwritten below; the second must be free
    // for the tool to create. No return path here deletes either file: that is left to the
    // TemporaryFile objects.
    const TemporaryFile stand_in(claim_temporary_file(output_path));
    const TemporaryFile signed_stand_in(free_name_beside(output_path));
    if (stand_in.path.empty() || signed_stand_in.path.empty())
        return failure_f("could not create a temporary file beside %s", output_path);
    std::FILE* file = os::open_buffered(stand_in.path.c_str(), "wb");
    const bool written =
        file != nullptr && std::fwrite(program.data(), 1, program.size(), file) == program.size();
    // The order matters: a null file is never closed, and an open one is closed even after a short
    // write. A failing close counts as well, since buffered bytes may only reach the disk then.
    if (file == nullptr || std::fclose(file) != 0 || !written)
        return failure_f("could not write a temporary file beside %s", output_path);
    if (Status signed_it =
            sign_into(key, tool, stand_in.path.c_str(), signed_stand_in.path, output_path);
        !signed_it)
        return signed_it;
    const Expected<ProgramSignature> signature =
        read_program_signature(signed_stand_in.path.c_str());
    if (!signature || signature->kind != ProgramSignature::Kind::signed_program)
        return failure_f("could not read the signer %s puts on %s; %s left as it was",
                         SIGNING_TOOL_NAME, output_path, output_path);
    return signature->signer;
}

Status sign_patch_program(const SigningKey& key, const std::string& tool, const char* unsigned_path,
                          const char* output_path) {
    const std::string signed_path = free_name_beside(output_path);
    if (signed_path.empty())
        return failure_f("could not create a temporary file beside %s", output_path);
    Status result = sign_into(key, tool, unsigned_path, signed_path, output_path);
    // The output is touched only here, once signing has succeeded, so an earlier failure leaves it
    // as it was.
    if (result && !os::replace_file(signed_path.c_str(), output_path))
        result = failure_f("could not replace %s with its signed program", output_path);
    if (!result) os::delete_file(signed_path.c_str());  // absent when the tool made nothing
    return result;
}
