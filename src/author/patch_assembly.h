// Assembling a patch program: the program image padded with zero bytes to PAYLOAD_OFFSET, followed
// by the payload archive.
#pragma once

#include "patchfile/patch_manifest.h"
#include "signing/patch_signing.h"

// Writes OUTPUT from PROGRAM and PAYLOAD (a folder, packed as the patch run packs: plain input,
// default level and block size, and an entry for each empty folder, which the run makes; or an
// archive already packed), and checks it by mounting its
// payload at PAYLOAD_OFFSET. 0 when OUTPUT was written; it takes PROGRAM's permission bits, so it
// runs as it stands. 1, with a message on standard error naming what failed, when OUTPUT's file
// name is not the patch program's own (the only name under which it finds its payload), the
// program image is larger than PAYLOAD_OFFSET, an input cannot be read, the payload is no archive
// or folder, the payload would carry OUTPUT to 2 GiB (the patch program's positions are signed
// 32-bit; the message gives the figures), or OUTPUT cannot be written; OUTPUT is then left as it
// was. A signature PROGRAM carries is left out (said in one line, with its signer): it could not
// match the patch. A `manifest` (of the release the patch is for) goes into the padding as its
// trailer, ending at the payload offset; 1, with the figures, when it does not fit beside the
// program image. With a `signing` key (SigningKey::wanted) the manifest names the signer (a patch
// without one gets a manifest that names only its signer), and OUTPUT is signed before it replaces
// a file of its name: a PROGRAM that is no Windows program, an unreadable key file or a missing
// signing tool is refused before anything is written, and a signing that fails leaves OUTPUT as it
// was. Without either the padding keeps its last MANIFEST_FOOTER_SIZE bytes zero (no manifest): a
// program image that reaches into them is refused.
int assemble_patch_program(const char* program_path, const char* payload_path,
                           const char* output_path, const PatchManifest* manifest = nullptr,
                           const SigningKey& signing = SigningKey{});

// False, with the message printed, when `output_path`'s file name is not the patch program's own.
bool output_name_is_accepted(const char* output_path);
