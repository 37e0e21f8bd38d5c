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
// memory runs out.
unsigned char* bps_diff(const unsigned char* source, size_t source_size, const unsigned char* target,
                        size_t target_size, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
