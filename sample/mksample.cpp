// SPDX-License-Identifier: Zlib
// mksample.cpp -- write the package's sample cartridge image.
//
// Usage: mksample <output.sfc>
//
// A 256 KiB LoROM image without copier header: code-like bytes, a valid
// cartridge header at 0x7FC0 with a true checksum, and a few stretches of 00
// and FF, some that end on a 4 KiB boundary and some that do not.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "snes.h"

namespace {

constexpr std::uint32_t IMAGE_SIZE = 0x40000;
constexpr std::uint32_t HEADER_AT = Snes_Layout[SNES_LOROM].record;

unsigned char image[IMAGE_SIZE];

// Fills [from, to) with bytes that look like code: never a long run of one value.
void fill_code(std::uint32_t from, std::uint32_t to, std::uint32_t seed)
{
    for (std::uint32_t k = from; k < to; ++k) {
        seed = seed * 1103515245u + 12345u;
        image[k] = static_cast<unsigned char>(seed >> 16);
        if (k > from && image[k] == image[k - 1])
            image[k] ^= 0x5A;
    }
}

void fill(std::uint32_t from, std::uint32_t to, unsigned char value)
{
    std::memset(image + from, value, to - from);
}

void put16(std::uint32_t at, std::uint32_t value)
{
    image[at] = static_cast<unsigned char>(value);
    image[at + 1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("Usage: mksample <output.sfc>\n", stderr);
        return 1;
    }
    fill_code(0x00000, 0x02A38, 1);
    fill(0x02A38, 0x07000, 0x00);   // free: 0x2A40 to 0x6FFF
    fill_code(0x07000, 0x07FC0, 2);
    fill_code(0x08000, 0x14000, 3);
    fill(0x14000, 0x18000, 0xFF);   // free: 0x14000 to 0x17FFF
    fill_code(0x18000, 0x1B7FF, 4);
    fill(0x1B7FF, 0x20000, 0x00);   // free: 0x1B800 to 0x1FFFF
    fill_code(0x20000, 0x2C000, 5);
    fill(0x2C000, 0x2E7F8, 0xFF);   // ragged end: not free space
    fill_code(0x2E7F8, 0x3C123, 6);
    fill(0x3C123, 0x40000, 0xFF);   // free: 0x3C130 to 0x3FFFF

    unsigned char* h = image + HEADER_AT;
    std::memset(h, 0, 64);
    std::memcpy(h, "CARTKIT SAMPLE       ", 21);
    h[21] = 0x20;  // LoROM
    h[22] = 2;     // ROM + SRAM
    h[23] = 8;     // ROM size code
    h[24] = 3;     // RAM size code
    h[25] = 1;     // America
    put16(HEADER_AT + 42, 0x8123);  // NMI
    put16(HEADER_AT + SNES_RESET_AT, 0x8000);  // reset

    // Checksum over the image with the pair set to 0xFFFF/0x0000, whose bytes
    // add up to the same as any consistent pair.
    put16(HEADER_AT + SNES_CHECKSUMC_AT, 0xFFFF);
    put16(HEADER_AT + SNES_CHECKSUM_AT, 0x0000);
    std::uint32_t sum = 0;
    for (unsigned char c : image)
        sum += c;
    put16(HEADER_AT + SNES_CHECKSUMC_AT, ~sum & 0xFFFF);
    put16(HEADER_AT + SNES_CHECKSUM_AT, sum & 0xFFFF);

    std::FILE* fp = std::fopen(argv[1], "wb");
    if (!fp) {
        std::fprintf(stderr, "%s: Can't open for write.\n", argv[1]);
        return 1;
    }
    bool ok = std::fwrite(image, 1, IMAGE_SIZE, fp) == IMAGE_SIZE;
    if (std::fclose(fp) != 0 || !ok) {
        std::fprintf(stderr, "%s: Write error.\n", argv[1]);
        return 1;
    }
    return 0;
}
