// SPDX-License-Identifier: Zlib
// patch.h -- patches of every format the library reads (IPS, BPS, UPS),
// through one face: tell the format from the first bytes, check a patch once
// into its facts, decide which image it was made for, and lay it on an image
// in memory.
//
// BPS and UPS describe a whole target made from a whole source and carry the
// CRC-32 of both (cartkit_crc32) and of the patch itself:
//
//   number            7 bits a byte, least significant group first; the
//                     byte with its top bit set is the last; after each
//                     group but the last, one is added to what the
//                     following groups stand for (so each number has one
//                     encoding)
//   BPS               "BPS1", source size, target size, metadata size and
//                     that many bytes of metadata (any bytes), actions up
//                     to 12 bytes before the end, then the source, target
//                     and patch CRC-32 (4 bytes each, least significant
//                     first; the patch's covers every byte before it)
//   BPS action        a number n: kind n & 3, length (n >> 2) + 1, written
//                     at the next target offset:
//                       0 SourceRead  the source's bytes at the same offset
//                       1 TargetRead  the next length bytes of the patch
//                       2 SourceCopy  a number d moves the source cursor by
//                                     d >> 1 (backwards when d & 1), then
//                                     length bytes from there; the cursor
//                                     advances past them
//                       3 TargetCopy  the same from the target already
//                                     written, byte by byte (so a copy may
//                                     overlap the bytes it writes)
//   UPS               "UPS1", input size, output size, hunks up to 12 bytes
//                     before the end, then the input, output and patch CRC-32
//   UPS hunk          a number of bytes to pass over, then bytes up to and
//                     including a zero byte, each XORed into the output at
//                     the position, which advances by one each
//
// A BPS patch is sound when its CRC-32 is right, every action stays inside
// its file (SourceRead and SourceCopy inside the source, TargetCopy from
// bytes already written, nothing past the target size), and the actions end
// exactly at the target size and 12 bytes before the end of the patch. A UPS
// output starts as the input, cut or zero-extended to the output's size; its
// hunks stay below the larger size, and bytes they reach past the output's
// end are dropped. Since XOR undoes itself, a UPS patch also turns its
// output back into its input ("backwards", the sizes and CRC-32s swapped).
//
// C99 and C++, C linkage.

#ifndef CARTKIT_PATCH_H
#define CARTKIT_PATCH_H

#include <stddef.h>
#include <stdint.h>

#include "crc32.h"
#include "ips.h"
#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

// The version of this header, which is the package's (version.h).
#define PATCH_VERSION CARTKIT_VERSION

// The library's version, "MAJOR.MINOR.PATCH", which a program linked against
// a shared library may find newer than PATCH_VERSION.
const char* patch_version(void);

// The formats, one line each: the name in capitals, as programs show it
// (patch_format_title), and in small letters (patch_format_name; a format's
// source defines NAME_patch_check, NAME_patch_choose, NAME_patch_laid_size,
// NAME_patch_lay and NAME_patch_sides), and the bytes a patch of it begins
// with.
#define PATCH_FORMATS(X)     \
    X(IPS, ips, "PATCH")     \
    X(BPS, bps, "BPS1")      \
    X(UPS, ups, "UPS1")

typedef enum PatchFormat {
    PATCH_NONE = 0,  // none of the formats
#define PATCH_FORMAT_ENUM(NAME, name, magic) PATCH_##NAME,
    PATCH_FORMATS(PATCH_FORMAT_ENUM)
#undef PATCH_FORMAT_ENUM
    PATCH_FORMAT_COUNT
} PatchFormat;

// The format of the size bytes at patch, by its first bytes: PATCH_NONE when
// they begin no format's patch.
int patch_format(const unsigned char* patch, size_t size);

// The format's name in small letters ("ips", "bps", "ups"), or "none".
const char* patch_format_name(int format);

// The format's name as programs show it, in capitals ("IPS", "BPS", "UPS"),
// or "none".
const char* patch_format_title(int format);

// What the format calls the image a patch is laid on ("Source" for BPS,
// "Input" for UPS, "Image" for IPS) or, with target nonzero, the image it
// makes ("Target", "Output", "Result"), as programs show them; "none" for
// no format.
const char* patch_format_side(int format, int target);

