// SPDX-License-Identifier: Zlib
// freespace.cpp -- the free-space scan (freespace.h).

#include "freespace.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "snes.h"

// A run of fill bytes is probed at each 16-byte step: the first step whose
// 32 bytes are all fill starts a range, which extends to the last whole
// 16-byte block of fill before the first other byte, and the scan resumes
// after it. So a range is exactly a maximal sequence of at least two whole
// blocks of fill, and the scan only has to count whole blocks. This ends the
// sequence counted in scan->run where the block at offset to begins: stores
// it in *range and adds it to the total when it is a free range, and returns
// how many ranges it stored, 0 or 1.
static int freespace_end_run(FreeScan* scan, std::int32_t to, std::int32_t want, FreeRange* range)
{
    const std::int32_t size = scan->run * FREESPACE_STEP;
    scan->run = 0;
    if (size < FREESPACE_PROBE || ((to - 1) & 0xFFF) != want)
        return 0;
    *range = FreeRange{to - size, to - 1, size};
    scan->total += size;
    return 1;
}

unsigned freespace_fill_mask_plain(const unsigned char* p, unsigned char zero)
{
    const std::uint64_t pattern = 0x0101010101010101ull * zero;
    unsigned mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        std::uint64_t a, b;
        std::memcpy(&a, p + 16 * k, 8);
        std::memcpy(&b, p + 16 * k + 8, 8);
        if (((a ^ pattern) | (b ^ pattern)) == 0)
            mask |= 1u << k;
    }
    return mask;
}

unsigned freespace_fill_mask(const unsigned char* p, unsigned char zero)
{
#if defined(__SSE2__)
    const __m128i z = _mm_set1_epi8(static_cast<char>(zero));
    unsigned mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, z)) == 0xFFFF) << k;
    }
    return mask;
#else
    return freespace_fill_mask_plain(p, zero);
#endif
}

int freespace_scan(const unsigned char* bytes, std::int32_t size, std::int32_t zero, int copier, bool last,
                    FreeScan* scan, FreeRange* out, bool plain)
{
    int found = 0;
    if (zero >= 0 && zero <= 255) {
        const unsigned char fill = static_cast<unsigned char>(zero);
        // The last byte of a range must be the last of a 4 KiB page of the ROM
        // data, which starts SNES_COPIER_SIZE bytes into the file behind a
        // copier header.
        const std::int32_t want = static_cast<std::int32_t>((0xFFF + (copier ? SNES_COPIER_SIZE : 0)) & 0xFFF);
        const std::int32_t whole = size / FREESPACE_STEP * FREESPACE_STEP;
        // Four blocks at a time. The one to three blocks left over are tested
        // from a copy padded with a byte other than the fill.
        for (std::int32_t k = 0; k < whole; k += 4 * FREESPACE_STEP) {
            const std::int32_t blocks = whole - k < 4 * FREESPACE_STEP ? (whole - k) / FREESPACE_STEP : 4;
            unsigned mask;
            if (blocks == 4) {
                mask = plain ? freespace_fill_mask_plain(bytes + k, fill) : freespace_fill_mask(bytes + k, fill);
            } else {
                unsigned char tail[4 * FREESPACE_STEP];
                std::memset(tail, fill ^ 1, sizeof tail);
                std::memcpy(tail, bytes + k, static_cast<std::size_t>(whole - k));
                mask = freespace_fill_mask_plain(tail, fill);
            }
            // Behind a copier header, its bytes are never free space.
            const std::int64_t at = std::int64_t{scan->pos} + k;
            if (copier && at < SNES_COPIER_SIZE) {
                const std::int64_t inside = (SNES_COPIER_SIZE - at) / FREESPACE_STEP;
                mask &= inside >= 4 ? 0u : ~0u << inside;
            }
            // Code, and the middle of a free stretch, take one test each.
            if (mask == 0 && scan->run == 0)
                continue;
            if (mask == 0xF) {
                scan->run += 4;
                continue;
            }
            for (std::int32_t b = 0; b < blocks; ++b) {
                if (mask & (1u << b))
                    ++scan->run;
                else if (scan->run != 0)
                    found += freespace_end_run(scan, scan->pos + k + b * FREESPACE_STEP, want, &out[found]);
            }
        }
        // A part block at the end of the image is never whole.
        if (last || whole != size)
            found += freespace_end_run(scan, scan->pos + whole, want, &out[found]);
    }
    scan->pos += size;
    return found;
}
