// SPDX-License-Identifier: Zlib
// romgap_scan_fuzzer.cpp -- the header probe and the free-space scan over
// arbitrary images and fill values never read outside the image, and the
// ranges keep their invariants: ascending and disjoint, inside the image and
// past the copier header under its rule, start a multiple of 16, end 15 more
// than a multiple of 16, size at least 32 and end - start + 1, the end
// passing the 4 KiB test, the total the sum of the sizes. They also equal those of a plain scan in 16-byte steps, however
// the image is cut into the pieces (whole 16-byte blocks) it is scanned in,
// and whichever of the SSE2 and the plain block test scans each piece.
//
// Input: 1 byte of flags (bit 0: copier-header rule; bit 1: fill out of
// range; bits 2-3 pick the fill among 00, FF, the next byte, or 5A), then the
// image. Short images are stretched by repeating them, so that runs and page
// ends are reached.

#include <vector>

#include <cstring>

#include "freespace.h"
#include "snes.h"

#include "fuzz.h"

namespace {

// The scan as the rules read, one byte at a time.
std::vector<FreeRange> reference_scan(const unsigned char* rom, std::int32_t size, std::int32_t zero,
                                      int header)
{
    std::vector<FreeRange> out;
    // Behind a copier header, its bytes are never fill.
    auto fill = [&](std::int32_t at) { return rom[at] == zero && !(header && at < 0x200); };
    std::int32_t i = 0;
    while (i < size) {
        std::int32_t j = 0;
        while (j < 32 && i + j < size && fill(i + j))
            ++j;
        if (j < 32) {
            i += 16;
            continue;
        }
        while (i + j < size && fill(i + j))
            ++j;
        std::int32_t end = ((i + j) & ~15) - 1;
        if ((end & 0xFFF) == (header ? 0x1FF : 0xFFF))
            out.push_back({i, end, end - i + 1});
        i = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int header = data[0] & 1;
    std::int32_t zero;
    switch ((data[0] >> 2) & 3) {
    case 0: zero = 0x00; break;
    case 1: zero = 0xFF; break;
    case 2: zero = data[1]; break;
    default: zero = 0x5A; break;
    }
    if (data[0] & 2)
        zero = data[1] & 1 ? -1 - data[1] : 256 + data[1];
    // The image: the input repeated up to a length set by its own bytes,
    // copied so that reads past its end are caught.
    std::size_t unit = size - 1;
    std::size_t length = unit * (1 + (data[0] >> 4));
    if (data[0] >> 4 == 15)
        length = 0x10200 + data[1] * 16;
    std::vector<unsigned char> rom(length);
    for (std::size_t k = 0; k < length; ++k)
        rom[k] = data[1 + k % unit];
    const std::int32_t n = static_cast<std::int32_t>(rom.size());

    // When no pair passes, the copier header is the one the size shows.
    HeaderProbe probe = snes_probe_header(rom.data(), n);
    FUZZ_ASSERT(probe.found || probe.header == (n % 1024 == 512));
    if (probe.found)
        FUZZ_ASSERT(std::uint32_t{probe.info.checksum} + probe.info.checksumc == 0xFFFF);

    std::vector<FreeRange> want = reference_scan(rom.data(), n, zero, header);
    // The image is scanned in pieces whose sizes come from the input too.
    std::vector<FreeRange> got(freespace_room(n));
    FreeScan scan{};
    int count = 0;
    std::int32_t done = 0;
    std::size_t cut = 0;
    do {
        const bool plain = (data[1 + (cut + 1) % unit] & 0x80) != 0;
        std::int32_t piece = 16 * (1 + data[1 + cut++ % unit]);
        if (piece > n - done)
            piece = n - done;
        count += freespace_scan(rom.data() + done, piece, zero, header, done + piece == n, &scan,
                                 got.data() + count, plain);
        done += piece;
        FUZZ_ASSERT(count <= freespace_room(done));
    } while (done < n);

    std::int64_t sum = 0;
    std::int32_t last_end = -1;
    FUZZ_ASSERT(static_cast<std::size_t>(count) == want.size());
    for (int k = 0; k < count; ++k) {
        const FreeRange& r = got[k];
        FUZZ_ASSERT(r.start > last_end);
        FUZZ_ASSERT(r.start >= (header ? 0x200 : 0) && r.end < n);
        FUZZ_ASSERT(r.start % 16 == 0 && r.end % 16 == 15);
        FUZZ_ASSERT(r.size >= 32 && r.size == r.end - r.start + 1);
        FUZZ_ASSERT((r.end & 0xFFF) == (header ? 0x1FF : 0xFFF));
        for (std::int32_t b = r.start; b <= r.end; ++b)
            FUZZ_ASSERT(rom[b] == zero);
        FUZZ_ASSERT(want[k].start == r.start && want[k].end == r.end);
        last_end = r.end;
        sum += r.size;
    }
    FUZZ_ASSERT(sum == scan.total);
    return 0;
}
