#include "signing/patch_signing.h"

#include <cstdio>
#include <vector>

#include "archive/pack_output.h"
#include "patchfile/program_signature.h"
#include "platform/platform.h"
#include "signing/signing_tool.h"

namespace {

bool readable(const std::string& path, const char* what) {
    std::FILE* file = os::open_buffered(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
        return true;
    }
    std::fprintf(stderr, "ERROR: could not read the %s %s\n", what, path.c_str());
    return false;
}

// A file name beside `beside_path` that is free: the signing tool writes only a file that does not
// exist yet, so the name is claimed and let go again. Empty when none can be had.
std::string free_name_beside(const char* beside_path) {
    std::string path = claim_temporary_file(beside_path);
    if (!path.empty() && !os::delete_file(path.c_str())) path.clear();
    return path;
}

}  // namespace

bool signing_can_start(const SigningKey& key, const char* program_path, const char* output_path,
                       std::string& tool) {
    ProgramSignature program;
    if (!read_program_signature(program_path, program)) {
        std::fprintf(stderr, "ERROR: could not read %s\n", program_path);
        return false;
    }
    if (program.kind == ProgramSignature::Kind::not_windows_program) {
        std::fprintf(stderr,
                     "ERROR: cannot sign %s: the patch program %s is no Windows program (PE "
                     "image), and only a Windows program carries a signature; nothing written\n",
                     output_path, program_path);
        return false;
    }
    if (!readable(key.certificate, "signing certificate") || !readable(key.key, "signing key") ||
        (!key.password_file.empty() && !readable(key.password_file, "password file")))
        return false;
    const std::string purpose = std::string("cannot sign ") + output_path;
    return find_signing_tool(purpose.c_str(), tool);
}

namespace {

// Signs `unsigned_path` into `signed_path` (a name that is free). 0 on success; 1, with the tool's
// own words on standard error under a line that names `output_path`, otherwise.
int sign_into(const SigningKey& key, const std::string& tool, const char* unsigned_path,
              const std::string& signed_path, const char* output_path) {
    std::vector<os::CommandArgument> arguments = {
        os::text_argument("sign"),          os::text_argument("-certs"),
        os::file_argument(key.certificate), os::text_argument("-key"),
        os::file_argument(key.key),         os::text_argument("-h"),
        os::text_argument("sha256"),        os::text_argument("-in"),
        os::file_argument(unsigned_path),   os::text_argument("-out"),
        os::file_argument(signed_path)};
    if (!key.password_file.empty()) {
        arguments.push_back(os::text_argument("-readpass"));
        arguments.push_back(os::file_argument(key.password_file));
    }
    SigningToolRun run;
    if (!run_signing_tool(tool, arguments, run)) return 1;
    if (run.status < 0) {
        std::fprintf(stderr, "ERROR: could not start %s to sign %s; %s left as it was\n",
                     tool.c_str(), output_path, output_path);
        return 1;
    }
    if (run.status != 0) {
        std::fprintf(stderr, "ERROR: %s could not sign %s (status %d); %s left as it was:\n",
                     SIGNING_TOOL_NAME, output_path, run.status, output_path);
        print_tool_lines(run);
        return 1;
    }
    return 0;
}

}  // namespace

int learn_signer(const SigningKey& key, const std::string& tool,
                 const std::vector<unsigned char>& program, const char* output_path,
                 std::string& signer) {
    const TemporaryFile stand_in(claim_temporary_file(output_path));
    const TemporaryFile signed_stand_in(free_name_beside(output_path));
    if (stand_in.path.empty() || signed_stand_in.path.empty()) {
        std::fprintf(stderr, "ERROR: could not create a temporary file beside %s\n", output_path);
        return 1;
    }
    std::FILE* file = os::open_buffered(stand_in.path.c_str(), "wb");
    const bool written =
        file != nullptr && std::fwrite(program.data(), 1, program.size(), file) == program.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "ERROR: could not write a temporary file beside %s\n", output_path);
        return 1;
    }
    if (sign_into(key, tool, stand_in.path.c_str(), signed_stand_in.path, output_path) != 0)
        return 1;
    ProgramSignature signature;
    if (!read_program_signature(signed_stand_in.path.c_str(), signature) ||
        signature.kind != ProgramSignature::Kind::signed_program) {
        std::fprintf(stderr, "ERROR: could not read the signer %s puts on %s; %s left as it was\n",
                     SIGNING_TOOL_NAME, output_path, output_path);
        return 1;
    }
    signer = signature.signer;
    return 0;
}

int sign_patch_program(const SigningKey& key, const std::string& tool, const char* unsigned_path,
                       const char* output_path) {
    const std::string signed_path = free_name_beside(output_path);
    if (signed_path.empty()) {
        std::fprintf(stderr, "ERROR: could not create a temporary file beside %s\n", output_path);
        return 1;
    }
    int result = sign_into(key, tool, unsigned_path, signed_path, output_path);
    if (result == 0 && !os::replace_file(signed_path.c_str(), output_path)) {
        std::fprintf(stderr, "ERROR: could not replace %s with its signed program\n", output_path);
        result = 1;
    }
    if (result != 0) os::delete_file(signed_path.c_str());  // absent when the tool made nothing
    return result;
}
