// The type of the builder's block compressor seam (pack_set_compressor), shared by its public
// header and the state that holds the compressor in force.
#pragma once

// compress2's signature: Z_OK with `dest_length` set to the bytes written, or a zlib error.
using PackCompressFunction = int (*)(unsigned char* dest, unsigned long* dest_length,
                                     const unsigned char* source, unsigned long source_length,
                                     int level);
