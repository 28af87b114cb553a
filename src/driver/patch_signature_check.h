// Proving a signed patch program's signature, as part of mkpatch --check.
#pragma once

#include <string>

// Verifies the Authenticode signature of `patch` with the signing tool and prints who signed it
// ("check: signed by CN=...") and whether its certificate chain is trusted on this machine (by the
// tool's trusted certificates; a test certificate is not, which is no failure). Prints that a
// Windows program is not signed; says nothing of a program that is no Windows program. 0 when the
// signature verifies or there is none; 1, with the message on standard error, when the file's bytes
// no longer match the signature, when the signature does not verify for another reason (the tool's
// reason given), when it cannot be read, and when the tool is missing.
int check_patch_signature(const std::string& patch);
