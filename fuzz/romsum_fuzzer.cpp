// romsum_fuzzer.cpp -- over arbitrary images, the header choice and the
// checksum never read outside the image; the checksum equals the byte sum of
// the data as the cartridge presents it, built by copying; and the round trip
// holds: once the computed pair is written into the chosen header, the image
// checks as right.
//
// Input: 3 bytes that set the image size (32 KiB to 160 KiB, any length),
// 1 byte of flags (bit 0: copier header; bits 1-2: a forced layout, 3 none),
// then the bytes, repeated to fill the image.

#include <string>
#include <vector>

#define ROMSUM_NO_MAIN
#include "../tools/romsum.cpp"

#include "../tests/presented.h"
#include "fuzz.h"

namespace {

// What romsum does with an image in memory: the chosen layout (or -1), and
// whether its pair is right; the computed checksum in *computed.
int check(const std::vector<unsigned char>& img, std::int64_t base, int forced, std::uint16_t* computed,
          bool* right)
{
    const std::int64_t size = static_cast<std::int64_t>(img.size());
    const std::int64_t rom_size = size - base;
    Candidate places[ROM_LAYOUTS];
    for (int layout = 0; layout < ROM_LAYOUTS; ++layout) {
        Candidate& c = places[layout];
        const std::int64_t at = base + Header_At[layout];
        c.fits = (forced < 0 || forced == layout) && at + SNES_INFO_SIZE <= size;
        c.opcode = -1;
        if (!c.fits)
            continue;
        std::memcpy(c.record, img.data() + at, SNES_INFO_SIZE);
        const std::int64_t start = romsum_reset_offset(layout, snes_le16(c.record + 60));
        if (start >= 0 && start < rom_size)
            c.opcode = img[static_cast<std::size_t>(base + start)];
    }
    const int layout = romsum_choose(places, rom_size);
    if (layout < 0)
        return -1;
    RomSum sum;
    romsum_begin(&sum, rom_size);
    // In uneven pieces, as a file delivers them.
    std::int64_t done = 0;
    std::size_t piece = 1;
    while (done < rom_size) {
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(piece, rom_size - done));
        romsum_add(&sum, img.data() + base + done, n);
        done += static_cast<std::int64_t>(n);
        piece = piece * 3 + 7;
    }
    FUZZ_ASSERT(sum.current == sum.parts);
    const unsigned char* record = places[layout].record;
    *computed = romsum_result(&sum, Header_At[layout] + SNES_CHECKSUMC_AT, record + SNES_CHECKSUMC_AT);
    const snes_info info = snes_decode_info(record);
    *right = info.checksum == *computed && info.checksumc == (*computed ^ 0xFFFF);
    return layout;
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
    const std::int64_t base = copier ? COPIER_SIZE : 0;
    std::vector<unsigned char> img(static_cast<std::size_t>(base) + 0x8000 + extra);
    for (std::size_t k = 0; k < img.size(); ++k)
        img[k] = data[k % size];

    std::uint16_t computed;
    bool right;
    const int layout = check(img, base, forced, &computed, &right);
    if (layout < 0)
        return 0;
    // The checksum of the presented data, once the pair is consistent.
    const std::int64_t pair_at = base + Header_At[layout] + SNES_CHECKSUMC_AT;
    std::vector<unsigned char> fixed = img;
    fixed[static_cast<std::size_t>(pair_at)] = static_cast<unsigned char>(computed ^ 0xFFFF);
    fixed[static_cast<std::size_t>(pair_at + 1)] = static_cast<unsigned char>((computed ^ 0xFFFF) >> 8);
    fixed[static_cast<std::size_t>(pair_at + 2)] = static_cast<unsigned char>(computed);
    fixed[static_cast<std::size_t>(pair_at + 3)] = static_cast<unsigned char>(computed >> 8);
    std::string rom(fixed.begin() + base, fixed.end());
    std::uint32_t want = 0;
    for (unsigned char c : presented(rom))
        want += c;
    FUZZ_ASSERT(static_cast<std::uint16_t>(want) == computed);

    // Fixing the pair may change the evidence, so the check is forced to the
    // place that was fixed.
    std::uint16_t again;
    bool ok;
    FUZZ_ASSERT(check(fixed, base, layout, &again, &ok) == layout);
    FUZZ_ASSERT(again == computed && ok);
    return 0;
}
