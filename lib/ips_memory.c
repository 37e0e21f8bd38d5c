// SPDX-License-Identifier: Zlib
// ips_memory.c -- IPS patches whole in memory: checked, laid on an image
// (whole or a window at a time), the bytes under them saved and restored.
// No file is read or written here: the stream of records is ips.c's.

#include <cartkit/ips.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ipsformat.h"
#include "marks.h"

void ips_after_begin(IpsAfter* a)
{
    *a = (IpsAfter){{'E', 'O', 'F'}, 3, 0, false, false, 0};
}

void ips_after_add(IpsAfter* a, const unsigned char* p, size_t n)
{
    for (size_t k = 0; k < n && !a->broken; ++k) {
        if (a->ended) {
            a->past += n - k;
            return;
        }
        if (a->skip > 0) {
            const size_t pass = n - k < a->skip ? n - k : (size_t)a->skip;
            a->skip -= pass;
            k += pass - 1;
            continue;
        }
        a->head[a->have++] = p[k];
        if (a->have == 3 && a->head[0] == 'E' && a->head[1] == 'O' && a->head[2] == 'F') {
            a->ended = true;
        } else if (a->have == 5 && (a->head[3] | a->head[4]) != 0) {
            a->skip = (((unsigned)a->head[3]) << 8) | a->head[4];
            a->have = 0;
        } else if (a->have == 8) {
            a->broken = ((a->head[5] | a->head[6]) == 0);
            a->have = 0;
        }
    }
}

int ips_after_records(const IpsAfter* a)
{
    return a->ended && !a->broken && (a->past == 0 || a->past == 3);
}

const char* ips_version(void)
{
    return IPS_VERSION;
}

// One record of a patch in memory.
typedef struct IpsRecord {
    uint32_t offset;
    unsigned size;
    const unsigned char* data;  // the record's bytes in the patch; null for a run
    unsigned char value;        // a run's byte
} IpsRecord;

// Reads the record at *pos of the patch, as ips_read reads one. Returns 1
// with *r filled and *pos past it; else 0, with *fault IPS_FAULT_NONE at the
// end marker (and *pos past it) or the fault that ends the patch there.
static int ips_next(const unsigned char* p, size_t size, size_t* pos, IpsRecord* r, int* fault)
{
    const unsigned char* h = p + *pos;
    const size_t have = size - *pos;
    if (have == 0) {
        *fault = IPS_FAULT_NO_EOF;
        return 0;
    }
    if (have >= 3 && h[0] == IPS_EOF[0] && h[1] == IPS_EOF[1] && h[2] == IPS_EOF[2]) {
        *pos += 3;
        *fault = IPS_FAULT_NONE;
        return 0;
    }
    *fault = IPS_FAULT_CUT;
    if (have < 5)
        return 0;
    r->offset = ((uint32_t)h[0] << 16) | ((uint32_t)h[1] << 8) | h[2];
    r->size = ((unsigned)h[3] << 8) | h[4];
    if (r->size != 0) {
        if (have - 5 < r->size)
            return 0;
        r->data = h + 5;
        r->value = 0;
        *pos += 5 + r->size;
        return 1;
    }
    if (have < 8)
        return 0;
    r->size = ((unsigned)h[5] << 8) | h[6];
    r->data = NULL;
    r->value = h[7];
    if (r->size == 0) {
        *fault = IPS_FAULT_ZERO_RUN;
        return 0;
    }
    *pos += 8;
    return 1;
}

// Where a record lands once shifted, or -1 outside the offsets a patch has.
static int64_t ips_shifted(uint32_t offset, int64_t shift)
{
    // A larger shift moves every offset out, and would overflow the sum.
    if (shift < -(int64_t)IPS_MAX_OFFSET || shift > (int64_t)IPS_MAX_OFFSET)
        return -1;
    const int64_t at = (int64_t)offset + shift;
    return at < 0 || at > (int64_t)IPS_MAX_OFFSET ? -1 : at;
}

