// SPDX-License-Identifier: Zlib
// romhash_sha256.cpp -- SHA-256 (FIPS 180-4): sixty-four steps on each
// 64-byte block, its words big-endian; the SHA extensions' compression where
// the CPU has them (romhash_shani.cpp).

#include "romhash.h"
#include "romhash_parts.h"

// The round constants: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
extern const uint32_t romhash_sha256_k[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// The four mixing functions: the big sigmas (sum0, sum1) of the working
// words, the small ones (sigma0, sigma1) of the schedule's.
static inline uint32_t romhash_sha256_sum0(uint32_t x)
{
    return romhash_rotr(x, 2) ^ romhash_rotr(x, 13) ^ romhash_rotr(x, 22);
}
static inline uint32_t romhash_sha256_sum1(uint32_t x)
{
    return romhash_rotr(x, 6) ^ romhash_rotr(x, 11) ^ romhash_rotr(x, 25);
}
static inline uint32_t romhash_sha256_sigma0(uint32_t x)
{
    return romhash_rotr(x, 7) ^ romhash_rotr(x, 18) ^ (x >> 3);
}
static inline uint32_t romhash_sha256_sigma1(uint32_t x)
{
    return romhash_rotr(x, 17) ^ romhash_rotr(x, 19) ^ (x >> 10);
}

// One step: t1 from e, f, g, h and the step's word, added into d and h; the
// eight names rotate from step to step in place of the values (the caller
// names them in turn), so that no step moves a word.
#define SHA256_STEP(a, b, c, d, e, f, g, h, i, word)                                                          \
    do {                                                                                                      \
        const uint32_t t1 = (h) + romhash_sha256_sum1(e) + ((g) ^ ((e) & ((f) ^ (g)))) + romhash_sha256_k[i] + \
                            (word);                                                                           \
        (d) += t1;                                                                                            \
        (h) = t1 + romhash_sha256_sum0(a) + (((a) & (b)) | ((c) & ((a) | (b))));                              \
    } while (0)

// The word of step i from 16 on, in a ring of sixteen: W[i - 16] +
// sigma0(W[i - 15]) + W[i - 7] + sigma1(W[i - 2]).
#define SHA256_WORD(w, i)                                                                                     \
    ((w)[(i) & 15] += romhash_sha256_sigma0((w)[((i) + 1) & 15]) + (w)[((i) + 9) & 15] +                      \
                      romhash_sha256_sigma1((w)[((i) + 14) & 15]))

// Eight steps from i, the names rotated through a whole turn.
#define SHA256_EIGHT(i, word)                                                                        \
    do {                                                                                             \
        SHA256_STEP(a, b, c, d, e, f, g, h, (i), word((i)));                                         \
        SHA256_STEP(h, a, b, c, d, e, f, g, (i) + 1, word((i) + 1));                                 \
        SHA256_STEP(g, h, a, b, c, d, e, f, (i) + 2, word((i) + 2));                                 \
        SHA256_STEP(f, g, h, a, b, c, d, e, (i) + 3, word((i) + 3));                                 \
        SHA256_STEP(e, f, g, h, a, b, c, d, (i) + 4, word((i) + 4));                                 \
        SHA256_STEP(d, e, f, g, h, a, b, c, (i) + 5, word((i) + 5));                                 \
        SHA256_STEP(c, d, e, f, g, h, a, b, (i) + 6, word((i) + 6));                                 \
        SHA256_STEP(b, c, d, e, f, g, h, a, (i) + 7, word((i) + 7));                                 \
    } while (0)

void romhash_sha256_blocks(uint32_t* state, const unsigned char* blocks, size_t n)
{
    for (; n > 0; n--, blocks += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = romhash_load_be(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#define SHA256_FIRST(i) w[i]
#define SHA256_LATER(i) SHA256_WORD(w, i)
        SHA256_EIGHT(0, SHA256_FIRST);
        SHA256_EIGHT(8, SHA256_FIRST);
        SHA256_EIGHT(16, SHA256_LATER);
        SHA256_EIGHT(24, SHA256_LATER);
        SHA256_EIGHT(32, SHA256_LATER);
        SHA256_EIGHT(40, SHA256_LATER);
        SHA256_EIGHT(48, SHA256_LATER);
        SHA256_EIGHT(56, SHA256_LATER);
#undef SHA256_FIRST
#undef SHA256_LATER
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// The compression this run uses.
static RomHashBlocks romhash_sha256_compress()
{
#ifdef ROMHASH_SHANI
    if (romhash_accelerated())
        return romhash_shani_sha256;
#endif
    return romhash_sha256_blocks;
}

void romhash_sha256_begin(RomHashSha256* h)
{
    static const uint32_t start[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                      0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    for (int i = 0; i < 8; i++)
        h->state[i] = start[i];
    h->count = 0;
}

void romhash_sha256_add(RomHashSha256* h, const unsigned char* data, size_t size)
{
    romhash_feed(h->state, &h->count, h->block, data, size, romhash_sha256_compress());
}

void romhash_sha256_end(RomHashSha256* h, unsigned char digest[32])
{
    romhash_finish(h->state, h->count, h->block, true, romhash_sha256_compress());
    for (int i = 0; i < 8; i++)
        romhash_store_be(digest + 4 * i, h->state[i]);
}
