// SPDX-License-Identifier: Zlib
// ips_face.c -- IPS through the face (patch.h): ips.c's calls, with the
// facts of ips_check kept in the face's, and IPS's faults in the face's
// words (their texts are the face's too).

#include <cartkit/ips.h>
#include <cartkit/patch.h>

#include <string.h>

#include "patchface.h"

// The face's fault for each of ips_check's.
static PatchFault ips_patch_fault(IpsFault fault)
{
    switch (fault) {
    case IPS_FAULT_NONE: return PATCH_FAULT_NONE;
    case IPS_FAULT_MAGIC: return PATCH_FAULT_NOT_IPS;
    case IPS_FAULT_CUT: return PATCH_FAULT_CUT;
    case IPS_FAULT_NO_EOF: return PATCH_FAULT_NO_EOF;
    case IPS_FAULT_ZERO_RUN: return PATCH_FAULT_ZERO_RUN;
    case IPS_FAULT_SHIFT: return PATCH_FAULT_SHIFT;
    case IPS_FAULT_RECORD_AT_EOF: return PATCH_FAULT_RECORD_AT_EOF;
    }
    return PATCH_FAULT_COUNT;
}

const char* ips_fault_name(int fault)
{
    return patch_fault_name(fault >= IPS_FAULT_NONE && fault <= IPS_FAULT_RECORD_AT_EOF
                                ? ips_patch_fault((IpsFault)fault)
                                : PATCH_FAULT_COUNT);
}

int ips_stop_fault(IpsStop stop)
{
    switch (stop) {
    case IPS_READING: return IPS_FAULT_NONE;
    case IPS_STOP_EOF: return IPS_FAULT_NONE;
    case IPS_STOP_CUT: return IPS_FAULT_CUT;
    case IPS_STOP_ZERO_RUN: return IPS_FAULT_ZERO_RUN;
    case IPS_STOP_NO_EOF: return IPS_FAULT_NO_EOF;
    case IPS_STOP_READ_ERROR: return -1;
    }
    return IPS_FAULT_NONE;
}

// A patch names neither image: the one it is laid on, and the result.
const char* const ips_patch_sides[2] = {"Image", "Result"};

int ips_patch_check(const unsigned char* patch, size_t size, int64_t shift, PatchFacts* facts)
{
    facts->in_place = 1;
    const int ok = ips_check(patch, size, shift, &facts->ips);
    facts->fault = facts->stop = ips_patch_fault((IpsFault)facts->ips.fault);
    facts->stop_at = size;
    return ok;
}

int ips_patch_choose(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
                     size_t image_size, int exact, PatchChoice* choice)
{
    (void)patch;
    (void)size;
    (void)facts;
    (void)image;
    (void)image_size;
    (void)exact;
    // No CRC-32 tells the image: any will do.
    return choice->image = PATCH_IMAGE_ANY;
}

uint64_t ips_patch_laid_size(const PatchFacts* facts, uint64_t image_size, int flags)
{
    (void)flags;
    return ips_laid_size(&facts->ips, image_size);
}

int ips_patch_lay(const unsigned char* patch, size_t size, const PatchFacts* facts, const unsigned char* image,
                  size_t image_size, unsigned char* out, PatchLay* lay)
{
    if (out != image && image_size != 0)
        memcpy(out, image, image_size);
    lay->changed = ips_lay(patch, size, facts->shift, &facts->ips, out, image_size, lay->marks, &lay->clash);
    return 1;
}
