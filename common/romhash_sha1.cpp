// SPDX-License-Identifier: Zlib
// romhash_sha1.cpp -- SHA-1 (FIPS 180-4): eighty steps on each 64-byte
// block, its words big-endian; the SHA extensions' compression where the CPU
// has them (romhash_shani.cpp).

#include "romhash.h"
#include "romhash_parts.h"

// One step: the new A into e, b rotated; the five names rotate from step to
// step in place of the values (the caller names them in turn).
#define SHA1_STEP(a, b, c, d, e, f, k, word)                                                         \
    do {                                                                                             \
        (e) += romhash_rotl((a), 5) + f((b), (c), (d)) + (k) + (word);                               \
        (b) = romhash_rotl((b), 30);                                                                 \
    } while (0)
#define SHA1_CHOOSE(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJORITY(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// The word of step i from 16 on, in a ring of sixteen: W[i - 3] ^ W[i - 8] ^
// W[i - 14] ^ W[i - 16], rotated by one.
#define SHA1_WORD(w, i)                                                                              \
    ((w)[(i) & 15] = romhash_rotl((w)[((i) + 13) & 15] ^ (w)[((i) + 8) & 15] ^ (w)[((i) + 2) & 15] ^ (w)[(i) & 15], 1))

// Five steps from i, the names rotated through a whole turn.
#define SHA1_FIVE(i, f, k, word)                                                                     \
    do {                                                                                             \
        SHA1_STEP(a, b, c, d, e, f, k, word((i)));                                                   \
        SHA1_STEP(e, a, b, c, d, f, k, word((i) + 1));                                               \
        SHA1_STEP(d, e, a, b, c, f, k, word((i) + 2));                                               \
        SHA1_STEP(c, d, e, a, b, f, k, word((i) + 3));                                               \
        SHA1_STEP(b, c, d, e, a, f, k, word((i) + 4));                                               \
    } while (0)

void romhash_sha1_blocks(uint32_t* state, const unsigned char* blocks, size_t n)
{
    for (; n > 0; n--, blocks += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = romhash_load_be(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#define SHA1_FIRST(i) w[i]
#define SHA1_LATER(i) SHA1_WORD(w, i)
        SHA1_FIVE(0, SHA1_CHOOSE, 0x5a827999u, SHA1_FIRST);
        SHA1_FIVE(5, SHA1_CHOOSE, 0x5a827999u, SHA1_FIRST);
        SHA1_FIVE(10, SHA1_CHOOSE, 0x5a827999u, SHA1_FIRST);
        // Step 15 is the last of the block's own words.
        SHA1_STEP(a, b, c, d, e, SHA1_CHOOSE, 0x5a827999u, w[15]);
        SHA1_STEP(e, a, b, c, d, SHA1_CHOOSE, 0x5a827999u, SHA1_WORD(w, 16));
        SHA1_STEP(d, e, a, b, c, SHA1_CHOOSE, 0x5a827999u, SHA1_WORD(w, 17));
        SHA1_STEP(c, d, e, a, b, SHA1_CHOOSE, 0x5a827999u, SHA1_WORD(w, 18));
        SHA1_STEP(b, c, d, e, a, SHA1_CHOOSE, 0x5a827999u, SHA1_WORD(w, 19));
        SHA1_FIVE(20, SHA1_PARITY, 0x6ed9eba1u, SHA1_LATER);
        SHA1_FIVE(25, SHA1_PARITY, 0x6ed9eba1u, SHA1_LATER);
        SHA1_FIVE(30, SHA1_PARITY, 0x6ed9eba1u, SHA1_LATER);
        SHA1_FIVE(35, SHA1_PARITY, 0x6ed9eba1u, SHA1_LATER);
        SHA1_FIVE(40, SHA1_MAJORITY, 0x8f1bbcdcu, SHA1_LATER);
        SHA1_FIVE(45, SHA1_MAJORITY, 0x8f1bbcdcu, SHA1_LATER);
        SHA1_FIVE(50, SHA1_MAJORITY, 0x8f1bbcdcu, SHA1_LATER);
        SHA1_FIVE(55, SHA1_MAJORITY, 0x8f1bbcdcu, SHA1_LATER);
        SHA1_FIVE(60, SHA1_PARITY, 0xca62c1d6u, SHA1_LATER);
        SHA1_FIVE(65, SHA1_PARITY, 0xca62c1d6u, SHA1_LATER);
        SHA1_FIVE(70, SHA1_PARITY, 0xca62c1d6u, SHA1_LATER);
        SHA1_FIVE(75, SHA1_PARITY, 0xca62c1d6u, SHA1_LATER);
#undef SHA1_FIRST
#undef SHA1_LATER
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

// The compression this run uses.
static RomHashBlocks romhash_sha1_compress()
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
    romhash_feed(h->state, &h->count, h->block, data, size, romhash_sha1_compress());
}

void romhash_sha1_end(RomHashSha1* h, unsigned char digest[20])
{
    romhash_finish(h->state, h->count, h->block, true, romhash_sha1_compress());
    for (int i = 0; i < 5; i++)
        romhash_store_be(digest + 4 * i, h->state[i]);
}
