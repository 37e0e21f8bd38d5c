// SPDX-License-Identifier: Zlib
// marks.h -- a bitmap of byte offsets: offset k is bit (k & 7) of byte
// k >> 3. The ips module keeps one of the bytes that earlier patches wrote
// (ips_lay), and ipsinfo one of the bytes that earlier records of a patch
// wrote.
//
// Every function here has internal linkage, as in cartsys.h, so that the ips
// library exports none of them. Not installed.

#ifndef CARTKIT_MARKS_H
#define CARTKIT_MARKS_H

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

// The bitmap's words, which the programs count marks by and the library
// does not use: no warning where a source (the drop-in pair's) holds them
// unused.
#if defined(__GNUC__)
#define MARKS_WORDS static inline __attribute__((unused))
#else
#define MARKS_WORDS static inline
#endif

static inline bool marks_test(const unsigned char* marks, uint64_t k)
{
    return (marks[k >> 3] >> (k & 7)) & 1;
}

// Marks (or, with on false, forgets) the bytes [lo, hi).
static inline void marks_set(unsigned char* marks, uint64_t lo, uint64_t hi, bool on)
{
    for (; lo < hi && (lo & 7) != 0; ++lo)
        marks[lo >> 3] = ((unsigned char)(on ? marks[lo >> 3] | (1u << (lo & 7))
                                                       : marks[lo >> 3] & ~(1u << (lo & 7))));
    if (hi - lo >= 8) {
        memset(marks + (lo >> 3), on ? 0xFF : 0, (hi - lo) >> 3);
        lo += (hi - lo) & ~(uint64_t)7;
    }
    for (; lo < hi; ++lo)
        marks[lo >> 3] = ((unsigned char)(on ? marks[lo >> 3] | (1u << (lo & 7))
                                                       : marks[lo >> 3] & ~(1u << (lo & 7))));
}

// Bits set in w: one instruction where the machine has it; elsewhere the
// compiler's builtin would call libgcc_s, which the programs do not load for
// this, so the bits are added in place.
MARKS_WORDS unsigned marks_popcount(uint64_t w)
{
#if defined(__POPCNT__)
    return ((unsigned)(__builtin_popcountll(w)));
#else
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return ((unsigned)((w * 0x0101010101010101ull) >> 56));
#endif
}

// The 64 marks of bytes [64 n, 64 n + 64), as the bitmap's eight bytes at
// 8 n hold them (little-endian: the first byte's marks are the low bits). On
// a little-endian machine that is one move; elsewhere, byte by byte.
MARKS_WORDS uint64_t marks_word(const unsigned char* marks, uint64_t n)
{
    const unsigned char* p = marks + 8 * n;
    uint64_t w = 0;
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(&w, p, 8);
#else
    for (int k = 7; k >= 0; --k)
        w = w << 8 | p[k];
#endif
    return w;
}

MARKS_WORDS void marks_put_word(unsigned char* marks, uint64_t n, uint64_t w)
{
    unsigned char* p = marks + 8 * n;
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &w, 8);
#else
    for (int k = 0; k < 8; ++k)
        p[k] = ((unsigned char)(w >> (8 * k)));
#endif
}

// Marks the bytes [lo, hi) (hi > lo) and returns how many of them were
// marked before. The bitmap must hold whole words of eight bytes, up to the
// one that holds hi - 1.
MARKS_WORDS uint64_t marks_add(unsigned char* marks, uint64_t lo, uint64_t hi)
{
    const uint64_t first = lo >> 6, last = (hi - 1) >> 6;
    const uint64_t head = ~(uint64_t)0 << (lo & 63);
    const uint64_t tail = ~(uint64_t)0 >> (63 - ((hi - 1) & 63));
    if (first == last) {
        const uint64_t w = marks_word(marks, first), mask = head & tail;
        marks_put_word(marks, first, w | mask);
        return marks_popcount(w & mask);
    }
    uint64_t w = marks_word(marks, first);
    uint64_t before = marks_popcount(w & head);
    marks_put_word(marks, first, w | head);
    for (uint64_t n = first + 1; n < last; ++n) {
        before += marks_popcount(marks_word(marks, n));
        marks_put_word(marks, n, ~(uint64_t)0);
    }
    w = marks_word(marks, last);
    before += marks_popcount(w & tail);
    marks_put_word(marks, last, w | tail);
    return before;
}

#ifdef __cplusplus
}
#endif

#endif
