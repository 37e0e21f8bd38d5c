// SPDX-License-Identifier: Zlib
// romsum_fuzzer.cpp -- over arbitrary images, the header choice and the
// checksum never read outside the image; the checksum equals the byte sum of
// the data as the cartridge presents it, built by copying; and the round trip
// holds: once the computed pair is written into the chosen header, the image
// checks as right.
//
// Input: 3 bytes that set the image size (32 KiB to 160 KiB, any length),
// 1 byte of flags (bit 0: copier header; bits 1-2: a forced layout, 3 none),
// then the bytes, repeated to fill the image.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "snes.h"

#include "../tests/presented.h"
#include "fuzz.h"

namespace {

// What romsum does with an image in memory: the header it finds (layout -1
// when none), and whether its pair is right; the computed checksum in
// *computed.
SnesHeader check(const std::vector<unsigned char>& img, bool copier, int forced, std::uint16_t* computed,
                 bool* right)
{
    const std::int64_t size = static_cast<std::int64_t>(img.size());
    const SnesSource src{img.data(), nullptr, size};
    SnesHeader h;
    FUZZ_ASSERT(snes_find_header(&src, copier, forced, &h) == 1);
    if (h.layout < 0)
        return h;
    FUZZ_ASSERT(h.copier == copier && h.at == h.base + Snes_Layout[h.layout].record);
    FUZZ_ASSERT(std::memcmp(h.record, img.data() + h.at, SNES_INFO_SIZE) == 0);
    const std::int64_t rom_size = size - h.base;
    SnesSum sum;
    snes_sum_begin(&sum, rom_size);
    // In uneven pieces, as a file delivers them.
    std::int64_t done = 0;
    std::size_t piece = 1;
    while (done < rom_size) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(piece, rom_size - done));
        snes_sum_add(&sum, img.data() + h.base + done, n);
        done += static_cast<std::int64_t>(n);
        piece = piece * 3 + 7;
    }
    FUZZ_ASSERT(sum.current == sum.parts);
    *computed = snes_sum_result(&sum, &h);
    FUZZ_ASSERT(snes_checksum(img.data(), size, &h) == *computed);
    const snes_info info = snes_decode_info(h.record);
    *right = info.checksum == *computed && info.checksumc == (*computed ^ 0xFFFF);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::size_t extra = (std::size_t{data[0]} << 16 | std::size_t{data[1]} << 8 | data[2]) % (1 << 17);
    const bool copier = data[3] & 1;
    const int forced = ((data[3] >> 1) & 3) == 3 ? -1 : (data[3] >> 1) & 3;
    data += 4;
    size -= 4;
    const std::int64_t base = copier ? SNES_COPIER_SIZE : 0;
    std::vector<unsigned char> img(static_cast<std::size_t>(base) + 0x8000 + extra);
    for (std::size_t k = 0; k < img.size(); ++k)
        img[k] = data[k % size];

    std::uint16_t computed;
    bool right;
    const SnesHeader h = check(img, copier, forced, &computed, &right);
    if (h.layout < 0)
        return 0;
    // The checksum of the presented data, once the pair is consistent.
    std::vector<unsigned char> fixed = img;
    snes_put_pair(fixed.data() + h.at + SNES_CHECKSUMC_AT, computed);
    std::string rom(fixed.begin() + base, fixed.end());
    std::uint32_t want = 0;
    for (unsigned char c : presented(rom))
        want += c;
    FUZZ_ASSERT(static_cast<std::uint16_t>(want) == computed);

    // Fixing the pair may change the evidence, so the check is forced to the
    // place that was fixed.
    std::uint16_t again;
    bool ok;
    FUZZ_ASSERT(check(fixed, copier, h.layout, &again, &ok).layout == h.layout);
    FUZZ_ASSERT(again == computed && ok);
    return 0;
}
