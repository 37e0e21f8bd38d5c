// SPDX-License-Identifier: Zlib
// ipsformat.h -- the bytes of the IPS format that its reader, its checks
// and its creator share (ips.c, ips_memory.c, ips_diff.c). Not installed.

#ifndef CARTKIT_IPSFORMAT_H
#define CARTKIT_IPSFORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "patchface.h"

#ifdef __cplusplus
extern "C" {
#endif

// The end marker, three bytes.
#define IPS_EOF ((const unsigned char*)"EOF")

// The offset whose three bytes spell the end marker.
#define IPS_EOF_OFFSET ((uint32_t)0x454F46)

// Record offsets are three bytes wide.
#define IPS_MAX_OFFSET ((uint32_t)0xFFFFFF)

// Reads the bytes after an end marker, as they come, as the rest of a
// record at 0x454F46 (whose offset the end marker was) and the records
// after it: whole records that end in "EOF", with nothing or a truncation
// field after that, are what a creator that wrote a record at that offset
// leaves.
typedef struct IpsAfter {
    unsigned char head[8];   // the record head being read
    unsigned have;           // bytes of it read
    uint64_t skip;      // data bytes of the record still to pass
    int ended;               // read its own "EOF"
    int broken;              // not records: a run of count 0
    uint64_t past;      // bytes after that "EOF"
} IpsAfter;

PATCH_HIDDEN void ips_after_begin(IpsAfter* a);
// Reads the next n bytes at p.
PATCH_HIDDEN void ips_after_add(IpsAfter* a, const unsigned char* p, size_t n);
// 1 when the bytes read are such records, else 0.
PATCH_HIDDEN int ips_after_records(const IpsAfter* a);

#ifdef __cplusplus
}
#endif

#endif
