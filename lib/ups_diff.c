// SPDX-License-Identifier: Zlib
// ups_diff.c -- the UPS creator. Its hunks are forced by the format: a
// hunk's bytes are XORed in and a zero ends it, so each stretch of bytes
// that differ is one hunk, whose skip counts from the end of the one before.
// Written in two passes over the files, one to size the patch and one to
// write it.

#include <cartkit/ups.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>

#include <cartkit/crc32.h>
#include "patchface.h"

// The byte at k of a file of n bytes, zero past its end.
static inline unsigned char ups_byte(const unsigned char* p, size_t n, size_t k)
{
    return k < n ? p[k] : 0;
}

// Writes the hunks of the patch from input to output at out, or with out
// null only counts them. Returns their bytes; *fits is false (and 0
// returned) when they would not fit a size_t.
static size_t ups_hunks(const unsigned char* input, size_t input_size, const unsigned char* output,
                      size_t output_size, unsigned char* out, bool* fits)
{
    const size_t larger = input_size > output_size ? input_size : output_size;
    size_t n = 0, pos = 0;
    *fits = true;
    for (size_t k = 0; k < larger;) {
        if (ups_byte(input, input_size, k) == ups_byte(output, output_size, k)) {
            ++k;
            continue;
        }
        size_t end = k;
        while (end < larger && ups_byte(input, input_size, end) != ups_byte(output, output_size, end))
            ++end;
        // The skip, the bytes XORed, and the zero that ends the hunk (on the
        // unchanged byte after them, or just past the files).
        const size_t cost = patch_put_number(NULL, k - pos) + (end - k) + 1;
        if (cost > SIZE_MAX - n) {
            *fits = false;
            return 0;
        }
        if (out) {
            unsigned char* at = out + n;
            at += patch_put_number(at, k - pos);
            for (size_t j = k; j < end; ++j)
                *at++ = ((unsigned char)(ups_byte(input, input_size, j) ^ ups_byte(output, output_size, j)));
            *at = 0;
        }
        n += cost;
        pos = k = end + 1;
    }
    return n;
}

unsigned char* ups_diff(const unsigned char* input, size_t input_size, const unsigned char* output,
                                   size_t output_size, size_t* size)
{
    *size = 0;
    bool fits = true;
    const size_t hunks = ups_hunks(input, input_size, output, output_size, NULL, &fits);
    // "UPS1", the two sizes, the hunks and the three CRC-32s.
    const size_t head = 4 + patch_put_number(NULL, input_size) + patch_put_number(NULL, output_size);
    if (!fits || hunks > SIZE_MAX - head - 12)
        return NULL;
    const size_t n = head + hunks + 12;
    unsigned char* p = ((unsigned char*)(malloc(n)));
    if (!p)
        return NULL;
    unsigned char* at = p;
    for (const char* m = "UPS1"; *m; ++m)
        *at++ = (unsigned char)(*m);
    at += patch_put_number(at, input_size);
    at += patch_put_number(at, output_size);
    ups_hunks(input, input_size, output, output_size, at, &fits);
    at += hunks;
    at += patch_put_le32(at, cartkit_crc32(0, input, input_size));
    at += patch_put_le32(at, cartkit_crc32(0, output, output_size));
    patch_put_le32(at, cartkit_crc32(0, p, n - 4));
    *size = n;
    return p;
}
