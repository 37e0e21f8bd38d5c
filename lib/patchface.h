// SPDX-License-Identifier: Zlib
// patchface.h -- what each format's source gives the face (patch.c), and
// the pieces of the face that the formats share. Not installed.
//
// For each line NAME of PATCH_FORMATS, the format's source (ips_face.c,
// bps.c, ups.c) defines:
//   NAME_patch_check      patch_check for a patch that begins with the
//                         format's bytes (facts zeroed, format set)
//   NAME_patch_choose     patch_choose
//   NAME_patch_laid_size  patch_laid_size
//   NAME_patch_lay        patch_lay (lay->fault NONE, clash -1, crc32_ok 1
//                         on entry)
//   NAME_patch_sides      patch_format_side's words: what the format calls
//                         the image laid on and the one made
// Their names are hidden from the shared library's users.

#ifndef CARTKIT_PATCHFACE_H
#define CARTKIT_PATCHFACE_H

#include <cartkit/patch.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define PATCH_HIDDEN __attribute__((visibility("hidden")))
#else
#define PATCH_HIDDEN
#endif

#define PATCH_FACE_DECLARE(NAME, name, magic)                                                                  \
    PATCH_HIDDEN int name##_patch_check(const unsigned char* patch, size_t size, int64_t shift,    \
                                                   PatchFacts* facts);                                          \
    PATCH_HIDDEN int name##_patch_choose(const unsigned char* patch, size_t size,                  \
                                                    const PatchFacts* facts, const unsigned char* image,        \
                                                    size_t image_size, int exact, PatchChoice* choice);        \
    PATCH_HIDDEN uint64_t name##_patch_laid_size(const PatchFacts* facts, uint64_t image_size,     \
                                                            int flags);                                         \
    PATCH_HIDDEN int name##_patch_lay(const unsigned char* patch, size_t size,                     \
                                                 const PatchFacts* facts, const unsigned char* image,          \
                                                 size_t image_size, unsigned char* out, PatchLay* lay);  \
    extern PATCH_HIDDEN const char* const name##_patch_sides[2];
PATCH_FORMATS(PATCH_FACE_DECLARE)
#undef PATCH_FACE_DECLARE

// For BPS and UPS: patch_choose by the sizes and CRC-32s in facts; backward
// allows the output too (UPS).
PATCH_HIDDEN int patch_choose_by_crc(const PatchFacts* facts, const unsigned char* image,
                                                size_t image_size, int exact, int backward,
                                                PatchChoice* choice);

// For BPS and UPS: the head of a patch of size bytes that begins with its
// format's magic_size bytes. A patch too short for them and its 12-byte
// trailer is cut (facts->fault and stop say so): returns 0. Else the
// trailer's three CRC-32s go into facts with whether the patch's is right,
// the count numbers after the magic, read before the trailer alone, into
// *values[k], each that is read whole marking reads[k] in facts->read; *at
// is then past them, *end the trailer's start, *fault why reading them
// stopped (PATCH_FAULT_NONE: all read); returns 1.
PATCH_HIDDEN int patch_read_head(const unsigned char* patch, size_t size, size_t magic_size, int count,
                                 uint64_t* const* values, const int* reads, PatchFacts* facts,
                                 const unsigned char** at, const unsigned char** end, int* fault);

// For BPS and UPS, once reading has stopped: whether the last 12 bytes
// count as the CRC-32s (PATCH_READ_CRC32S, patch.h says when): ends_there is
// 1 when the numbers before them, read whole, end where a whole patch's do.
PATCH_HIDDEN void patch_read_trailer(PatchFacts* facts, int ends_there);

// After a BPS lay with marks (out apart from the image): the lowest marked
// offset where out (n bytes) differs from the image into lay->clash; then
// those bytes, and those past the image's end, are marked, and the marks
// past a result shorter than the image forgotten.
PATCH_HIDDEN void patch_mark_changes(const unsigned char* image, size_t image_size,
                                                const unsigned char* out, size_t n, PatchLay* lay);

// The CRC-32 of the bytes whose CRC-32 is crc followed by n zero bytes, in
// time that grows with the number of bits of n, not with n.
PATCH_HIDDEN uint32_t patch_crc32_zeros(uint32_t crc, uint64_t n);

// Reads the 4-byte little-endian value at p.
static inline uint32_t patch_le32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Writes the number n at p in the variable-length encoding (7 bits a byte,
// least significant first, the last byte's top bit set; one added to the
// following groups after each but the last), or with p null only counts.
// Returns its bytes, 1 to 10.
static inline size_t patch_put_number(unsigned char* p, uint64_t n)
{
    size_t k = 0;
    for (;;) {
        const unsigned char b = (unsigned char)(n & 0x7F);
        n >>= 7;
        if (n == 0) {
            if (p)
                p[k] = (unsigned char)(0x80 | b);
            return k + 1;
        }
        if (p)
            p[k] = b;
        ++k;
        --n;
    }
}

// Writes the 4-byte little-endian value v at p. Returns 4.
static inline size_t patch_put_le32(unsigned char* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = ((unsigned char)(v >> (8 * k)));
    return 4;
}

#ifdef __cplusplus
}
#endif

#endif
