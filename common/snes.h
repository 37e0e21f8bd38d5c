// SPDX-License-Identifier: Zlib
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
//
// Also the names of its codes, the cartridge's geometry (the copier header,
// and one table of the layouts: where each puts the record, how its banks
// show the ROM data, the map modes that name it), the two searches for the
// record (by its checksum pair alone, and by all its evidence), and the
// checksum the record must hold (snes.cpp). The image is read through the
// source it is given, in memory or by a read function; the module knows
// nothing of files.

#ifndef CARTKIT_SNES_H
#define CARTKIT_SNES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <cartkit/patch.h>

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

// Where the checksum pair and the reset vector lie in the record.
constexpr std::int32_t SNES_CHECKSUMC_AT = 28;
constexpr std::int32_t SNES_CHECKSUM_AT = 30;
constexpr std::int32_t SNES_RESET_AT = 60;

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
    info.reset = snes_le16(p + SNES_RESET_AT);
    return info;
}

// Names of the header's codes, indexed by the code byte; an empty slot
// (null) is a code without a name.
extern const char* const Cart_Type[256];
extern const char* const RAM_Size[256];
extern const char* const Country_Code[256];

// The country code's name as romgap prints it: "Unknown" for a code
// without one.
const char* snes_country_name(unsigned char country);

// What the cartridge type code's low nibble says the cartridge holds ("ROM",
// "ROM + RAM + battery", "ROM + coprocessor + RAM"), or null.
const char* snes_type_contents(unsigned char type);

// The coprocessor the type code names ("SA-1", "SuperFX"), or null when the
// cartridge holds none.
const char* snes_coprocessor_name(unsigned char type);

// The layout the map mode byte names (SNES_LOROM..), or -1; bit 0x10 set
// is FastROM.
int snes_mode_layout(unsigned char mode);
constexpr bool snes_mode_fast(unsigned char mode)
{
    return (mode & 0x10) != 0;
}

// The bytes a ROM or RAM size code stands for: 1 KiB << code, 0 for code 0
// (no RAM) and for codes past any cartridge.
constexpr std::uint64_t snes_size_of_code(unsigned char code)
{
    return code == 0 || code > 24 ? 0 : std::uint64_t{1024} << code;
}

// The ROM size code's name, counted in megabits as the code counts
// ("2 MB" is 2 megabits, 256 KiB), or null.
const char* snes_rom_size_name(unsigned char code);

// ---------------------------------------------------------------------------
// Geometry

// The copier header that some dumps carry in front of the ROM data: the
// library's PATCH_COPIER_HEADER, as a signed count for offsets in an image.
constexpr std::int64_t SNES_COPIER_SIZE = PATCH_COPIER_HEADER;

// The bytes of ROM data a header's ROM size code states, 1 KiB << code, or 0
// for a code that states none (0, or past 64 MiB).
constexpr std::int64_t snes_rom_size_stated(unsigned code)
{
    return code >= 1 && code <= 16 ? std::int64_t{1024} << code : 0;
}

// The size rule: an image that leaves 512 bytes over whole KiB carries a
// copier header.
constexpr bool snes_copier_by_size(std::int64_t size)
{
    return size % 1024 == SNES_COPIER_SIZE;
}

// The layouts, in the order the record is looked for.
enum SnesLayout { SNES_LOROM, SNES_HIROM, SNES_EXHIROM, SNES_LAYOUTS };

// What a layout is. ROM bank n (of bank bytes) shows at CPU bank first + n
// for the first banks banks, and at extended + (n - banks) for as many more
// past them, where the extended layouts put ROM data past 4 MiB; past those,
// at none.
struct SnesLayoutFacts {
    const char* name;
    std::int64_t record;      // offset of the header record in the ROM data
                              // (behind a copier header, SNES_COPIER_SIZE more)
    std::int64_t bank;        // bytes of ROM data that one CPU bank shows
    std::uint16_t address;    // the address in the CPU bank where they begin
    int first, banks, extended;
    std::int64_t reset_base;  // the ROM offset that address 0 of CPU bank $00 would show
    unsigned modes;           // bit n set: map mode nibble n names this layout
};

// LoROM shows the upper half of each CPU bank from $80, HiROM all of it from
// $C0; bank $00 shows LoROM's first bank, HiROM's upper half of its first
// bank, and ExHiROM's the same of the upper 4 MiB.
constexpr SnesLayoutFacts Snes_Layout[SNES_LAYOUTS] = {
    {"LoROM", 0x7FC0, 0x8000, 0x8000, 0x80, 0x80, 0x00, -0x8000, 1u << 0x0 | 1u << 0x2 | 1u << 0x3},
    {"HiROM", 0xFFC0, 0x10000, 0x0000, 0xC0, 0x40, 0x40, 0, 1u << 0x1 | 1u << 0xA},
    {"ExHiROM", 0x40FFC0, 0x10000, 0x0000, 0xC0, 0x40, 0x40, 0x400000, 1u << 0x5},
};

