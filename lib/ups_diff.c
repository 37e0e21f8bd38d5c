// SPDX-License-Identifier: Zlib
// ups_diff.c -- the UPS creator. Its hunks are forced by the format: a
// hunk's bytes are XORed in and a zero ends it, so each stretch of bytes
// that differ is one hunk, whose skip counts from the end of the one before.
// Written in two passes over the files, one to size the patch and one to
// write it, in steps (ups_making_*), so that a caller may show how far it is.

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

// A patch being made: the hunks counted over the files, then written, then
// the CRC-32s, each pass UPS_STEP bytes a step.
#define UPS_STEP ((size_t)4 << 20)

enum { UPS_COUNTING, UPS_WRITING, UPS_SUMMING, UPS_DONE };

struct UpsMaking {
    const unsigned char *input, *output;
    size_t input_size, output_size, larger;
    int pass;
    size_t k;           // the next position of the pass
    size_t pos;         // where the last hunk ended, past its zero
    size_t n;           // the hunks' bytes so far
    bool in_hunk;
    bool failed;
    unsigned char* p;   // the patch, once counted
    size_t size, head;
    uint32_t crc;       // the CRC-32 being summed: of the input, then the output, then the patch
    unsigned summing;   // which of the three
};

UpsMaking* ups_making_begin(const unsigned char* input, size_t input_size, const unsigned char* output,
                            size_t output_size)
{
    UpsMaking* mk = ((UpsMaking*)(calloc(1, sizeof(UpsMaking))));
    if (!mk)
        return NULL;
    mk->input = input;
    mk->input_size = input_size;
    mk->output = output;
    mk->output_size = output_size;
    mk->larger = input_size > output_size ? input_size : output_size;
    mk->pass = UPS_COUNTING;
    return mk;
}

uint64_t ups_making_total(const UpsMaking* mk)
{
    // Two passes over the larger size, and the CRC-32s of both files (the
    // patch's, the last step, counts for nothing).
    return 2 * (uint64_t)mk->larger + mk->input_size + mk->output_size;
}

uint64_t ups_making_done(const UpsMaking* mk)
{
    const uint64_t l = mk->larger;
    if (mk->pass == UPS_COUNTING)
        return mk->k;
    if (mk->pass == UPS_WRITING)
        return l + mk->k;
    if (mk->pass == UPS_SUMMING && mk->summing < 2)
        return 2 * l + (mk->summing == 1 ? mk->input_size : 0) + mk->k;
    return ups_making_total(mk);
}

// Puts the number v in the hunks: written when writing, only counted
// otherwise.
static void ups_put_number(UpsMaking* mk, uint64_t v)
{
    if (mk->pass == UPS_WRITING)
        patch_put_number(mk->p + mk->head + mk->n, v);
    const size_t cost = patch_put_number(NULL, v);
    mk->failed = mk->failed || cost > SIZE_MAX - mk->n;
    mk->n += cost;
}

static void ups_put_byte(UpsMaking* mk, unsigned char b)
{
    if (mk->pass == UPS_WRITING)
        mk->p[mk->head + mk->n] = b;
    mk->failed = mk->failed || mk->n == SIZE_MAX;
    ++mk->n;
}

// The hunks over positions k to end: each stretch of bytes that differ, its
// skip from the end of the hunk before, its bytes XORed, and the zero that
// ends it (the XOR of the unchanged byte after it, or just past the files).
static void ups_hunks(UpsMaking* mk, size_t end)
{
    for (size_t k = mk->k; k < end && !mk->failed; ++k) {
        const unsigned char x = ups_byte(mk->input, mk->input_size, k) ^ ups_byte(mk->output, mk->output_size, k);
        if (!mk->in_hunk && x != 0) {
            ups_put_number(mk, k - mk->pos);
            mk->in_hunk = true;
        }
        if (mk->in_hunk) {
            ups_put_byte(mk, x);
            if (x == 0) {
                mk->in_hunk = false;
                mk->pos = k + 1;
            }
        }
    }
    mk->k = end;
    if (end == mk->larger && mk->in_hunk && !mk->failed) {
        ups_put_byte(mk, 0);
        mk->in_hunk = false;
    }
}

int ups_making_step(UpsMaking* mk)
{
    if (mk->failed)
        return -1;
    if (mk->pass == UPS_COUNTING || mk->pass == UPS_WRITING) {
        const size_t end = mk->larger - mk->k > UPS_STEP ? mk->k + UPS_STEP : mk->larger;
        ups_hunks(mk, end);
        if (mk->failed)
            return -1;
        if (mk->k < mk->larger)
            return 1;
        if (mk->pass == UPS_WRITING) {
            mk->pass = UPS_SUMMING;
            mk->k = 0;
            return 1;
        }
        // "UPS1", the two sizes, the hunks and the three CRC-32s.
        mk->head = 4 + patch_put_number(NULL, mk->input_size) + patch_put_number(NULL, mk->output_size);
        if (mk->n > SIZE_MAX - mk->head - 12)
            return -1;
        mk->size = mk->head + mk->n + 12;
        mk->p = ((unsigned char*)(malloc(mk->size)));
        if (!mk->p)
            return -1;
        unsigned char* at = mk->p;
        for (const char* m = "UPS1"; *m; ++m)
            *at++ = (unsigned char)(*m);
        at += patch_put_number(at, mk->input_size);
        patch_put_number(at, mk->output_size);
        mk->pass = UPS_WRITING;
        mk->k = mk->pos = mk->n = 0;
        mk->in_hunk = false;
        return 1;
    }
    if (mk->pass == UPS_SUMMING) {
        const unsigned char* const data[3] = {mk->input, mk->output, mk->p};
        const size_t of[3] = {mk->input_size, mk->output_size, mk->size - 4};
        const size_t end = of[mk->summing] - mk->k > UPS_STEP ? mk->k + UPS_STEP : of[mk->summing];
        mk->crc = cartkit_crc32(mk->crc, data[mk->summing] ? data[mk->summing] + mk->k : NULL, end - mk->k);
        mk->k = end;
        if (end < of[mk->summing])
            return 1;
        patch_put_le32(mk->p + mk->head + mk->n + 4 * mk->summing, mk->crc);
        mk->crc = 0;
        mk->k = 0;
        if (++mk->summing < 3)
            return 1;
        mk->pass = UPS_DONE;
    }
    return 0;
}

unsigned char* ups_making_end(UpsMaking* mk, size_t* size)
{
    if (size)
        *size = 0;
    if (!mk)
        return NULL;
    unsigned char* p = mk->p;
    const bool ok = size != NULL && mk->pass == UPS_DONE;
    if (ok)
        *size = mk->size;
    else
        free(p);
    free(mk);
    return ok ? p : NULL;
}

unsigned char* ups_diff(const unsigned char* input, size_t input_size, const unsigned char* output,
                        size_t output_size, size_t* size)
{
    *size = 0;
    UpsMaking* mk = ups_making_begin(input, input_size, output, output_size);
    if (!mk)
        return NULL;
    while (ups_making_step(mk) == 1)
        ;
    return ups_making_end(mk, size);
}
