// Proving a signed patch program's signature, as part of mkpatch --check.
#pragma once

#include <string>

#include "base/status.h"
#include "patchfile/patch_manifest.h"
#include "patchfile/program_signature.h"

// The environment setting that names a file of the certificates the first verification trusts, in
// place of the signing tool's own store (an empty file: a machine that trusts none).
inline constexpr const char* TRUSTED_CERTIFICATES_SETTING = "MKPATCH_TRUSTED_CERTIFICATES";

// What is wrong with `signature`, read without cryptography, given the signer `manifest` names:
// a signature the manifest names but the program no longer carries ("the signature by X was
// removed"), one by another signer, bytes after the signature, a certificate table that cannot be
// read. Empty when nothing is.
std::string signature_problem(const ProgramSignature& signature, const PatchManifest& manifest);

// Verifies the Authenticode signature of `patch` with the signing tool and prints who signed it
// ("check: signed by CN=...") and whether its certificate chain is trusted on this machine (by the
// tool's trusted certificates, or those TRUSTED_CERTIFICATES_SETTING names; a test certificate is
// not, which is no failure). Prints that a Windows program is not signed; says nothing of a
// program that is no Windows program. Success when the signature verifies or there is none and
// the manifest names no signer; fails, saying why, when the file's bytes no longer match the
// signature (told apart with or without a trust store), with a signature_problem, when the
// signature does not verify for another reason (the tool's reason given), when it cannot be read,
// and when the tool is missing.
Status check_patch_signature(const std::string& patch);