// Why a patch cannot be laid, or where reading it stopped: the faults of
// every format, IPS's too: each IpsFault of ips_check is one of these, and
// so each stop of the record reader (through ips_stop_fault) but a read
// error, which is no fault of the patch. The values are fixed: a new fault
// is added at the end, before PATCH_FAULT_COUNT, and none is renumbered.
typedef enum PatchFault {
    PATCH_FAULT_NONE = 0,        // sound: it can be laid
    PATCH_FAULT_FORMAT,          // it begins no format's patch
    PATCH_FAULT_CUT,             // it ends inside a number, a record, an action or its CRC-32s
    PATCH_FAULT_NO_EOF,          // IPS: it ends after a whole record, without "EOF"
    PATCH_FAULT_ZERO_RUN,        // IPS: a run-length record of count 0
    PATCH_FAULT_SHIFT,           // IPS: shifted, an offset or the truncation leaves 0 .. 0xFFFFFF
    PATCH_FAULT_NUMBER,          // a number overflows 64 bits
    PATCH_FAULT_METADATA,        // BPS: the metadata size runs past the end of the patch
    PATCH_FAULT_SOURCE_READ,     // BPS: a SourceRead reaches past the end of the source
    PATCH_FAULT_SOURCE_COPY,     // BPS: a SourceCopy leaves the source (past its end or before 0)
    PATCH_FAULT_TARGET_COPY,     // BPS: a TargetCopy starts at a byte not yet written (or before 0)
    PATCH_FAULT_TARGET_PAST,     // an action or hunk writes past the end of the target
    PATCH_FAULT_TARGET_SHORT,    // BPS: the actions end before the target is complete
    PATCH_FAULT_CRC,             // the patch's own CRC-32 is wrong: it is damaged
    PATCH_FAULT_IMAGE,           // laying: the image is not the size of the patch's source
    PATCH_FAULT_TARGET_CRC,      // laying: the result's CRC-32 is not the target's
    PATCH_FAULT_RECORD_AT_EOF,   // IPS: whole records ending in "EOF" follow the end marker: a record at 0x454F46
    PATCH_FAULT_NOT_IPS,         // IPS, ips_check alone: it does not begin with "PATCH" (patch_check, which tells
                                 // the format by those bytes, says PATCH_FAULT_FORMAT)
    PATCH_FAULT_COUNT
} PatchFault;

// One line for the fault, ending in a full stop ("Patch cut short."), as a
// program prints it after the patch's name; "Unknown fault." for a value
// that is no PatchFault. ips_fault_name reads the same texts.
const char* patch_fault_name(int fault);

// BPS action kinds, the index of PatchFacts's counts.
enum { PATCH_SOURCE_READ = 0, PATCH_TARGET_READ, PATCH_SOURCE_COPY, PATCH_TARGET_COPY };

// What patch_check read of a BPS or UPS patch, the bits of PatchFacts's
// read. A whole patch keeps its CRC-32s in its last 12 bytes, and so the
// numbers are read before them alone: a size, or the metadata's size, is
// read when its number lies whole before the last 12 bytes (none is, in a
// patch shorter than 16 bytes). A cut patch has no CRC-32s, and its last 12
// bytes cannot be told from actions: they count as the CRC-32s when the
// patch's own CRC-32 is right (which bytes that are not one are by a chance
// of one in 2^32), or when every number before them was read whole up to
// them and the actions end there (BPS: at the target size; UPS: its hunks;
// stop is PATCH_FAULT_NONE), the patch then taken as damaged rather than
// cut, so that its own CRC-32 shows it wrong. The hunks of a cut UPS patch,
// of any bytes and no total, may end 12 bytes before its end by chance
// (about one cut in 40 of real patches): its last bytes are then shown as
// CRC-32s, the patch's own wrong.
#define PATCH_READ_SOURCE_SIZE 1  // source_size (UPS: the input's)
#define PATCH_READ_TARGET_SIZE 2  // target_size (UPS: the output's)
#define PATCH_READ_METADATA 4     // BPS: metadata_size's number (its bytes are shown as far as the patch holds them)
#define PATCH_READ_CRC32S 8       // source_crc32, target_crc32 and patch_crc32

// What patch_check tells of a patch: all that laying it, deciding its image
// and describing it need, so that none of them reads the patch's numbers
// again. Offsets are into the patch; sizes and CRC-32s are as it stores them.
// Its size and layout are fixed: a format added later keeps its facts in
// the room of reserved, which patch_check leaves zero otherwise.
typedef struct PatchFacts {
    int format;                // a PatchFormat
    int fault;                 // a PatchFault: why it cannot be laid, or PATCH_FAULT_NONE
    int stop;                  // a PatchFault: where reading its numbers stopped (NONE: at their end, sound)
    uint64_t stop_at;          // the offset in the patch where reading stopped (the action that failed)
    int in_place;              // 1 when patch_lay may lay it over the image's own buffer (IPS, UPS)
    // BPS and UPS (UPS: input as source, output as target).
    uint64_t source_size, target_size;
    uint32_t source_crc32, target_crc32, patch_crc32;  // as stored: the last 12 bytes (0 in a patch shorter
                                                       // than 16 bytes); read tells whether they are the CRC-32s
    int patch_crc32_ok;        // 1 when the patch's CRC-32 is that of its bytes
    size_t metadata_at;        // BPS: the metadata is patch[metadata_at .. +metadata_size),
    size_t metadata_size;      // as far as the patch holds it
    size_t actions_at;         // the actions (hunks) lie in patch[actions_at .. actions_end)
    size_t actions_end;
    // BPS: actions of each kind read (before the stop), and the bytes they
    // write; UPS: counts[0] is the hunks, bytes[0] the bytes they XOR.
    uint64_t counts[4], bytes[4];
    // IPS: ips_check's answer, with the shift given.
    IpsFacts ips;
    int64_t shift;
    // BPS and UPS: which of the fields above the patch holds, PATCH_READ_*
    // bits (0 for IPS).
    int read;
    // Zero: new fields take their room from here, so that the struct keeps
    // its size (a static assertion in patch.c holds it).
    int reserved_int;
    uint64_t reserved[15];
} PatchFacts;

