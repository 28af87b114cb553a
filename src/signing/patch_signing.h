// Signing a patch program with Authenticode, so that Windows names its publisher when it asks to
// run as administrator. The key's password is read from a file only, and goes to the signing tool
// as that file's name: it never appears on a command line or in any output.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

struct SigningKey {
    std::string certificate;    // PEM or DER certificate (with its chain), or a PKCS #12 file
    std::string key;            // the private key
    std::string password_file;  // the key's password, its first line; empty for a key without one

    bool wanted() const { return !certificate.empty() || !key.empty() || !password_file.empty(); }
};

// What signing needs before any work is done: `program_path` a Windows program (PE image), the
// certificate, key and password files readable, the signing tool found. The tool's path; fails
// naming what is missing otherwise (`output_path` names the file that will not be written).
Expected<std::string> signing_can_start(const SigningKey& key, const char* program_path,
                                        const char* output_path);

// The subject of the certificate `key` signs with, as read_program_signature names a signer: learnt
// by signing `program` (a PE image) as a stand-in in a temporary file beside `output_path`, so that
// the manifest can name the signer before the patch itself is signed. The signer; fails with the
// reason naming `output_path` (a tool's failure as sign_patch_program gives it) otherwise. No
// temporary file is left.
Expected<std::string> learn_signer(const SigningKey& key, const std::string& tool,
                                   const std::vector<unsigned char>& program,
                                   const char* output_path);

// Signs `unsigned_path` into a temporary file beside `output_path`, which then replaces
// `output_path`. Fails when the tool fails (a wrong password, a key that does not match the
// certificate; the message then ends with the tool's own words, a line each, indented) or the
// signed file cannot take `output_path`'s place: `output_path` is then left as it was, and no
// temporary file behind.
Status sign_patch_program(const SigningKey& key, const std::string& tool, const char* unsigned_path,
                          const char* output_path);
