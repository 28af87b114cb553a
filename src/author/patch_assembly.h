// Assembling a patch program: the program image padded with zero bytes to PAYLOAD_OFFSET, followed
// by the payload archive and its manifest (patch_layout.h).
#pragma once

#include "base/status.h"
#include "patchfile/patch_manifest.h"
#include "signing/patch_signing.h"

// Writes OUTPUT from PROGRAM and PAYLOAD: a folder, packed as the patch run packs (plain input,
// default level and block size, and an entry for each empty folder, which the run makes), or an
// archive already packed, which must mount and is carried byte for byte. On success OUTPUT takes
// PROGRAM's permission bits, so it runs as it stands, and one line on standard output gives the
// program's size, the payload's and its number of entries, and the manifest's size (and a second
// its signer, when signed). A signature PROGRAM carries is left out (said in one line on standard
// output, with its signer): it could not match the patch.
//
// A `manifest` (of the release the patch is for) follows the payload. With a `signing` key
// (SigningKey::wanted) the manifest names the signer (a patch without one gets a manifest that
// names only its signer), and OUTPUT is signed before it replaces a file of its name. Without
// either the payload ends the file (no manifest).
//
// A failure names what failed: OUTPUT's file name is not the patch program's own
// (check_output_name); an input cannot be read, or a payload folder packed; the program image is
// larger than PAYLOAD_OFFSET or reaches into the place where a patch made before ended its manifest
// (PATCH_PROGRAM_SIZE_LIMIT); the manifest holds more than MANIFEST_BODY_LIMIT bytes, or its signer
// is too long for it; the payload is no archive, has bytes after its archive, holds a name the
// patch run could not carry (each named, one line each), or would carry OUTPUT, with its manifest
// and a signature, to 2 GiB (the patch program's positions are signed 32-bit; the figures given);
// OUTPUT cannot be written.
// OUTPUT is then left as it was; only one that cannot be made runnable has been written. A signing
// that cannot start (a PROGRAM that is no Windows program, an unreadable key file, a missing
// signing tool: known before anything is written) or that fails is a failure too, with the
// signing tool's lines in its message.
Status assemble_patch_program(const char* program_path, const char* payload_path,
                              const char* output_path, const PatchManifest* manifest = nullptr,
                              const SigningKey& signing = SigningKey{});

// Success when `output_path`'s file name is the patch program's own (ASCII letters in any case),
// the only name under which it finds its payload; otherwise a failure that says so.
Status check_output_name(const char* output_path);
