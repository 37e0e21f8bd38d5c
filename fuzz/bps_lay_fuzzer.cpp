// SPDX-License-Identifier: Zlib
// bps_lay_fuzzer.cpp -- a BPS patch is checked without a fault whatever its
// bytes; one that the library lays on its source lays as the plain reference
// lays it, byte for byte, and every patch the reference lays, the library
// lays; forced onto the source, no action leaves it.
//
// Input: a flags byte, a source length byte, that many source bytes, and
// then the patch. The flags set the patch's CRC-32s right before it is read
// (bit 0 the source's, bit 1 the target's, as the actions make it, bit 2
// the patch's own), so that sound patches are common.

#include <cstring>
#include <string>

#include "../tests/bps_reference.h"
#include "../tests/patch_make.h"
#include "fuzz.h"
#include <cartkit/patch.h>

namespace {

// The largest target laid: more is a claim the input cannot check cheaply.
constexpr std::uint64_t FUZZ_MAX_TARGET = 1 << 20;

const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const unsigned flags = data[0];
    const std::size_t source_size = data[1] < size - 2 ? data[1] : size - 2;
    const std::string source(reinterpret_cast<const char*>(data + 2), source_size);
    std::string patch(reinterpret_cast<const char*>(data + 2 + source_size), size - 2 - source_size);

    PatchFacts f;
    if (patch.size() >= 16 && patch.compare(0, 4, "BPS1") == 0) {
        if (flags & 1)
            patch.replace(patch.size() - 12, 4, make_le32(cartkit_crc32(0, bytes(source), source.size())));
        if (flags & 4)
            patch = make_resealed(patch);
        // The target's CRC-32 as the actions make it, where they can.
        patch_check(bytes(patch), patch.size(), 0, &f);
        if ((flags & 2) && f.stop == PATCH_FAULT_NONE && f.target_size <= FUZZ_MAX_TARGET) {
            std::string out(static_cast<std::size_t>(f.target_size) + 1, '\0');
            PatchFacts any = f;
            any.fault = PATCH_FAULT_NONE;
            PatchLay lay{};
            lay.flags = PATCH_FORCE;
            if (patch_lay(bytes(patch), patch.size(), &any, bytes(source), source.size(),
                          reinterpret_cast<unsigned char*>(&out[0]), &lay)) {
                patch.replace(patch.size() - 8, 4, make_le32(lay.crc32));
                if (flags & 4)
                    patch = make_resealed(patch);
            }
        }
    }

    const int ok = patch_check(bytes(patch), patch.size(), 0, &f);
    FUZZ_ASSERT(ok == (f.fault == PATCH_FAULT_NONE));
    FUZZ_ASSERT(f.actions_at <= f.actions_end && f.actions_end <= patch.size());
    FUZZ_ASSERT(f.metadata_at + f.metadata_size <= patch.size());
    if (f.format != PATCH_BPS || f.target_size > FUZZ_MAX_TARGET)
        return 0;
    std::string want;
    const bool reference = reference_bps_lay(source, patch, &want);
    if (!ok) {
        FUZZ_ASSERT(!reference);
        return 0;
    }
    PatchChoice choice;
    const int image = patch_choose(bytes(patch), patch.size(), &f, bytes(source), source.size(), 1, &choice);
    FUZZ_ASSERT(choice.image_crc32 == cartkit_crc32(0, bytes(source), source.size()));
    std::string out(static_cast<std::size_t>(f.target_size) + 1, '\0');
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    PatchLay lay{};
    const int laid = patch_lay(bytes(patch), patch.size(), &f, bytes(source), source.size(), o, &lay);
    out.resize(static_cast<std::size_t>(f.target_size));
    // Laid on its source, exactly as the reference lays it; any other way,
    // the reference refuses it too.
    if (image == PATCH_IMAGE_SOURCE && laid)
        FUZZ_ASSERT(reference && out == want && lay.crc32_ok);
    else
        FUZZ_ASSERT(!reference);

    // Forced onto the source, whatever its size and CRC-32: laid, or refused
    // for an action that leaves it, never out of bounds.
    std::string forced(static_cast<std::size_t>(f.target_size) + 1, '\0');
    lay = PatchLay{};
    lay.flags = PATCH_FORCE;
    if (patch_lay(bytes(patch), patch.size(), &f, bytes(source), source.size(),
                  reinterpret_cast<unsigned char*>(&forced[0]), &lay)) {
        forced.resize(static_cast<std::size_t>(f.target_size));
        FUZZ_ASSERT(lay.crc32 == cartkit_crc32(0, bytes(forced), forced.size()));
        if (reference)
            FUZZ_ASSERT(forced == want);
    } else {
        FUZZ_ASSERT(lay.fault == PATCH_FAULT_SOURCE_READ || lay.fault == PATCH_FAULT_SOURCE_COPY);
    }
    return 0;
}
