// SPDX-License-Identifier: Zlib
// bps.h -- BPS patches: a whole target made from a whole source by actions
// that read the source, read the patch, or copy from the source or from the
// target already written, with the CRC-32s of both files and of the patch.
//
// C99 and C++, C linkage.

#ifndef CARTKIT_BPS_H
#define CARTKIT_BPS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes a BPS patch that turns the source_size bytes at source into the
// target_size bytes at target, with no metadata. Returns the patch in memory
// from malloc (the caller frees it) with its length in *size, or null when
// memory runs out. Either size may be 0 (its pointer then may be null).
//
// The actions are chosen by their cost in patch bytes, the copies' offsets
// counted: the patch is small, not provably the smallest. Beside the images
// it needs at most 48 MiB of tables and the patch itself (and 2 MiB more for
// each further step made at the same time, below); the same images give the
// same patch on every machine.
unsigned char* bps_diff(const unsigned char* source, size_t source_size, const unsigned char* target,
                        size_t target_size, size_t* size);

// bps_diff with the metadata_size bytes at metadata (any bytes; by
// convention UTF-8 XML) as the patch's metadata. metadata may be null when
// metadata_size is 0, which makes the patch bps_diff makes.
unsigned char* bps_diff_with(const unsigned char* source, size_t source_size, const unsigned char* target,
                             size_t target_size, const unsigned char* metadata, size_t metadata_size,
                             size_t* size);

// The same patch made in steps, for a caller that shows how far it is or
// shares the work among threads:
//
//   BpsMaking* mk = bps_making_begin(source, ..., metadata, metadata_size);
//   for (size_t k = 0; k < bps_making_steps(mk); ++k)
//       bps_making_step(mk, k);
//   patch = bps_making_end(mk, &size);
//
// The steps below bps_making_index_steps(mk) index the images; the others
// each make a part of the target's actions. Each step is made once, and
// every index step is done before any other begins; the steps of each kind
// may be made in any order, and at the same time from several threads (the
// library itself starts none). Whatever the order, the patch is
// bps_diff_with's, byte for byte.
typedef struct BpsMaking BpsMaking;

// Begins a patch from source to target with metadata (see bps_diff_with),
// the images and metadata read until bps_making_end. Null when memory runs
// out.
BpsMaking* bps_making_begin(const unsigned char* source, size_t source_size, const unsigned char* target,
                            size_t target_size, const unsigned char* metadata, size_t metadata_size);

// The number of steps, and of index steps among them (the first ones).
size_t bps_making_steps(const BpsMaking* mk);
size_t bps_making_index_steps(const BpsMaking* mk);

// Makes step k. Returns 1, or 0 when memory runs out (or k is no step).
int bps_making_step(BpsMaking* mk, size_t k);

// Ends the making, freeing mk (which may be null): returns the patch from
// malloc with its length in *size, or null (*size 0) when memory ran out or
// a step was not made.
unsigned char* bps_making_end(BpsMaking* mk, size_t* size);

// 1 when the patch (size bytes) is a sound BPS patch that turns the
// source_size bytes at source, whose CRC-32 is source_crc32 (cartkit_crc32
// of the source), into the target_size bytes at target, whose CRC-32 is
// target_crc32, and says both CRC-32s rightly, else 0. Each action
// is compared with the target where it writes, no copy of the target being
// laid: a check of a patch just made, before it is written. Allocates
// nothing.
int bps_patch_gives(const unsigned char* patch, size_t size, const unsigned char* source, size_t source_size,
                    uint32_t source_crc32, const unsigned char* target, size_t target_size,
                    uint32_t target_crc32);

#ifdef __cplusplus
}
#endif

#endif
