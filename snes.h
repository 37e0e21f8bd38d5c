// snes.h -- the Super Nintendo cartridge's internal header record.
//
// The 62 bytes from the title to the reset vector, as they lie in the image
// (16-bit numbers little-endian, no alignment between fields):
//
//    0  title      21 bytes  title text, raw bytes
//   21  mode        1 byte   map mode: bit 0x20 set, low nibble the layout
//   22  type        1 byte   cartridge type code
//   23  romsize     1 byte   ROM size code: 1 KiB << code
//   24  ramsize     1 byte   RAM size code
//   25  country     1 byte   country code
//   26  maker       1 byte   maker code
//   27  version     1 byte   version number
//   28  checksumc  16-bit    checksum complement (checksum XOR 0xFFFF)
//   30  checksum   16-bit    16-bit sum of the ROM data
//   32  pad        10 bytes
//   42  nmi        16-bit    NMI/VBL vector
//   44  pad2       16 bytes
//   60  reset      16-bit    reset vector

#ifndef CARTKIT_SNES_H
#define CARTKIT_SNES_H

#include <cstdint>
#include <cstring>

struct snes_info {
    unsigned char title[21];
    unsigned char mode;
    unsigned char type;
    unsigned char romsize;
    unsigned char ramsize;
    unsigned char country;
    unsigned char maker;
    unsigned char version;
    std::uint16_t checksumc;
    std::uint16_t checksum;
    unsigned char pad[10];
    std::uint16_t nmi;
    unsigned char pad2[16];
    std::uint16_t reset;
};

// Bytes of the header record as it lies in the image.
constexpr std::int32_t SNES_INFO_SIZE = 62;

// Where the checksum pair lies in the record.
constexpr std::int32_t SNES_CHECKSUMC_AT = 28;
constexpr std::int32_t SNES_CHECKSUM_AT = 30;

inline std::uint16_t snes_le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Decodes the 62-byte record at p.
inline snes_info snes_decode_info(const unsigned char* p)
{
    snes_info info;
    std::memcpy(info.title, p, sizeof info.title);
    info.mode = p[21];
    info.type = p[22];
    info.romsize = p[23];
    info.ramsize = p[24];
    info.country = p[25];
    info.maker = p[26];
    info.version = p[27];
    info.checksumc = snes_le16(p + SNES_CHECKSUMC_AT);
    info.checksum = snes_le16(p + SNES_CHECKSUM_AT);
    std::memcpy(info.pad, p + 32, sizeof info.pad);
    info.nmi = snes_le16(p + 42);
    std::memcpy(info.pad2, p + 44, sizeof info.pad2);
    info.reset = snes_le16(p + 60);
    return info;
}

#endif
