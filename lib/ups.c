// SPDX-License-Identifier: Zlib
// ups.c -- UPS patches through the face (patch.h): checked once, whole,
// and laid forwards (input to output) or backwards, since XOR undoes
// itself.

#include <stdbool.h>
#include <string.h>

#include "marks.h"
#include "patchface.h"

// The magic "UPS1", which the face has already matched.
#define UPS_MAGIC_SIZE ((size_t)4)

// One hunk: the bytes data[0 .. size) (the last one the zero that ends it)
// XORed at offset.
typedef struct UpsHunk {
    uint64_t offset;
    const unsigned char* data;
    size_t size;
} UpsHunk;

// Reads the hunk at *at (before end), whose skip counts from *pos. Returns
// 1 with *h filled and *at and *pos past it, or 0 with *fault set. The
// bytes a hunk changes (all but its zero) must lie below limit, which is
// below UINT64_MAX.
static int ups_next(const unsigned char** at, const unsigned char* end, uint64_t* pos, uint64_t limit,
             UpsHunk* h, int* fault)
{
    uint64_t skip;
    const size_t used = patch_read_number(*at, end, &skip, fault);
    if (used == 0)
        return 0;
    const unsigned char* p = *at + used;
    const void* zero = memchr(p, 0, (size_t)(end - p));
    if (!zero) {
        *fault = PATCH_FAULT_CUT;
        return 0;
    }
    h->data = p;
    h->size = ((size_t)((const unsigned char*)zero - p)) + 1;
    // Every hunk starts inside the files, and its last byte (the zero, which
    // changes nothing) lies at their end at most.
    if (*pos > limit || skip > limit - *pos || h->size - 1 > limit - (*pos + skip)) {
        *fault = PATCH_FAULT_TARGET_PAST;
        return 0;
    }
    h->offset = *pos + skip;
    *pos = h->offset + h->size;
    *at = p + h->size;
    return 1;
}

// The end of the files, as far as hunks may reach.
static uint64_t ups_larger(const PatchFacts* f)
{
    const uint64_t n = f->source_size > f->target_size ? f->source_size : f->target_size;
    return n < UINT64_MAX ? n : UINT64_MAX - 1;
}

const char* const ups_patch_sides[2] = {"Input", "Output"};

int ups_patch_check(const unsigned char* patch, size_t size, int64_t shift, PatchFacts* f)
{
    (void)shift;
    f->in_place = 1;
    uint64_t* const header[2] = {&f->source_size, &f->target_size};
    const int header_read[2] = {PATCH_READ_SOURCE_SIZE, PATCH_READ_TARGET_SIZE};
    const unsigned char *at, *end;
    int fault;
    if (!patch_read_head(patch, size, UPS_MAGIC_SIZE, 2, header, header_read, f, &at, &end, &fault))
        return 0;
    f->actions_at = (size_t)(at - patch);
    if (fault == PATCH_FAULT_NONE) {
        const uint64_t limit = ups_larger(f);
        uint64_t pos = 0;
        UpsHunk h;
        while (at < end && ups_next(&at, end, &pos, limit, &h, &fault)) {
            ++f->counts[0];
            f->bytes[0] += h.size;
        }
    }
    f->actions_end = (size_t)(at - patch);
    f->stop_at = f->actions_end;
    f->stop = fault;
    // Hunks read to the trailer: a whole patch, perhaps damaged.
    patch_read_trailer(f, fault == PATCH_FAULT_NONE);
    if (!f->patch_crc32_ok)
        f->fault = fault == PATCH_FAULT_CUT ? PATCH_FAULT_CUT : PATCH_FAULT_CRC;
    else
        f->fault = fault;
    return f->fault == PATCH_FAULT_NONE;
}

// Adds the result's bytes from *done up to upto, as the image has them
// (zeros past its end), to the CRC-32 *crc.
static void ups_crc32_unchanged(uint32_t* crc, uint64_t* done, const unsigned char* image, size_t image_size,
                                uint64_t upto)
{
    if (*done < image_size && *done < upto) {
        const uint64_t end = upto < image_size ? upto : image_size;
        *crc = cartkit_crc32(*crc, image + *done, (size_t)(end - *done));
        *done = end;
    }
    if (*done < upto) {
        *crc = patch_crc32_zeros(*crc, upto - *done);
        *done = upto;
    }
}