int ips_check(const unsigned char* patch, size_t size, int64_t shift, IpsFacts* facts)
{
    *facts = (IpsFacts){0};
    if (size < 5 || memcmp(patch, IPS_MAGIC, 5) != 0) {
        const size_t n = size < 5 ? size : 5;
        facts->fault = n == 0 || memcmp(patch, IPS_MAGIC, n) == 0 ? IPS_FAULT_CUT : IPS_FAULT_MAGIC;
        return 0;
    }
    size_t pos = 5;
    IpsRecord r;
    int fault = IPS_FAULT_NONE;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const int64_t at = ips_shifted(r.offset, shift);
        if (at < 0) {
            facts->fault = IPS_FAULT_SHIFT;
            return 0;
        }
        ++facts->records;
        if ((uint64_t)at + r.size > facts->end)
            facts->end = (uint32_t)(at + r.size);
    }
    if (fault != IPS_FAULT_NONE) {
        facts->fault = fault;
        return 0;
    }
    const size_t after = size - pos;
    if (after == 3) {
        const uint32_t t = ((uint32_t)patch[pos] << 16) | ((uint32_t)patch[pos + 1] << 8) |
                                patch[pos + 2];
        const int64_t at = ips_shifted(t, shift);
        if (at < 0) {
            facts->fault = IPS_FAULT_SHIFT;
            return 0;
        }
        facts->truncates = 1;
        facts->truncate_to = (uint32_t)at;
        return 1;
    }
    facts->trailing = after;
    if (after > 3) {
        IpsAfter a;
        ips_after_begin(&a);
        ips_after_add(&a, patch + pos, after);
        if (ips_after_records(&a)) {
            facts->fault = IPS_FAULT_RECORD_AT_EOF;
            return 0;
        }
    }
    return 1;
}

uint64_t ips_laid_size(const IpsFacts* facts, uint64_t image_size)
{
    const uint64_t end = facts->end;
    if (!facts->truncates)
        return end > image_size ? end : image_size;
    const uint64_t t = facts->truncate_to;
    const uint64_t a = end < t ? end : t, b = image_size < t ? image_size : t;
    return a > b ? a : b;
}

int ips_lay(const unsigned char* patch, size_t size, int64_t shift, const IpsFacts* facts,
            unsigned char* image, size_t image_size, unsigned char* marks, int64_t* clash)
{
    // Records are cut to the result's length as they are laid: a truncation
    // would cut off what they wrote past it anyway.
    const uint64_t laid = ips_laid_size(facts, image_size);
    if (laid > image_size)
        memset(image + image_size, 0, (size_t)(laid - image_size));
    bool changed = laid != image_size;
    int64_t first = -1;
    size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at >= laid)
            continue;
        const size_t n = (size_t)(laid - at < r.size ? laid - at : r.size);
        unsigned char* to = image + at;
        if (marks) {
            for (size_t k = 0; k < n; ++k) {
                const unsigned char v = r.data ? r.data[k] : r.value;
                if (to[k] != v && marks_test(marks, at + k)) {
                    if (first < 0 || (int64_t)(at + k) < first)
                        first = (int64_t)(at + k);
                    break;
                }
            }
        }
        if (r.data) {
            if (!changed)
                changed = memcmp(to, r.data, n) != 0;
            memcpy(to, r.data, n);
        } else {
            for (size_t k = 0; k < n && !changed; ++k)
                changed = to[k] != r.value;
            memset(to, r.value, n);
        }
    }
    if (marks) {
        // Marked only now, so that a record overwriting an earlier one of
        // the same patch is no clash.
        pos = 5;
        while (ips_next(patch, size, &pos, &r, &fault)) {
            const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
            if (at < laid)
                marks_set(marks, at, at + r.size < laid ? at + r.size : laid, true);
        }
        if (laid < image_size && laid < IPS_REACH)
            marks_set(marks, laid, image_size < IPS_REACH ? image_size : IPS_REACH, false);
        *clash = first;
    }
    return changed ? 1 : 0;
}

