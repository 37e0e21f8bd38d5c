// SPDX-License-Identifier: Zlib
// romhash_sha1.cpp -- SHA-1 (FIPS 180-4): eighty steps on each 64-byte
// block, its words big-endian; the SHA extensions' compression where the CPU
// has them (romhash_shani.cpp).

#include "romhash.h"
#include "romhash_parts.h"

void romhash_sha1_blocks(uint32_t* state, const unsigned char* blocks, size_t n)
{
    for (; n > 0; n--, blocks += 64) {
        // The schedule, sixteen words at a time in a ring.
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = romhash_load_be(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 80; i++) {
            uint32_t word;
            if (i < 16) {
                word = w[i];
            } else {
                word = romhash_rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
                w[i & 15] = word;
            }
            uint32_t f, k;
            if (i < 20) {
                f = d ^ (b & (c ^ d));
                k = 0x5a827999u;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1u;
            } else if (i < 60) {
                f = (b & c) | (d & (b | c));
                k = 0x8f1bbcdcu;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6u;
            }
            const uint32_t t = romhash_rotl(a, 5) + f + e + k + word;
            e = d;
            d = c;
            c = romhash_rotl(b, 30);
            b = a;
            a = t;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

// The compression this run uses.
static RomHashBlocks sha1_compress()
{
#ifdef ROMHASH_SHANI
    if (romhash_accelerated())
        return romhash_shani_sha1;
#endif
    return romhash_sha1_blocks;
}

void romhash_sha1_begin(RomHashSha1* h)
{
    h->state[0] = 0x67452301u;
    h->state[1] = 0xefcdab89u;
    h->state[2] = 0x98badcfeu;
    h->state[3] = 0x10325476u;
    h->state[4] = 0xc3d2e1f0u;
    h->count = 0;
}

void romhash_sha1_add(RomHashSha1* h, const unsigned char* data, size_t size)
{
    romhash_feed(h->state, &h->count, h->block, data, size, sha1_compress());
}

void romhash_sha1_end(RomHashSha1* h, unsigned char digest[20])
{
    romhash_finish(h->state, h->count, h->block, true, sha1_compress());
    for (int i = 0; i < 5; i++)
        romhash_store_be(digest + 4 * i, h->state[i]);
}
