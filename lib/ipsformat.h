// ipsformat.h -- the bytes of the IPS format that its reader, its checks
// and its creator share (ips.c, ips_mem.c, ips_diff.c). Not installed.

#ifndef CARTKIT_IPSFORMAT_H
#define CARTKIT_IPSFORMAT_H

#include <stdint.h>

// The end marker, three bytes.
#define IPS_EOF ((const unsigned char*)"EOF")

// The offset whose three bytes spell the end marker.
#define IPS_EOF_OFFSET ((uint32_t)0x454F46)

// Record offsets are three bytes wide.
#define IPS_MAX_OFFSET ((uint32_t)0xFFFFFF)

#endif
