// SPDX-License-Identifier: Zlib
// crc32.h -- the CRC-32 that BPS and UPS patches carry (the one zip, PNG and
// zlib use: reflected polynomial 0xEDB88320, register started at all ones and
// complemented at the end).
//
// C99 and C++, C linkage.

#ifndef CARTKIT_CRC32_H
#define CARTKIT_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The CRC-32 of the size bytes at data, continuing crc, the CRC-32 of the
// bytes before them (0 for none): cartkit_crc32(cartkit_crc32(0, a, n), b, m)
// is the CRC-32 of a followed by b. data may be null when size is 0.
uint32_t cartkit_crc32(uint32_t crc, const unsigned char* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
