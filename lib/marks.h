// marks.h -- a bitmap of byte offsets: offset k is bit (k & 7) of byte
// k >> 3. The ips module keeps one of the bytes that earlier patches wrote
// (ips_lay), and ipsinfo one of the bytes that earlier records of a patch
// wrote.
//
// Every function here has internal linkage, as in cartsys.h, so that the ips
// library exports none of them. Not installed.

#ifndef CARTKIT_MARKS_H
#define CARTKIT_MARKS_H

#include <cstdint>
#include <cstring>

static inline bool marks_test(const unsigned char* marks, std::uint64_t k)
{
    return (marks[k >> 3] >> (k & 7)) & 1;
}

// Marks (or, with on false, forgets) the bytes [lo, hi).
static inline void marks_set(unsigned char* marks, std::uint64_t lo, std::uint64_t hi, bool on)
{
    for (; lo < hi && (lo & 7) != 0; ++lo)
        marks[lo >> 3] = static_cast<unsigned char>(on ? marks[lo >> 3] | (1u << (lo & 7))
                                                       : marks[lo >> 3] & ~(1u << (lo & 7)));
    if (hi - lo >= 8) {
        std::memset(marks + (lo >> 3), on ? 0xFF : 0, (hi - lo) >> 3);
        lo += (hi - lo) & ~std::uint64_t{7};
    }
    for (; lo < hi; ++lo)
        marks[lo >> 3] = static_cast<unsigned char>(on ? marks[lo >> 3] | (1u << (lo & 7))
                                                       : marks[lo >> 3] & ~(1u << (lo & 7)));
}

// Bits set in w: one instruction where the machine has it; elsewhere the
// compiler's builtin would call libgcc_s, which the programs do not load for
// this, so the bits are added in place.
static inline unsigned marks_popcount(std::uint64_t w)
{
#if defined(__POPCNT__)
    return static_cast<unsigned>(__builtin_popcountll(w));
#else
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((w * 0x0101010101010101ull) >> 56);
#endif
}

// How many of the bytes [lo, hi) are marked.
static inline std::uint64_t marks_count(const unsigned char* marks, std::uint64_t lo, std::uint64_t hi)
{
    std::uint64_t n = 0;
    for (; lo < hi && (lo & 7) != 0; ++lo)
        n += marks_test(marks, lo);
    // Eight bytes of the bitmap at a time, then whole bytes.
    for (; hi - lo >= 64; lo += 64) {
        std::uint64_t w;
        std::memcpy(&w, marks + (lo >> 3), 8);
        n += marks_popcount(w);
    }
    for (; hi - lo >= 8; lo += 8)
        n += marks_popcount(marks[lo >> 3]);
    for (; lo < hi; ++lo)
        n += marks_test(marks, lo);
    return n;
}

#endif
