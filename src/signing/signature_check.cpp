#include "signing/signature_check.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files/folder_tree.h"
#include "patchfile/patch_layout.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/program_signature.h"
#include "platform/platform.h"
#include "signing/signing_tool.h"

namespace {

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

Status changed_after_signing(const std::string& patch, const std::string& signer) {
    return Status::failure("the bytes of " + patch + " no longer match its signature (by " +
                           signer + "): it was changed after it was signed");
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

Status check_patch_signature(const std::string& patch) {
    const Expected<ProgramSignature> read = read_program_signature(patch.c_str());
    if (!read) return read.status();
    const ProgramSignature& signature = *read;
    if (signature.kind == ProgramSignature::Kind::not_windows_program) return Status();
    // A damaged manifest is the run's to report.
    const LoadedManifest loaded = load_manifest(patch.c_str());
    const PatchManifest manifest = loaded && *loaded ? **loaded : PatchManifest{};
    const std::string problem = signature_problem(signature, manifest);
    // What needs no verifying fails at once; a table this reader cannot make out goes on to the
    // tool, whose reason says more, unless the manifest says whose signature should be there.
    if (!problem.empty() &&
        (signature.kind != ProgramSignature::Kind::unreadable || !manifest.signer.empty()))
        return Status::failure(patch + ": " + problem);
    if (signature.kind == ProgramSignature::Kind::not_signed) {
        std::printf("check: %s is not signed\n", patch.c_str());
        return Status();
    }
    const std::string signer = signature.kind == ProgramSignature::Kind::signed_program
                                   ? signature.signer
                                   : "a signer whose certificate cannot be read";
    const std::string purpose = "cannot verify the signature of " + patch;
    const Expected<std::string> found = find_signing_tool(purpose.c_str());
    if (!found) return found.status();
    const std::string& tool = *found;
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
            return Status::failure(std::string(TRUSTED_CERTIFICATES_SETTING) + " names " + store +
                                   ", which cannot be read");
        std::fclose(file);
        verify.push_back(os::text_argument("-CAfile"));
        verify.push_back(os::file_argument(store));
    }
    const Expected<SigningToolRun> trusted_run = run_signing_tool(tool, verify);
    if (!trusted_run) return trusted_run.status();
    const SigningToolRun& trusted = *trusted_run;
    if (trusted.status < 0) return Status::failure("could not start " + tool);
    if (trusted.status == 0) {
        std::printf(
            "check: signed by %s; the signature verifies, and its certificate chain is "
            "trusted on this machine\n",
            signer.c_str());
        return Status();
    }
    // The bytes no longer match what was signed: nothing else is worth asking.
    if (digest_mismatch(trusted)) return changed_after_signing(patch, signer);

    // Then against the certificates the signature carries, taken as trusted: what still fails then
    // is the signature itself, what passes lacks only the machine's trust (a test certificate, a
    // root this machine does not know).
    ScratchFolder scratch;
    if (Status made = scratch.create("kwv-verify"); !made) return made;
    const std::string carried = scratch.path() + "\\carried-certificates.pem";
    std::string pem;
    for (const std::vector<unsigned char>& certificate : signature.certificates)
        pem += certificate_pem(certificate);
    if (!write_text(carried, pem)) return Status::failure("could not write " + carried);
    const Expected<SigningToolRun> self_run = run_signing_tool(
        tool, {os::text_argument("verify"), os::text_argument("-in"), os::file_argument(patch),
               os::text_argument("-CAfile"), os::file_argument(carried)});
    if (!self_run) return self_run.status();
    const SigningToolRun& self = *self_run;
    // Without a trust store the first verification stops before it compares the digest: this one
    // does.
    if (digest_mismatch(self)) return changed_after_signing(patch, signer);
    if (self.status == 0) {
        std::printf(
            "check: signed by %s; the signature verifies, but its certificate chain is "
            "not trusted on this machine (%s)\n",
            signer.c_str(), reason(trusted).c_str());
        return Status();
    }
    return Status::failure("the signature of " + patch + " (by " + signer +
                           ") does not verify: " + reason(self));
}
