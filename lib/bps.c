// SPDX-License-Identifier: Zlib
// bps.c -- BPS patches through the face (patch.h): checked once, whole,
// before any byte is laid, and laid with every action held inside its file.

#include <cartkit/bps.h>

#include <stdbool.h>
#include <string.h>

#include "patchface.h"

// The magic "BPS1", which the face has already matched.
#define BPS_MAGIC_SIZE ((size_t)4)

// One action as read from the patch.
typedef struct BpsAction {
    unsigned kind;
    uint64_t length;
    uint64_t move;          // SourceCopy, TargetCopy: d >> 1
    bool back;                   // and d & 1
    const unsigned char* data;   // TargetRead: its bytes in the patch
} BpsAction;

// Reads the action at *at (before end). Returns 1 with *a filled and *at
// past it, or 0 with *fault set.
static int bps_next(const unsigned char** at, const unsigned char* end, BpsAction* a, int* fault)
{
    uint64_t n;
    size_t used = patch_read_number(*at, end, &n, fault);
    if (used == 0)
        return 0;
    const unsigned char* p = *at + used;
    a->kind = (unsigned)(n & 3);
    a->length = (n >> 2) + 1;
    a->move = 0;
    a->back = false;
    a->data = NULL;
    if (a->kind == PATCH_TARGET_READ) {
        if (a->length > (uint64_t)(end - p)) {
            *fault = PATCH_FAULT_CUT;
            return 0;
        }
        a->data = p;
        p += a->length;
    } else if (a->kind >= PATCH_SOURCE_COPY) {
        uint64_t d;
        used = patch_read_number(p, end, &d, fault);
        if (used == 0)
            return 0;
        p += used;
        a->move = d >> 1;
        a->back = (d & 1) != 0;
    }
    *at = p;
    return 1;
}

// Moves *cursor by the action's move. Returns false when it would leave
// [0, limit].
static bool bps_move(uint64_t* cursor, const BpsAction* a, uint64_t limit)
{
    if (a->back) {
        if (a->move > *cursor)
            return false;
        *cursor -= a->move;
    } else {
        if (a->move > limit - *cursor)
            return false;
        *cursor += a->move;
    }
    return true;
}

// What one action does to the three cursors, against a source of
// source_size bytes and a target of target_size: returns PATCH_FAULT_NONE
// with the cursors moved past it, or the fault that keeps it from its file.
static int bps_step(const BpsAction* a, uint64_t source_size, uint64_t target_size, uint64_t* out,
             uint64_t* source, uint64_t* target)
{
    if (a->length > target_size - *out)
        return PATCH_FAULT_TARGET_PAST;
    switch (a->kind) {
    case PATCH_SOURCE_READ:
        if (*out > source_size || a->length > source_size - *out)
            return PATCH_FAULT_SOURCE_READ;
        break;
    case PATCH_SOURCE_COPY:
        if (!bps_move(source, a, source_size) || a->length > source_size - *source)
            return PATCH_FAULT_SOURCE_COPY;
        *source += a->length;
        break;
    case PATCH_TARGET_COPY:
        // Byte by byte, each from before the byte it writes.
        if (!bps_move(target, a, *out) || *target >= *out)
            return PATCH_FAULT_TARGET_COPY;
        *target += a->length;
        break;
    default:
        break;
    }
    *out += a->length;
    return PATCH_FAULT_NONE;
}

// Copies n bytes that lie d bytes back in the same buffer, byte by byte as
// the format has it: a copy that overlaps what it writes repeats the d bytes
// before it.
static void bps_copy_back(unsigned char* to, uint64_t d, uint64_t n)
{
    if (d >= n) {
        memcpy(to, to - d, (size_t)n);
        return;
    }
    if (d == 1) {
        memset(to, to[-1], (size_t)n);
        return;
    }
    // The pattern of d bytes, doubled as it is written.
    uint64_t done = 0, span = d;
    while (done < n) {
        const uint64_t k = n - done < span ? n - done : span;
        memcpy(to + done, to + done - span, (size_t)k);
        done += k;
        span += k;
    }
}

const char* const bps_patch_sides[2] = {"Source", "Target"};

int bps_patch_check(const unsigned char* patch, size_t size, int64_t shift, PatchFacts* f)
{
    (void)shift;
    f->in_place = 0;
    uint64_t metadata = 0;
    uint64_t* const header[3] = {&f->source_size, &f->target_size, &metadata};
    const int header_read[3] = {PATCH_READ_SOURCE_SIZE, PATCH_READ_TARGET_SIZE, PATCH_READ_METADATA};
    const unsigned char *at, *end;
    int fault;
    if (!patch_read_head(patch, size, BPS_MAGIC_SIZE, 3, header, header_read, f, &at, &end, &fault))
        return 0;
    if (fault == PATCH_FAULT_NONE) {
        f->metadata_at = (size_t)(at - patch);
        if (metadata > (uint64_t)(end - at)) {
            fault = PATCH_FAULT_METADATA;
            f->metadata_size = (size_t)(end - at);
        } else {
            f->metadata_size = (size_t)metadata;
            at += metadata;
            f->actions_at = (size_t)(at - patch);
            uint64_t out = 0, source = 0, target = 0;
            BpsAction a;
            while (at < end) {
                const unsigned char* start = at;
                if (!bps_next(&at, end, &a, &fault) ||
                    (fault = bps_step(&a, f->source_size, f->target_size, &out, &source, &target)) != 0) {
                    at = start;
                    break;
                }
                ++f->counts[a.kind];
                f->bytes[a.kind] += a.length;
            }
            if (fault == PATCH_FAULT_NONE && out != f->target_size)
                fault = PATCH_FAULT_TARGET_SHORT;
        }
    }
    f->actions_end = (size_t)(at - patch);
    if (f->actions_at == 0)
        f->actions_at = f->actions_end;
    f->stop_at = f->actions_end;
    f->stop = fault;
    patch_read_trailer(f, fault == PATCH_FAULT_NONE);
    // A patch whose CRC-32 is wrong is damaged, whatever else it shows; but
    // one whose actions stop short of their target is taken to be cut.
    if (!f->patch_crc32_ok)
        f->fault = fault == PATCH_FAULT_CUT || fault == PATCH_FAULT_TARGET_SHORT ? PATCH_FAULT_CUT : PATCH_FAULT_CRC;
    else
        f->fault = fault;
    return f->fault == PATCH_FAULT_NONE;
}