// The CPU bank where bank n of the ROM data shows, or -1 (past 8 MiB, which
// no layout maps).
constexpr int snes_cpu_bank(int layout, std::int64_t n)
{
    const SnesLayoutFacts& l = Snes_Layout[layout];
    return n < l.banks ? static_cast<int>(l.first + n)
           : n < 2 * l.banks ? static_cast<int>(l.extended + (n - l.banks))
                             : -1;
}

// The ROM offset of the reset vector's target in bank 0, where the CPU starts.
constexpr std::int64_t snes_reset_offset(int layout, std::uint16_t reset)
{
    return Snes_Layout[layout].reset_base + reset;
}

// ---------------------------------------------------------------------------
// Finding the header

// Where an image's bytes come from, size bytes in all: a buffer (data set),
// or else read, which reads n bytes at offset at from from, and returns 1,
// or 0 when they cannot be read.
struct SnesSource {
    const unsigned char* data;
    int (*read)(void* from, std::int64_t at, unsigned char* bytes, std::size_t n);
    std::int64_t size;
    void* from = nullptr;
};

// Reads n bytes at offset at of the image. Returns 1, or 0 when they do not
// lie in it or cannot be read.
int snes_read_at(const SnesSource* src, std::int64_t at, unsigned char* bytes, std::size_t n);

// The search by the checksum pair alone, as romgap takes the header.
struct HeaderProbe {
    snes_info info;
    int header;  // 1: a 512-byte copier header precedes the ROM data
    int hirom;   // 1: HiROM layout, or ExHiROM
    bool found;  // a candidate's checksum pair summed to 0xFFFF
};

// Tries the places in order (each layout's, then the same behind a copier
// header) and stops at the first whose checksum and complement add up to
// exactly 0xFFFF. A place whose record does not lie wholly inside the image
// is skipped unread. When none passes, the copier header and the layout are
// those the evidence shows (snes_find_header: the copier header by the size,
// LoROM when no place shows a header), and info holds the record at that
// place (all zero when it does not fit). Returns 1, or 0 when the image
// cannot be read.
int snes_probe_source(const SnesSource* src, HeaderProbe* probe);

// The same over an image in memory, which never fails to be read.
HeaderProbe snes_probe_header(const unsigned char* rom, std::int32_t size);

struct SnesHeader {
    int layout;            // SNES_LOROM.., or -1: no place shows a cartridge header
    bool copier;           // a 512-byte copier header precedes the ROM data
    std::int64_t base;     // 0 or SNES_COPIER_SIZE
    std::int64_t at;       // file offset of the 62-byte record
    unsigned char record[SNES_INFO_SIZE];
};

// Finds the header by the evidence in each place (map byte, reset vector and
// its first opcode, title, size code, consistent pair): the place with the
// most wins, ties going to the earlier layout, and it must show a header: a
// title of text, and a consistent pair or a map byte naming the layout with
// a reset vector into ROM. copier: -1 guesses from the size (a copier header
// when it leaves 512 bytes over whole KiB), 0 or 1 forces it; layout: -1, or
// the only place looked at. A place whose record does not lie wholly inside
// the image is skipped. Returns 1 with *h filled (h->layout -1 when no place
// shows a header; h->copier and h->base are set either way), 0 when a record
// cannot be read.
int snes_find_header(const SnesSource* src, int copier, int layout, SnesHeader* h);

// ---------------------------------------------------------------------------
// The checksum

// The cartridge presents ROM data whose size is not a power of two by
// mirroring: the part past the largest power of two is repeated to fill the
// next one, and the same rule applies within that part. So the data splits
// into parts of decreasing powers of two, each counted a whole number of
// times. At most one part per bit of the size.
struct SnesSumPart {
    std::int64_t start, size;   // ROM offsets
    std::uint64_t weight;       // times the part is counted
    std::uint64_t sum;          // sum of its bytes so far
};

constexpr int SNES_SUM_MAX_PARTS = 64;

// The sum of an image's ROM data, added a piece at a time.
struct SnesSum {
    SnesSumPart part[SNES_SUM_MAX_PARTS];
    int parts;
    int current;                // the part that the next byte belongs to
    std::int64_t pos;           // ROM offset of the next byte
};

// Splits rom_size bytes of ROM data into their mirrored parts.
void snes_sum_begin(SnesSum* s, std::int64_t rom_size);

// Adds the next n bytes of the ROM data (copier header left out).
void snes_sum_add(SnesSum* s, const unsigned char* bytes, std::size_t n);

// The checksum the header h must hold, once all the ROM data has been added:
// the sum with h's pair counted as a consistent one.
std::uint16_t snes_sum_result(const SnesSum* s, const SnesHeader* h);

// The same over a whole image of size bytes in memory, copier header included.
std::uint16_t snes_checksum(const unsigned char* image, std::int64_t size, const SnesHeader* h);

// The 4 bytes of the consistent pair for checksum, in image order
// (complement, then checksum, each little-endian).
void snes_put_pair(unsigned char out[4], std::uint16_t checksum);

// Sum of n bytes at p: the fast form where the machine has SSE2, and the
// plain one, which every machine runs and the tests compare it with.
std::uint64_t snes_add_bytes(const unsigned char* p, std::size_t n);
std::uint64_t snes_add_bytes_plain(const unsigned char* p, std::size_t n);

#endif