// The CRC-32 of the result of laying the patch (facts are its check's) on
// the image, from n bytes of it, without making it: the image's bytes, those
// the hunks change, and zeros past the image's end.
static uint32_t ups_result_crc32(const unsigned char* patch, const PatchFacts* f, const unsigned char* image,
                               size_t image_size, uint64_t n)
{
    uint32_t crc = 0;
    uint64_t done = 0;
    const unsigned char* at = patch + f->actions_at;
    const unsigned char* end = patch + f->actions_end;
    uint64_t pos = 0;
    UpsHunk h;
    int fault;
    unsigned char changed[256];
    while (at < end && ups_next(&at, end, &pos, ups_larger(f), &h, &fault)) {
        if (h.offset >= n)
            break;
        ups_crc32_unchanged(&crc, &done, image, image_size, h.offset);
        const uint64_t stop = h.offset + h.size - 1 < n ? h.offset + h.size - 1 : n;
        while (done < stop) {
            size_t count = 0;
            for (; count < sizeof changed && done + count < stop; ++count) {
                const uint64_t k = done + count;
                changed[count] = ((unsigned char)((k < image_size ? image[k] : 0) ^ h.data[k - h.offset]));
            }
            crc = cartkit_crc32(crc, changed, count);
            done += count;
        }
    }
    ups_crc32_unchanged(&crc, &done, image, image_size, n);
    return crc;
}

int ups_patch_choose(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
                     size_t image_size, int exact, PatchChoice* choice)
{
    (void)size;
    const int which = patch_choose_by_crc(facts, image, image_size, exact, 1, choice);
    if (which == PATCH_IMAGE_SOURCE || which == PATCH_IMAGE_BACKWARD) {
        const bool backward = which == PATCH_IMAGE_BACKWARD;
        const uint64_t n = backward ? facts->source_size : facts->target_size;
        const uint32_t want = backward ? facts->source_crc32 : facts->target_crc32;
        if (ups_result_crc32(patch, facts, image + choice->header, image_size - choice->header, n) != want)
            choice->fault = PATCH_FAULT_TARGET_CRC;
    }
    return which;
}

uint64_t ups_patch_laid_size(const PatchFacts* facts, uint64_t image_size, int flags)
{
    (void)image_size;
    return flags & PATCH_BACKWARD ? facts->source_size : facts->target_size;
}

int ups_patch_lay(const unsigned char* patch, size_t size, const PatchFacts* f, const unsigned char* image,
                  size_t image_size, unsigned char* out, PatchLay* lay)
{
    (void)size;
    const bool backward = (lay->flags & PATCH_BACKWARD) != 0;
    const uint64_t from = backward ? f->target_size : f->source_size;
    const uint64_t to = backward ? f->source_size : f->target_size;
    const uint32_t want = backward ? f->source_crc32 : f->target_crc32;
    if (!(lay->flags & PATCH_FORCE) && image_size != from) {
        lay->fault = PATCH_FAULT_IMAGE;
        return 0;
    }
    // The result starts as the image, cut or zero-extended.
    const size_t n = (size_t)to;
    const size_t kept = n < image_size ? n : image_size;
    if (out != image && kept != 0)
        memcpy(out, image, kept);
    if (n > kept)
        memset(out + kept, 0, n - kept);
    unsigned char* marks = lay->marks;
    lay->changed = n != image_size;
    const unsigned char* at = patch + f->actions_at;
    const unsigned char* end = patch + f->actions_end;
    uint64_t pos = 0;
    UpsHunk h;
    int fault = PATCH_FAULT_NONE;
    while (at < end) {
        if (!ups_next(&at, end, &pos, ups_larger(f), &h, &fault)) {
            lay->fault = fault;
            return 0;
        }
        // The bytes before the hunk's zero that land inside the result.
        size_t count = h.size - 1;
        if (h.offset >= n)
            count = 0;
        else if (count > n - h.offset)
            count = (size_t)(n - h.offset);
        unsigned char* w = out + h.offset;
        for (size_t k = 0; k < count; ++k)
            w[k] = (unsigned char)(w[k] ^ h.data[k]);
        if (count != 0 && h.offset < image_size)
            lay->changed = 1;
        if (marks) {
            const uint64_t inside = h.offset + count < image_size ? h.offset + count : image_size;
            for (uint64_t k = h.offset; k < inside; ++k) {
                if (lay->clash < 0 && marks_test(marks, k))
                    lay->clash = (int64_t)k;
            }
            if (h.offset < inside)
                marks_set(marks, h.offset, inside, true);
        }
    }
    if (marks) {
        if (n > image_size)
            marks_set(marks, image_size, n, true);
        else
            marks_set(marks, n, image_size, false);
    }
    lay->crc32 = cartkit_crc32(0, out, n);
    lay->crc32_ok = lay->crc32 == want;
    if (!lay->crc32_ok && !(lay->flags & PATCH_FORCE)) {
        lay->fault = PATCH_FAULT_TARGET_CRC;
        return 0;
    }
    return 1;
}
