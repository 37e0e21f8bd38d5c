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

// The same patch made in steps, for a caller that shows how far it is:
//
//   UpsMaking* mk = ups_making_begin(input, input_size, output, output_size);
//   while (ups_making_step(mk) == 1)
//       show(ups_making_done(mk), ups_making_total(mk));
//   patch = ups_making_end(mk, &size);
//
// The files are read until ups_making_end. ups_making_begin returns null
// when memory runs out; ups_making_step returns 1 while steps are left, 0
// once the patch is made, -1 when memory runs out. ups_making_end frees mk
// (which may be null) and returns the patch from malloc with its length in
// *size, or null (*size 0) when it is not made.
typedef struct UpsMaking UpsMaking;
UpsMaking* ups_making_begin(const unsigned char* input, size_t input_size, const unsigned char* output,
                            size_t output_size);
int ups_making_step(UpsMaking* mk);
// The units of work done, of the total, for a caller that shows how far.
uint64_t ups_making_done(const UpsMaking* mk);
uint64_t ups_making_total(const UpsMaking* mk);
unsigned char* ups_making_end(UpsMaking* mk, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