int bps_patch_choose(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
                     size_t image_size, int exact, PatchChoice* choice)
{
    (void)patch;
    (void)size;
    return patch_choose_by_crc(facts, image, image_size, exact, 0, choice);
}

uint64_t bps_patch_laid_size(const PatchFacts* facts, uint64_t image_size, int flags)
{
    (void)image_size;
    (void)flags;
    return facts->target_size;
}

int bps_patch_lay(const unsigned char* patch, size_t size, const PatchFacts* f, const unsigned char* image,
                  size_t image_size, unsigned char* out, PatchLay* lay)
{
    (void)size;
    const bool force = (lay->flags & PATCH_FORCE) != 0;
    if (!force && image_size != f->source_size) {
        lay->fault = PATCH_FAULT_IMAGE;
        return 0;
    }
    const uint64_t n = f->target_size;
    if (out == image && n != 0) {
        // The result would overwrite the source it reads.
        lay->fault = PATCH_FAULT_IMAGE;
        return 0;
    }
    const unsigned char* at = patch + f->actions_at;
    const unsigned char* end = patch + f->actions_end;
    uint64_t w = 0, source = 0, target = 0;
    BpsAction a;
    int fault = PATCH_FAULT_NONE;
    while (at < end) {
        if (!bps_next(&at, end, &a, &fault)) {
            lay->fault = fault;
            return 0;
        }
        const uint64_t at_out = w;
        fault = bps_step(&a, image_size, n, &w, &source, &target);
        if (fault != PATCH_FAULT_NONE) {
            lay->fault = fault;
            return 0;
        }
        unsigned char* to = out + at_out;
        const size_t len = (size_t)a.length;
        switch (a.kind) {
        case PATCH_SOURCE_READ: memcpy(to, image + at_out, len); break;
        case PATCH_TARGET_READ: memcpy(to, a.data, len); break;
        case PATCH_SOURCE_COPY: memcpy(to, image + (source - a.length), len); break;
        default: bps_copy_back(to, at_out - (target - a.length), a.length); break;
        }
    }
    if (w != n) {
        lay->fault = PATCH_FAULT_TARGET_SHORT;
        return 0;
    }
    const size_t laid = (size_t)n;
    lay->crc32 = cartkit_crc32(0, out, laid);
    lay->crc32_ok = lay->crc32 == f->target_crc32;
    if (!lay->crc32_ok && !force) {
        lay->fault = PATCH_FAULT_TARGET_CRC;
        return 0;
    }
    lay->changed = laid != image_size || (laid != 0 && memcmp(out, image, laid) != 0);
    if (lay->marks)
        patch_mark_changes(image, image_size, out, laid, lay);
    return 1;
}

int bps_patch_gives(const unsigned char* patch, size_t size, const unsigned char* source, size_t source_size,
                    uint32_t source_crc32, const unsigned char* target, size_t target_size, uint32_t target_crc32)
{
    PatchFacts f;
    if (!patch_check(patch, size, 0, &f) || f.format != PATCH_BPS || f.source_size != source_size ||
        f.source_crc32 != source_crc32 || f.target_size != target_size || f.target_crc32 != target_crc32)
        return 0;
    // Each action is compared with the target where it writes. A TargetCopy
    // reads bytes already compared equal, so it is compared with the target
    // itself, however it overlaps what it writes.
    const unsigned char* at = patch + f.actions_at;
    const unsigned char* end = patch + f.actions_end;
    uint64_t w = 0, from_source = 0, from_target = 0;
    BpsAction a;
    int fault = PATCH_FAULT_NONE;
    while (at < end) {
        const uint64_t at_out = w;
        if (!bps_next(&at, end, &a, &fault) ||
            bps_step(&a, source_size, target_size, &w, &from_source, &from_target) != PATCH_FAULT_NONE)
            return 0;
        const unsigned char* laid = a.kind == PATCH_SOURCE_READ   ? source + at_out
                                    : a.kind == PATCH_TARGET_READ ? a.data
                                    : a.kind == PATCH_SOURCE_COPY ? source + (from_source - a.length)
                                                                  : target + (from_target - a.length);
        if (memcmp(target + at_out, laid, (size_t)a.length) != 0)
            return 0;
    }
    return w == target_size;
}
