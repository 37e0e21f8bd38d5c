// SPDX-License-Identifier: Zlib
// crc32.c -- CRC-32, eight bytes a step (slicing by eight), so that a
// 64 MiB image takes tens of milliseconds.

#include <cartkit/crc32.h>

#include <stdbool.h>

// The tables, made on the first call (the library is single-threaded).
static uint32_t crc_tables[8][256];
static bool crc_tables_made;

static void crc_make_tables(void)
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t v = n;
        for (int k = 0; k < 8; ++k)
            v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1u)));
        crc_tables[0][n] = v;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k)
            crc_tables[k][n] = (crc_tables[k - 1][n] >> 8) ^ crc_tables[0][crc_tables[k - 1][n] & 0xFF];
    crc_tables_made = true;
}

uint32_t cartkit_crc32(uint32_t crc, const unsigned char* data, size_t size)
{
    if (!crc_tables_made)
        crc_make_tables();
    const uint32_t(*t)[256] = (const uint32_t(*)[256])crc_tables;
    uint32_t v = ~crc;
    for (; size >= 8; size -= 8, data += 8) {
        // The bytes are taken one by one, least significant first, so that
        // the result does not depend on the machine's byte order.
        const uint32_t lo = v ^ ((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                                 (uint32_t)data[3] << 24);
        v = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; size > 0; --size, ++data)
        v = (v >> 8) ^ t[0][(v ^ *data) & 0xFF];
    return ~v;
}
