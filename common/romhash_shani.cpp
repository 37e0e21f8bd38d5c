// SPDX-License-Identifier: Zlib
// romhash_shani.cpp -- SHA-1 and SHA-256 compressions on x86-64's SHA
// extensions (with SSSE3 and SSE4.1), built for those instructions alone by
// target attributes, so that the rest of the build runs on any x86-64 CPU;
// romhash_shani_present asks the CPU before any of it runs.

#include "romhash_parts.h"

#ifdef ROMHASH_SHANI

#include <cpuid.h>
#include <immintrin.h>

#define ROMHASH_TARGET __attribute__((target("sha,sse4.1,ssse3")))

bool romhash_shani_present()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    // __get_cpuid_count returns 0 where the CPU has no leaf 7.
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = (b >> 29) & 1;
    return ssse3 && sse41 && sha;
}

// One group of four SHA-1 steps, q from 0 to 19, its words in m[q % 4]. The
// schedule runs three groups ahead: W[q + 1] is finished here (sha1msg2),
// W[q + 2] gets its XOR with W[q], and W[q + 3] is begun (sha1msg1), each in
// the slot of the words it replaces. e is the A of the group before, whose
// rotation sha1nexte adds to the group's first word as its E.
#define SHA1_GROUP(q)                                                                                \
    do {                                                                                             \
        if ((q) < 4)                                                                                 \
            m[(q) % 4] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(blocks + 16 * (q))), order); \
        const __m128i with_e = (q) == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(e, m[(q) % 4]); \
        e = abcd;                                                                                    \
        if ((q) >= 3 && (q) <= 18)                                                                   \
            m[((q) + 1) % 4] = _mm_sha1msg2_epu32(m[((q) + 1) % 4], m[(q) % 4]);                     \
        abcd = _mm_sha1rnds4_epu32(abcd, with_e, (q) / 5);                                           \
        if ((q) >= 1 && (q) <= 16)                                                                   \
            m[((q) + 3) % 4] = _mm_sha1msg1_epu32(m[((q) + 3) % 4], m[(q) % 4]);                     \
        if ((q) >= 2 && (q) <= 17)                                                                   \
            m[((q) + 2) % 4] = _mm_xor_si128(m[((q) + 2) % 4], m[(q) % 4]);                          \
    } while (0)

ROMHASH_TARGET void romhash_shani_sha1(uint32_t* state, const unsigned char* blocks, size_t n)
{
    // The instructions hold A in the top lane: the words reversed.
    const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)state), 0x1B);
    __m128i e = _mm_set_epi32((int)state[4], 0, 0, 0);
    for (; n > 0; n--, blocks += 64) {
        const __m128i abcd_before = abcd, e_before = e;
        __m128i m[4];
        SHA1_GROUP(0);
        SHA1_GROUP(1);
        SHA1_GROUP(2);
        SHA1_GROUP(3);
        SHA1_GROUP(4);
        SHA1_GROUP(5);
        SHA1_GROUP(6);
        SHA1_GROUP(7);
        SHA1_GROUP(8);
        SHA1_GROUP(9);
        SHA1_GROUP(10);
        SHA1_GROUP(11);
        SHA1_GROUP(12);
        SHA1_GROUP(13);
        SHA1_GROUP(14);
        SHA1_GROUP(15);
        SHA1_GROUP(16);
        SHA1_GROUP(17);
        SHA1_GROUP(18);
        SHA1_GROUP(19);
        e = _mm_sha1nexte_epu32(e, e_before);
        abcd = _mm_add_epi32(abcd, abcd_before);
    }
    _mm_storeu_si128((__m128i*)state, _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = (uint32_t)_mm_extract_epi32(e, 3);
}

// One group of four SHA-256 steps, g from 0 to 15, its words in m[g % 4],
// two steps a sha256rnds2. The schedule runs ahead: W[g + 1] is finished here
// from its slot's sha256msg1 of W[g - 3] and W[g - 2], the words W[g - 1] and
// W[g] straddle (those seven back) and sha256msg2 with W[g]; then W[g + 3] is
// begun in the slot of W[g - 1].
#define SHA256_GROUP(g)                                                                              \
    do {                                                                                             \
        if ((g) < 4)                                                                                 \
            m[(g) % 4] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(blocks + 16 * (g))), order); \
        __m128i words = _mm_add_epi32(m[(g) % 4], _mm_loadu_si128((const __m128i*)(romhash_sha256_k + 4 * (g)))); \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);                                             \
        words = _mm_shuffle_epi32(words, 0x0E);                                                      \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, words);                                             \
        if ((g) >= 3 && (g) <= 14) {                                                                 \
            const __m128i back7 = _mm_alignr_epi8(m[(g) % 4], m[((g) + 3) % 4], 4);                  \
            m[((g) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[((g) + 1) % 4], back7), m[(g) % 4]); \
        }                                                                                            \
        if ((g) >= 1 && (g) <= 12)                                                                   \
            m[((g) + 3) % 4] = _mm_sha256msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]);                   \
    } while (0)

ROMHASH_TARGET void romhash_shani_sha256(uint32_t* state, const unsigned char* blocks, size_t n)
{
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions hold the state as ABEF and CDGH.
    const __m128i dcba = _mm_loadu_si128((const __m128i*)state);
    const __m128i hgfe = _mm_loadu_si128((const __m128i*)(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; n > 0; n--, blocks += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i m[4];
        SHA256_GROUP(0);
        SHA256_GROUP(1);
        SHA256_GROUP(2);
        SHA256_GROUP(3);
        SHA256_GROUP(4);
        SHA256_GROUP(5);
        SHA256_GROUP(6);
        SHA256_GROUP(7);
        SHA256_GROUP(8);
        SHA256_GROUP(9);
        SHA256_GROUP(10);
        SHA256_GROUP(11);
        SHA256_GROUP(12);
        SHA256_GROUP(13);
        SHA256_GROUP(14);
        SHA256_GROUP(15);
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i*)state, _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128((__m128i*)(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif
