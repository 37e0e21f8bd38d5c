// SPDX-License-Identifier: Zlib
// patch.c -- the face of every patch format: each call finds the format's
// own in its source (ips_face.c, bps.c, ups.c) through the list in
// patch.h; the texts of every format's faults are here.

#include <cartkit/patch.h>

#include <stdbool.h>
#include <string.h>

#include "marks.h"
#include "patchface.h"

// The bytes each format's patches begin with.
typedef struct PatchMagic {
    const char* bytes;
    size_t size;
} PatchMagic;

#define PATCH_MAGIC_ENTRY(NAME, name, magic) {magic, sizeof magic - 1},
static const PatchMagic PATCH_MAGICS[] = {{"", 0}, PATCH_FORMATS(PATCH_MAGIC_ENTRY)};
#undef PATCH_MAGIC_ENTRY

#define PATCH_NAME_ENTRY(NAME, name, magic) #name,
static const char* const PATCH_NAMES[] = {"none", PATCH_FORMATS(PATCH_NAME_ENTRY)};
#undef PATCH_NAME_ENTRY

#define PATCH_TITLE_ENTRY(NAME, name, magic) #NAME,
static const char* const PATCH_TITLES[] = {"none", PATCH_FORMATS(PATCH_TITLE_ENTRY)};
#undef PATCH_TITLE_ENTRY

// A line of text, made once.
typedef struct PatchText {
    char text[96];
    size_t n;
} PatchText;

static void patch_text_put(PatchText* t, const char* s)
{
    while (*s != '\0')
        t->text[t->n++] = *s++;
}

// What a patch of no format is: "Not an IPS, BPS or UPS patch.", every
// format by its title, the last after "or". Made on its first use (the
// library is single-threaded).
static const char* patch_no_format_text(void)
{
    static PatchText t;
    if (t.n != 0)
        return t.text;
    patch_text_put(&t, "Not an ");
    for (int f = PATCH_NONE + 1; f < PATCH_FORMAT_COUNT; ++f) {
        if (f != PATCH_NONE + 1)
            patch_text_put(&t, f + 1 == PATCH_FORMAT_COUNT ? " or " : ", ");
        patch_text_put(&t, PATCH_TITLES[f]);
    }
    patch_text_put(&t, " patch.");
    return t.text;
}

// The text of every fault, of every format: patch_fault_name's and
// ips_fault_name's. A fault without a case here is a warning.
static const char* patch_fault_text(PatchFault fault)
{
    switch (fault) {
    case PATCH_FAULT_NONE: return "No fault.";
    case PATCH_FAULT_FORMAT: return patch_no_format_text();
    case PATCH_FAULT_CUT: return "Patch cut short.";
    case PATCH_FAULT_NO_EOF: return "Patch cut short: no end marker.";
    case PATCH_FAULT_ZERO_RUN: return "Run-length record of count 0.";
    case PATCH_FAULT_SHIFT: return "Offset shifted out of range.";
    case PATCH_FAULT_NUMBER: return "Patch damaged: a number overflows.";
    case PATCH_FAULT_METADATA: return "Patch damaged: its metadata runs past its end.";
    case PATCH_FAULT_SOURCE_READ: return "Patch damaged: it reads past the end of the source.";
    case PATCH_FAULT_SOURCE_COPY: return "Patch damaged: it copies from outside the source.";
    case PATCH_FAULT_TARGET_COPY: return "Patch damaged: it copies target bytes not yet written.";
    case PATCH_FAULT_TARGET_PAST: return "Patch damaged: it writes past the end of the target.";
    case PATCH_FAULT_TARGET_SHORT: return "Patch damaged: it ends before the target is complete.";
    case PATCH_FAULT_CRC: return "Patch damaged: its CRC-32 is wrong.";
    case PATCH_FAULT_IMAGE: return "Not the size of the image the patch was made for.";
    case PATCH_FAULT_TARGET_CRC: return "The result is not the patch's target: its CRC-32 is wrong.";
    case PATCH_FAULT_RECORD_AT_EOF:
        return "Records after the end marker: a record at 0x454F46 reads as the end marker.";
    case PATCH_FAULT_NOT_IPS: return "Not an IPS patch.";
    case PATCH_FAULT_COUNT: break;
    }
    return "Unknown fault.";
}

// The facts are installed: a change of their size is a change of every
// caller's layout. New fields take room from reserved.
// (C99 has no static_assert: an array of size -1 fails instead.)
typedef char patch_facts_size_64[sizeof(void*) != 8 || sizeof(PatchFacts) == 336 ? 1 : -1];
struct patch_u64_alignment {
    char c;
    uint64_t v;
};
typedef char patch_facts_size_32[sizeof(void*) != 4 || offsetof(struct patch_u64_alignment, v) != 8 ||
                                         sizeof(PatchFacts) == 320 ? 1 : -1];
// read takes the room reserved began at, and reserved ends the facts.
typedef char patch_facts_reserved_last[offsetof(PatchFacts, read) == offsetof(PatchFacts, shift) + sizeof(int64_t) &&
                                               offsetof(PatchFacts, reserved) + sizeof(((PatchFacts*)0)->reserved) ==
                                                   sizeof(PatchFacts) ? 1 : -1];

int patch_format(const unsigned char* patch, size_t size)
{
    for (int f = PATCH_NONE + 1; f < PATCH_FORMAT_COUNT; ++f) {
        const PatchMagic* m = &PATCH_MAGICS[f];
        if (size >= m->size && memcmp(patch, m->bytes, m->size) == 0)
            return f;
    }
    return PATCH_NONE;
}

const char* patch_version(void)
{
    return PATCH_VERSION;
}

const char* patch_format_name(int format)
{
    return format > PATCH_NONE && format < PATCH_FORMAT_COUNT ? PATCH_NAMES[format] : PATCH_NAMES[0];
}

const char* patch_format_title(int format)
{
    return format > PATCH_NONE && format < PATCH_FORMAT_COUNT ? PATCH_TITLES[format] : PATCH_TITLES[0];
}

const char* patch_format_side(int format, int target)
{
    switch (format) {
#define PATCH_SIDE_CASE(NAME, name, magic) \
    case PATCH_##NAME: return name##_patch_sides[target != 0];
        PATCH_FORMATS(PATCH_SIDE_CASE)
#undef PATCH_SIDE_CASE
    default: return PATCH_TITLES[0];
    }
}

const char* patch_fault_name(int fault)
{
    return patch_fault_text(fault >= 0 && fault < PATCH_FAULT_COUNT ? (PatchFault)fault : PATCH_FAULT_COUNT);
}

int patch_check(const unsigned char* patch, size_t size, int64_t shift, PatchFacts* facts)
{
    *facts = (PatchFacts){0};
    facts->format = patch_format(patch, size);
    facts->shift = shift;
    switch (facts->format) {
#define PATCH_CHECK_CASE(NAME, name, magic) \
    case PATCH_##NAME: return name##_patch_check(patch, size, shift, facts);
        PATCH_FORMATS(PATCH_CHECK_CASE)
#undef PATCH_CHECK_CASE
    default: break;
    }
    facts->fault = facts->stop = PATCH_FAULT_FORMAT;
    return 0;
}

int patch_choose(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
                 size_t image_size, int exact, PatchChoice* choice)
{
    *choice = (PatchChoice){0};
    choice->image = PATCH_IMAGE_NONE;
    switch (facts->format) {
#define PATCH_CHOOSE_CASE(NAME, name, magic) \
    case PATCH_##NAME: return name##_patch_choose(patch, size, facts, image, image_size, exact, choice);
        PATCH_FORMATS(PATCH_CHOOSE_CASE)
#undef PATCH_CHOOSE_CASE
    default: return choice->image;
    }
}

uint64_t patch_laid_size(const PatchFacts* facts, uint64_t image_size, int flags)
{
    switch (facts->format) {
#define PATCH_SIZE_CASE(NAME, name, magic) \
    case PATCH_##NAME: return name##_patch_laid_size(facts, image_size, flags);
        PATCH_FORMATS(PATCH_SIZE_CASE)
#undef PATCH_SIZE_CASE
    default: return image_size;
    }
}

size_t patch_marks_size(uint64_t length)
{
    const uint64_t bits = length > IPS_REACH ? length : IPS_REACH;
    return ((size_t)((bits + 7) / 8));
}

int patch_lay(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
              size_t image_size, unsigned char* out, PatchLay* lay)
{
    lay->fault = PATCH_FAULT_NONE;
    lay->changed = 0;
    lay->crc32 = 0;
    lay->crc32_ok = 1;
    lay->clash = -1;
    if (facts->fault != PATCH_FAULT_NONE) {
        lay->fault = facts->fault;
        return 0;
    }
    // Facts of another patch would send the walk outside this one.
    if (facts->actions_at > facts->actions_end || facts->actions_end > size) {
        lay->fault = PATCH_FAULT_CUT;
        return 0;
    }
    switch (facts->format) {
#define PATCH_LAY_CASE(NAME, name, magic) \
    case PATCH_##NAME: return name##_patch_lay(patch, size, facts, image, image_size, out, lay);
        PATCH_FORMATS(PATCH_LAY_CASE)
#undef PATCH_LAY_CASE
    default: lay->fault = PATCH_FAULT_FORMAT; return 0;
    }
}

size_t patch_read_number(const unsigned char* p, const unsigned char* end, uint64_t* value, int* fault)
{
    uint64_t v = 0, s = 1;
    const unsigned char* at = p;
    for (;;) {
        if (at == end) {
            *fault = PATCH_FAULT_CUT;
            return 0;
        }
        const unsigned b = *at++;
        const uint64_t group = b & 0x7F;
        if (group != 0 && (group > UINT64_MAX / s || group * s > UINT64_MAX - v)) {
            *fault = PATCH_FAULT_NUMBER;
            return 0;
        }
        v += group * s;
        if (b & 0x80)
            break;
        // The next group's unit, and the one added for this group's end.
        if (s > (UINT64_MAX >> 7) || (s << 7) > UINT64_MAX - v) {
            *fault = PATCH_FAULT_NUMBER;
            return 0;
        }
        s <<= 7;
        v += s;
    }
    *value = v;
    return (size_t)(at - p);
}

// ---------------------------------------------------------------------------
// What BPS and UPS share

// The bytes of the trailer: the three CRC-32s.
#define PATCH_TRAILER ((size_t)12)

int patch_read_head(const unsigned char* patch, size_t size, size_t magic_size, int count, uint64_t* const* values,
                    const int* reads, PatchFacts* facts, const unsigned char** at, const unsigned char** end,
                    int* fault)
{
    facts->stop_at = magic_size;
    if (size < magic_size + PATCH_TRAILER) {
        facts->fault = facts->stop = PATCH_FAULT_CUT;
        return 0;
    }
    const unsigned char* t = patch + size - PATCH_TRAILER;
    facts->source_crc32 = patch_le32(t);
    facts->target_crc32 = patch_le32(t + 4);
    facts->patch_crc32 = patch_le32(t + 8);
    facts->patch_crc32_ok = cartkit_crc32(0, patch, size - 4) == facts->patch_crc32;
    *at = patch + magic_size;
    *end = t;
    *fault = PATCH_FAULT_NONE;
    for (int k = 0; k < count && *fault == PATCH_FAULT_NONE; ++k) {
        *at += patch_read_number(*at, *end, values[k], fault);
        if (*fault == PATCH_FAULT_NONE)
            facts->read |= reads[k];
    }
    return 1;
}

void patch_read_trailer(PatchFacts* facts, int ends_there)
{
    if (ends_there || facts->patch_crc32_ok)
        facts->read |= PATCH_READ_CRC32S;
}

int patch_choose_by_crc(const PatchFacts* facts, const unsigned char* image, size_t image_size, int exact,
                        int backward, PatchChoice* choice)
{
    const uint32_t whole = cartkit_crc32(0, image, image_size);
    choice->image_crc32 = whole;
    choice->header = 0;
    // As it is: the source, the target, or (backward) the output.
    if (image_size == facts->source_size && whole == facts->source_crc32)
        return choice->image = PATCH_IMAGE_SOURCE;
    const int target = backward ? PATCH_IMAGE_BACKWARD : PATCH_IMAGE_TARGET;
    if (image_size == facts->target_size && whole == facts->target_crc32)
        return choice->image = target;
    // Behind a copier header.
    if (!exact && image_size >= PATCH_COPIER_HEADER) {
        const uint64_t rest = image_size - PATCH_COPIER_HEADER;
        const bool as_source = rest == facts->source_size, as_target = rest == facts->target_size;
        if (as_source || as_target) {
            const uint32_t behind = cartkit_crc32(0, image + PATCH_COPIER_HEADER, image_size - PATCH_COPIER_HEADER);
            choice->header = PATCH_COPIER_HEADER;
            if (as_source && behind == facts->source_crc32)
                return choice->image = PATCH_IMAGE_SOURCE;
            if (as_target && behind == facts->target_crc32)
                return choice->image = target;
            choice->header = 0;
        }
    }
    return choice->image = PATCH_IMAGE_NONE;
}

// The register's step over zero bytes is linear over GF(2): a 32 by 32 bit
// matrix, one word a column, applied to the register.
static uint32_t crc_apply(const uint32_t* m, uint32_t v)
{
    uint32_t sum = 0;
    for (int k = 0; v != 0; ++k, v >>= 1)
        if (v & 1)
            sum ^= m[k];
    return sum;
}

// into = m times m: the step over twice as many zero bits.
static void crc_square(uint32_t* into, const uint32_t* m)
{
    for (int k = 0; k < 32; ++k)
        into[k] = crc_apply(m, m[k]);
}

uint32_t patch_crc32_zeros(uint32_t crc, uint64_t n)
{
    // The step over one zero bit: shift right, the polynomial in where the
    // low bit falls out.
    uint32_t step[32], twice[32];
    step[0] = 0xEDB88320u;
    for (int k = 1; k < 32; ++k)
        step[k] = 1u << (k - 1);
    crc_square(twice, step);   // 2 bits
    crc_square(step, twice);   // 4 bits
    crc_square(twice, step);   // 8 bits: one byte
    uint32_t v = ~crc;
    // twice steps over 2^j bytes, for each bit j of n.
    for (; n != 0; n >>= 1) {
        if (n & 1)
            v = crc_apply(twice, v);
        if (n > 1) {
            crc_square(step, twice);
            memcpy(twice, step, sizeof twice);
        }
    }
    return ~v;
}

void patch_mark_changes(const unsigned char* image, size_t image_size, const unsigned char* out,
                        size_t n, PatchLay* lay)
{
    unsigned char* marks = lay->marks;
    const size_t same = n < image_size ? n : image_size;
    for (size_t k = 0; k < same; ++k) {
        if (out[k] == image[k])
            continue;
        if (lay->clash < 0 && marks_test(marks, k))
            lay->clash = (int64_t)k;
        marks_set(marks, k, k + 1, true);
    }
    if (n > image_size)
        marks_set(marks, image_size, n, true);
    else
        marks_set(marks, n, image_size, false);
}
