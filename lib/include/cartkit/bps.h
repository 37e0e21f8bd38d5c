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
// it needs at most 48 MiB of tables and the patch itself; the same images
// give the same patch on every machine.
unsigned char* bps_diff(const unsigned char* source, size_t source_size, const unsigned char* target,
                        size_t target_size, size_t* size);

// bps_diff with the metadata_size bytes at metadata (any bytes; by
// convention UTF-8 XML) as the patch's metadata. metadata may be null when
// metadata_size is 0, which makes the patch bps_diff makes.
unsigned char* bps_diff_with(const unsigned char* source, size_t source_size, const unsigned char* target,
                             size_t target_size, const unsigned char* metadata, size_t metadata_size,
                             size_t* size);

#ifdef __cplusplus
}
#endif

#endif
