// SPDX-License-Identifier: Zlib
// ups.h -- making UPS patches: the output told by the bytes that differ from
// the input, XORed, in hunks, with the CRC-32s of both files and of the
// patch (patch.h reads and lays them).
//
// C99 and C++, C linkage.

#ifndef CARTKIT_UPS_H
#define CARTKIT_UPS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes the UPS patch that turns the input_size bytes at input into the
// output_size bytes at output, and, laid backwards, the output back into the
// input: over the larger size, the shorter file read as zeros past its end,
// each stretch of bytes that differ is one hunk (an unchanged byte ends a
// hunk, so no patch of the format is smaller). Returns the patch in memory
// from malloc (the caller frees it) with its length in *size, or null when
// memory runs out. Either size may be 0 (its pointer then may be null).
unsigned char* ups_diff(const unsigned char* input, size_t input_size, const unsigned char* output,
                        size_t output_size, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