int ips_lay_window(const unsigned char* patch, size_t size, int64_t shift, const IpsFacts* facts,
                   size_t image_size, unsigned char* window, uint64_t lo, size_t n, IpsWindows* walk)
{
    // As ips_lay lays the whole: the bytes the patch adds start as zeros,
    // and records are cut to the result's length.
    const uint64_t laid = ips_laid_size(facts, image_size);
    const uint64_t hi = laid < lo + n ? laid : lo + n;
    if (hi <= lo)
        return 0;
    if (laid > image_size && image_size < hi) {
        const uint64_t from = image_size > lo ? image_size : lo;
        memset(window + (from - lo), 0, (size_t)(hi - from));
    }
    bool changed = false;
    // Records before walk->next end before this window; with their offsets
    // in ascending order, the walk ends at the first past it.
    size_t pos = walk && walk->next > 5 ? walk->next : 5;
    const bool ordered = walk && walk->order > 0;
    bool before = true;   // every record so far ends by hi
    uint64_t last = 0;
    int order = 1;
    IpsRecord r;
    int fault;
    size_t at_record = pos;
    for (; ips_next(patch, size, &pos, &r, &fault); at_record = pos) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at < last)
            order = 0;
        last = at;
        if (before && at + r.size > hi) {
            before = false;
            if (walk)
                walk->next = at_record;
        }
        if (ordered && at >= hi) {
            if (walk && before)
                walk->next = at_record;
            before = false;
            break;
        }
        const uint64_t from = at > lo ? at : lo, to = at + r.size < hi ? at + r.size : hi;
        if (from >= to)
            continue;
        unsigned char* w = window + (from - lo);
        const size_t m = (size_t)(to - from);
        if (r.data) {
            const unsigned char* d = r.data + (from - at);
            if (!changed)
                changed = memcmp(w, d, m) != 0;
            memcpy(w, d, m);
        } else {
            for (size_t k = 0; k < m && !changed; ++k)
                changed = w[k] != r.value;
            memset(w, r.value, m);
        }
    }
    // Every record ended by hi: the next walk starts at the end marker.
    if (walk && before)
        walk->next = at_record;
    // The first walk that starts at the patch's first record and reads it
    // to its end tells whether its offsets ascend.
    if (walk && walk->order == 0 && !ordered)
        walk->order = order ? 1 : -1;
    return changed ? 1 : 0;
}

int ips_writes(const unsigned char* patch, size_t size, int64_t shift, uint64_t offset)
{
    return ips_covers(patch, size, shift, offset);
}

int ips_covers(const unsigned char* patch, size_t size, int64_t shift, uint64_t offset)
{
    return ips_covers_range(patch, size, shift, offset, offset + 1);
}

size_t ips_values_at(const unsigned char* patch, size_t size, int64_t shift,
                          const uint64_t* offsets, size_t count, unsigned char* values,
                          unsigned char* covered)
{
    size_t pos = 5, found = 0;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        // The first offset at or past the record's start, by halves.
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (offsets[mid] < at)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (size_t k = lo; k < count && offsets[k] - at < r.size; ++k) {
            values[k] = r.data ? r.data[offsets[k] - at] : r.value;
            found += covered[k] == 0;
            covered[k] = 1;
        }
    }
    return found;
}

int ips_covers_range(const unsigned char* patch, size_t size, int64_t shift, uint64_t lo,
                     uint64_t hi)
{
    size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at < hi && at + r.size > lo)
            return 1;
    }
    return 0;
}

// Walks the records of the patch inside an image of image_size bytes: at
// each, copies from the image to saved (save) or back. Returns the bytes.
static uint64_t ips_copy_under(const unsigned char* patch, size_t size, int64_t shift,
                                    unsigned char* image, size_t image_size, unsigned char* saved,
                                    bool save)
{
    uint64_t total = 0;
    size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at >= image_size)
            continue;
        const size_t n = (size_t)(image_size - at < r.size ? image_size - at : r.size);
        if (saved && save)
            memcpy(saved + total, image + at, n);
        else if (saved)
            memcpy(image + at, saved + total, n);
        total += n;
    }
    return total;
}

uint64_t ips_save(const unsigned char* patch, size_t size, int64_t shift, const unsigned char* image,
                       size_t image_size, unsigned char* saved)
{
    // Saving only reads the image.
    return ips_copy_under(patch, size, shift, (unsigned char*)image, image_size, saved, true);
}

void ips_restore(const unsigned char* patch, size_t size, int64_t shift, unsigned char* image,
                 size_t image_size, const unsigned char* saved)
{
    ips_copy_under(patch, size, shift, image, image_size, (unsigned char*)saved, false);
}
