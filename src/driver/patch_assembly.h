// Assembling a patch program: the program image padded with zero bytes to PAYLOAD_OFFSET, followed
// by the payload archive.
//
//   mkpatch PROGRAM PAYLOAD OUTPUT
//
// PAYLOAD is a folder (packed as the patch run packs, plain input, default level and block size)
// or an archive already packed. The result is checked by mounting its payload at PAYLOAD_OFFSET.
#pragma once

// 0 when OUTPUT was written and checked; it takes PROGRAM's permission bits, so it runs as it
// stands. 1, with a message on standard error naming what failed, when OUTPUT's file name is not
// the patch program's own (the only name under which it finds its payload), the program image is
// larger than PAYLOAD_OFFSET, an input cannot be read, the payload is no archive or folder, or
// OUTPUT cannot be written; OUTPUT is then left as it was.
int mkpatch_run(int argc, char** argv);
