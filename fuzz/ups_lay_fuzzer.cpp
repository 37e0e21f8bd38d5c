// SPDX-License-Identifier: Zlib
// ups_lay_fuzzer.cpp -- a UPS patch is checked without a fault whatever its
// bytes; one that the library lays, forwards or backwards, lays as the
// plain reference lays it, byte for byte, in a buffer of its own or in
// place, and every patch the reference lays, the library lays.
//
// Input: a flags byte, an image length byte, that many image bytes, and
// then the patch. Flags bit 0 lays it backwards; bits 1 to 3 set the
// patch's CRC-32s right before it is read (the image's, the result's as the
// hunks make it, the patch's own), so that sound patches are common.

#include <cstring>
#include <vector>

#include "../tests/patch_make.h"
#include "../tests/ups_reference.h"
#include "fuzz.h"
#include <cartkit/patch.h>

namespace {

// The largest result laid: more is a claim the input cannot check cheaply.
constexpr std::uint64_t FUZZ_MAX_OUTPUT = 1 << 16;

void put_le32(std::vector<unsigned char>* p, std::size_t at, std::uint32_t v)
{
    const std::string le = make_le32(v);
    std::memcpy(p->data() + at, le.data(), le.size());
}

void seal(std::vector<unsigned char>* p)
{
    const std::string sealed = make_resealed(std::string(p->begin(), p->end()));
    p->assign(sealed.begin(), sealed.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const unsigned flags = data[0];
    const bool backward = flags & 1;
    const int direction = backward ? PATCH_BACKWARD : 0;
    const std::size_t image_size = data[1] < size - 2 ? data[1] : size - 2;
    const std::vector<unsigned char> image(data + 2, data + 2 + image_size);
    std::vector<unsigned char> patch(data + 2 + image_size, data + size);

    PatchFacts f;
    if (patch.size() >= 16 && std::memcmp(patch.data(), "UPS1", 4) == 0) {
        // The CRC-32s of the direction taken: the input's first, the output's
        // second.
        const std::size_t from = patch.size() - (backward ? 8 : 12), to = patch.size() - (backward ? 12 : 8);
        if (flags & 2)
            put_le32(&patch, from, cartkit_crc32(0, image.data(), image.size()));
        if (flags & 8)
            seal(&patch);
        patch_check(patch.data(), patch.size(), 0, &f);
        if ((flags & 4) && f.stop == PATCH_FAULT_NONE && patch_laid_size(&f, image_size, direction) <= FUZZ_MAX_OUTPUT) {
            std::vector<unsigned char> out(static_cast<std::size_t>(patch_laid_size(&f, image_size, direction)) + 1);
            PatchFacts any = f;
            any.fault = PATCH_FAULT_NONE;
            PatchLay lay{};
            lay.flags = direction | PATCH_FORCE;
            if (patch_lay(patch.data(), patch.size(), &any, image.data(), image.size(), out.data(), &lay)) {
                put_le32(&patch, to, lay.crc32);
                if (flags & 8)
                    seal(&patch);
            }
        }
    }

    const int ok = patch_check(patch.data(), patch.size(), 0, &f);
    FUZZ_ASSERT(ok == (f.fault == PATCH_FAULT_NONE));
    FUZZ_ASSERT(f.actions_at <= f.actions_end && f.actions_end <= patch.size());
    if (f.format != PATCH_UPS)
        return 0;
    const std::uint64_t n = patch_laid_size(&f, image_size, direction);
    if (n > FUZZ_MAX_OUTPUT || (backward ? f.source_size : f.target_size) > FUZZ_MAX_OUTPUT)
        return 0;
    std::vector<unsigned char> want;
    const bool reference = ups_ref::lay(patch, image, backward, &want);
    if (!ok) {
        FUZZ_ASSERT(!reference);
        return 0;
    }
    std::vector<unsigned char> out(static_cast<std::size_t>(n) + 1);
    PatchLay lay{};
    lay.flags = direction;
    const int laid = patch_lay(patch.data(), patch.size(), &f, image.data(), image.size(), out.data(), &lay);
    out.resize(static_cast<std::size_t>(n));
    FUZZ_ASSERT(laid == reference);
    // The choice knows before laying whether the result will be the one
    // the patch wants.
    PatchChoice choice;
    const int which = patch_choose(patch.data(), patch.size(), &f, image.data(), image.size(), 1, &choice);
    FUZZ_ASSERT(which != PATCH_IMAGE_TARGET && choice.image_crc32 == cartkit_crc32(0, image.data(), image.size()));
    if (which == (backward ? PATCH_IMAGE_BACKWARD : PATCH_IMAGE_SOURCE))
        FUZZ_ASSERT((choice.fault == PATCH_FAULT_NONE) == (laid == 1));
    if (!laid)
        return 0;
    FUZZ_ASSERT(out == want && lay.crc32_ok);
    // In place, in a buffer that holds the longer of the two.
    std::vector<unsigned char> buffer(image);
    buffer.resize(image_size > n ? image_size : static_cast<std::size_t>(n));
    lay = PatchLay{};
    lay.flags = direction;
    FUZZ_ASSERT(patch_lay(patch.data(), patch.size(), &f, buffer.data(), image_size, buffer.data(), &lay));
    buffer.resize(static_cast<std::size_t>(n));
    FUZZ_ASSERT(buffer == want);
    return 0;
}
