#include "signing/signature_check.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files/folder_tree.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/program_signature.h"
#include "platform/platform.h"
#include "signing/signing_tool.h"

namespace {

int fail(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", text.c_str());
    return 1;
}

bool holds(const SigningToolRun& run, const char* text) {
    for (const std::string& line : run.lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Whether the tool found the file's digest other than the signed one: only its own digest line
// says so (a signer's name may hold any word).
bool digest_mismatch(const SigningToolRun& run) {
    for (const std::string& line : run.lines)
        if (line.rfind("Calculated message digest", 0) == 0 &&
            line.find("MISMATCH") != std::string::npos)
            return true;
    return false;
}

int changed_after_signing(const std::string& patch, const std::string& signer) {
    return fail("the bytes of " + patch + " no longer match its signature (by " + signer +
                "): it was changed after it was signed");
}

// What the tool gives as the reason a verification failed: its "Error: ..." line (the chain's
// problem, as OpenSSL names it), else its last line.
std::string reason(const SigningToolRun& run) {
    // The tool's bare "Failed" after its advice to name trusted certificates.
    if (holds(run, "-CAfile\" option"))
        return "this machine has no trusted certificates where the signing tool looks";
    for (const std::string& line : run.lines) {
        const size_t at = line.find("Error: ");
        if (at != std::string::npos) return line.substr(at + 7);
    }
    return run.lines.empty() ? "no reason given" : run.lines.back();
}

bool write_text(const std::string& path, const std::string& text) {
    std::FILE* file = os::open_buffered(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

std::string signature_problem(const ProgramSignature& signature, const PatchManifest& manifest) {
    using Kind = ProgramSignature::Kind;
    const std::string& made_for = manifest.signer;
    if (signature.kind == Kind::not_signed && !made_for.empty())
        return "the signature by " + made_for + " was removed";
    if (signature.kind == Kind::unreadable) return signature.problem;
    if (signature.kind != Kind::signed_program) return "";
    if (!made_for.empty() && signature.signer != made_for)
        return "the signature by " + made_for + " was replaced with one by " + signature.signer;
    if (signature.bytes_after_table != 0)
        return std::to_string(signature.bytes_after_table) +
               " bytes follow its signature, which covers none of them: they were added after "
               "it was signed";
    return "";
}

int check_patch_signature(const std::string& patch) {
    ProgramSignature signature;
    if (!read_program_signature(patch.c_str(), signature)) return fail("could not read " + patch);
    if (signature.kind == ProgramSignature::Kind::not_windows_program) return 0;
    PatchManifest manifest;
    std::string problem;
    load_manifest(patch.c_str(), manifest, problem);  // a damaged one is the run's to report
    problem = signature_problem(signature, manifest);
    // What needs no verifying fails at once; a table this reader cannot make out goes on to the
    // tool, whose reason says more, unless the manifest says whose signature should be there.
    if (!problem.empty() &&
        (signature.kind != ProgramSignature::Kind::unreadable || !manifest.signer.empty()))
        return fail(patch + ": " + problem);
    if (signature.kind == ProgramSignature::Kind::not_signed) {
        std::printf("check: %s is not signed\n", patch.c_str());
        return 0;
    }
    const std::string signer = signature.kind == ProgramSignature::Kind::signed_program
                                   ? signature.signer
                                   : "a signer whose certificate cannot be read";
    std::string tool;
    const std::string purpose = "cannot verify the signature of " + patch;
    if (!find_signing_tool(purpose.c_str(), tool)) return 1;
    std::printf("check: verifying the signature of %s\n", patch.c_str());
    std::fflush(stdout);

    // First against the certificates this machine trusts: the signing tool's own store, or the
    // file the setting names.
    std::vector<os::CommandArgument> verify = {os::text_argument("verify"),
                                               os::text_argument("-in"), os::file_argument(patch)};
    const char* store = std::getenv(TRUSTED_CERTIFICATES_SETTING);
    if (store != nullptr && *store != '\0') {
        // A store named but not there would pass every chain off as untrusted, unseen.
        std::FILE* file = os::open_buffered(store, "rb");
        if (file == nullptr)
            return fail(std::string(TRUSTED_CERTIFICATES_SETTING) + " names " + store +
                        ", which cannot be read");
        std::fclose(file);
        verify.push_back(os::text_argument("-CAfile"));
        verify.push_back(os::file_argument(store));
    }
    SigningToolRun trusted;
    if (!run_signing_tool(tool, verify, trusted)) return 1;
    if (trusted.status < 0) return fail("could not start " + tool);
    if (trusted.status == 0) {
        std::printf(
            "check: signed by %s; the signature verifies, and its certificate chain is "
            "trusted on this machine\n",
            signer.c_str());
        return 0;
    }
    // The bytes no longer match what was signed: nothing else is worth asking.
    if (digest_mismatch(trusted)) return changed_after_signing(patch, signer);

    // Then against the certificates the signature carries, taken as trusted: what still fails then
    // is the signature itself, what passes lacks only the machine's trust (a test certificate, a
    // root this machine does not know).
    ScratchFolder scratch;
    if (!scratch.create("kwv-verify")) return fail("could not make a scratch folder");
    const std::string carried = scratch.path() + "\\carried-certificates.pem";
    std::string pem;
    for (const std::vector<unsigned char>& certificate : signature.certificates)
        pem += certificate_pem(certificate);
    if (!write_text(carried, pem)) return fail("could not write " + carried);
    SigningToolRun self;
    if (!run_signing_tool(
            tool,
            {os::text_argument("verify"), os::text_argument("-in"), os::file_argument(patch),
             os::text_argument("-CAfile"), os::file_argument(carried)},
            self))
        return 1;
    // Without a trust store the first verification stops before it compares the digest: this one
    // does.
    if (digest_mismatch(self)) return changed_after_signing(patch, signer);
    if (self.status == 0) {
        std::printf(
            "check: signed by %s; the signature verifies, but its certificate chain is "
            "not trusted on this machine (%s)\n",
            signer.c_str(), reason(trusted).c_str());
        return 0;
    }
    return fail("the signature of " + patch + " (by " + signer +
                ") does not verify: " + reason(self));
}
