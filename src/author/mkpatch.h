// mkpatch, the patch author's tool:
//
//   mkpatch PROGRAM PAYLOAD OUTPUT
//       OUTPUT from the patch program PROGRAM and a payload folder or archive.
//   mkpatch [--dry-run] [--check] [--keep-removed] [--program PROGRAM] [--label TEXT]
//           --from OLD_GAME --to NEW_GAME OUTPUT
//       the payload made from two installed versions of the game, and a manifest of the release
//       it is made for, labelled TEXT ("OLD to NEW" by the folders' names unless given); --dry-run
//       prints the plan and writes nothing; --check proves OUTPUT once it is written;
//       --keep-removed builds a patch that leaves in place what the new version removed. PROGRAM
//       defaults to the patch program beside mkpatch ("patcher", with mkpatch's own extension).
//   mkpatch --check [--keep-removed] OLD_GAME NEW_GAME PATCH
//       verifies PATCH's signature, if it has one, runs PATCH on a scratch copy of OLD_GAME and
//       compares the result with NEW_GAME (--keep-removed, or PATCH's manifest: what NEW_GAME
//       removed is expected to stay).
//
// The two forms that write OUTPUT sign it (Authenticode, with osslsigncode) when given
// --sign-cert CERTIFICATE --sign-key KEY, and --sign-pass-file PASSWORD_FILE for a key with a
// password: read from that file only, never from the command line.
#pragma once

// The exit status: 0 on success; 1 on a usage error, on a failure (named on standard error), when
// the two games differ in ways the patch run cannot express (each listed, nothing written), and
// when a check finds a difference. (Whether standard output took everything is the program's to
// check, at its end.)
int mkpatch_run(int argc, char** argv);
