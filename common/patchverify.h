// SPDX-License-Identifier: Zlib
// patchverify.h -- whether a patch just made gives what it was made for,
// checked before it is written. Private to the programs (not installed).

#ifndef CARTKIT_PATCHVERIFY_H
#define CARTKIT_PATCHVERIFY_H

#include <cstdlib>
#include <cstring>

#include <cartkit/bps.h>
#include <cartkit/crc32.h>
#include <cartkit/patch.h>

// Returns 1 when the patch (size bytes) is sound and gives the target byte
// for byte laid on the source, 0 when it does not, -1 when memory runs out.
// A BPS patch is compared with the target action by action in place, and
// its CRC-32s with the images' (crc32s, when not null, the source's and the
// target's already at hand); any other is laid in memory and the result
// compared.
inline int patchverify_gives(const unsigned char* patch, std::size_t size, const unsigned char* source,
                             std::size_t source_size, const unsigned char* target, std::size_t target_size,
                             const std::uint32_t* crc32s = nullptr)
{
    if (patch_format(patch, size) == PATCH_BPS)
        return bps_patch_gives(patch, size, source, source_size,
                               crc32s ? crc32s[0] : cartkit_crc32(0, source, source_size), target, target_size,
                               crc32s ? crc32s[1] : cartkit_crc32(0, target, target_size));
    PatchFacts facts;
    if (!patch_check(patch, size, 0, &facts) || patch_laid_size(&facts, source_size, 0) != target_size)
        return 0;
    unsigned char* laid = static_cast<unsigned char*>(std::malloc(target_size + 1));
    if (!laid)
        return -1;
    PatchLay lay{0, nullptr, 0, 0, 0, 0, -1};
    const int gives = patch_lay(patch, size, &facts, source, source_size, laid, &lay) &&
                      std::memcmp(laid, target, target_size) == 0;
    std::free(laid);
    return gives;
}

#endif
