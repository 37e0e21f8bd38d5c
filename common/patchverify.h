// SPDX-License-Identifier: Zlib
// patchverify.h -- whether a patch just made gives what it was made for,
// checked before it is written. Private to the programs (not installed).

#ifndef CARTKIT_PATCHVERIFY_H
#define CARTKIT_PATCHVERIFY_H

#include <cstdlib>
#include <cstring>

#include <cartkit/patch.h>

// Lays the patch (size bytes) on the source in memory and compares the
// result with the target. Returns 1 when the patch is sound and gives the
// target byte for byte, 0 when it does not, -1 when memory runs out.
inline int patchverify_gives(const unsigned char* patch, std::size_t size, const unsigned char* source,
                       std::size_t source_size, const unsigned char* target, std::size_t target_size)
{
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