// Reads the patch of size bytes at patch into *facts, as far as it reads
// (a damaged or cut patch is described up to where it stops). shift moves
// an IPS patch's records (ips_check); other formats ignore it. Returns 1
// when the patch can be laid (facts->fault is PATCH_FAULT_NONE), else 0.
// Reading is bounded by size: no byte outside the patch is read, and
// nothing is allocated.
int patch_check(const unsigned char* patch, size_t size, int64_t shift, PatchFacts* facts);

// Which image a patch was made for, by size and CRC-32 (patch_choose).
typedef enum PatchImage {
    PATCH_IMAGE_ANY = 0,    // IPS: a patch that carries no CRC-32 fits any image
    PATCH_IMAGE_SOURCE,     // the image (behind a copier header when header is set) is the source
    PATCH_IMAGE_TARGET,     // it is the target already: the patch is laid
    PATCH_IMAGE_BACKWARD,   // UPS: it is the output, which the patch turns back into the input
    PATCH_IMAGE_NONE        // it is none of them
} PatchImage;

// Bytes of a copier header in front of an image.
#define PATCH_COPIER_HEADER 512u

typedef struct PatchChoice {
    int image;                // a PatchImage
    size_t header;            // bytes in front of the image that the patch leaves alone: 0 or 512
    uint32_t image_crc32;     // the CRC-32 of the whole image (BPS and UPS)
    int fault;                // UPS: PATCH_FAULT_TARGET_CRC when the result laid on the image chosen would not
                              // be the one the patch wants (known before a byte of it is made, so that an
                              // output size the patch merely claims is never allocated); else PATCH_FAULT_NONE
} PatchChoice;

// Decides which image a patch that patch_check accepted (facts are its
// answer for the size bytes at patch) is for, given the
// image_size bytes at image: the source as it is; the source behind a
// 512-byte copier header (unless exact); the target (as is, or behind a
// header unless exact); for UPS, the output (laid backwards); or none. The
// source is tried first, so a patch whose source and target are alike
// takes its image as the source. For UPS, whose output's size is the
// patch's claim (bytes past the input and past its hunks are zeros), the
// result's CRC-32 is worked out too, without laying it. Returns
// choice->image.
int patch_choose(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
                 size_t image_size, int exact, PatchChoice* choice);

// Flags of patch_lay.
#define PATCH_BACKWARD 1  // UPS: lay it from output to input
#define PATCH_FORCE 2     // BPS, UPS: lay it on an image that is not its source, where every action stays inside it

// The length of the result of laying a patch with these facts on an image
// of image_size bytes, with the flags.
uint64_t patch_laid_size(const PatchFacts* facts, uint64_t image_size, int flags);

// The bytes of a marks bitmap that covers a result of length bytes.
size_t patch_marks_size(uint64_t length);

typedef struct PatchLay {
    int flags;             // in: PATCH_BACKWARD, PATCH_FORCE
    unsigned char* marks;  // in: null, or a bitmap of patch_marks_size(result length) bytes (offset k is
                           // bit k % 8 of byte k / 8) of the bytes that earlier patches wrote
    int fault;             // out: a PatchFault when patch_lay returns 0
    int changed;           // out: 1 when the result differs from the image (in length or a byte)
    uint32_t crc32;        // out: BPS, UPS: the CRC-32 of the result
    int crc32_ok;          // out: BPS, UPS: 1 when it is the one the patch wants; IPS: 1
    int64_t clash;         // out: with marks, the lowest marked offset where this patch writes another
                           // value, or -1; the bytes it writes are then marked (IPS: its records; BPS,
                           // UPS: those that differ from the image's), and those past a shorter
                           // result forgotten
} PatchLay;

// Lays a patch that patch_check accepted (facts are its answer) on the
// image_size bytes at image, writing the result to out, which holds
// patch_laid_size(facts, image_size, lay->flags) bytes. out may be image
// itself (the buffer then that long) when facts->in_place, and must not
// overlap it otherwise. Without PATCH_FORCE the image must be the source's
// size (the output's, backwards), and a result whose CRC-32 is not the
// target's is a fault; with it, any image in which every action stays is
// laid, and lay->crc32_ok tells whether the result is the target. (The
// image's own CRC-32 is patch_choose's to tell.) Returns 1, or 0 with
// lay->fault set, out then undefined.
int patch_lay(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
              size_t image_size, unsigned char* out, PatchLay* lay);

// Reads a number at p (before end) into *value. Returns the bytes it takes,
// or 0 when it runs past end or overflows 64 bits (*fault then says which:
// PATCH_FAULT_CUT or PATCH_FAULT_NUMBER).
size_t patch_read_number(const unsigned char* p, const unsigned char* end, uint64_t* value, int* fault);

#ifdef __cplusplus
}
#endif

#endif
