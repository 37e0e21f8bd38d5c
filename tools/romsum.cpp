// romsum.cpp -- check and fix the checksum of a Super Nintendo cartridge image.
//
// Usage: romsum [--fix] [--lorom | --hirom | --exhirom] [--copier | --no-copier] IMAGE
//
// Finds the cartridge header by the evidence in each candidate record (map
// mode, reset vector, title, size code, checksum pair), computes the checksum
// the cartridge presents, mirrored parts included, and reports it; --fix
// writes the right pair into the header in place. Exit status as cmp's: 0 the
// pair is right (or was fixed), 1 it is wrong, 2 trouble.
//
// The choice and the sum are plain functions over bytes, so that the tests
// and fuzz targets can compile this file with ROMSUM_NO_MAIN and call them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cartio.h"
#include "snes.h"

// ---------------------------------------------------------------------------
// The header places

enum RomLayout { ROM_LOROM, ROM_HIROM, ROM_EXHIROM, ROM_LAYOUTS };

constexpr const char* Layout_Name[ROM_LAYOUTS] = {"LoROM", "HiROM", "ExHiROM"};

// Offsets of the header record in the ROM data (behind a copier header, the
// file offsets are 0x200 more).
constexpr std::int64_t Header_At[ROM_LAYOUTS] = {0x7FC0, 0xFFC0, 0x40FFC0};

// The copier header that some dumps carry in front of the ROM data.
constexpr std::int64_t COPIER_SIZE = 0x200;

// What romsum knows of one candidate place.
struct Candidate {
    bool fits;                      // the 62-byte record lies wholly inside the image
    unsigned char record[SNES_INFO_SIZE];
    int opcode;                     // the byte the reset vector points at, or -1
};

// The ROM offset of the reset vector's target in bank 0, where the CPU starts.
inline std::int64_t romsum_reset_offset(int layout, std::uint16_t reset)
{
    switch (layout) {
    case ROM_LOROM: return reset - 0x8000;
    case ROM_HIROM: return reset;
    default: return 0x400000 + std::int64_t{reset};  // banks 00-3F show the upper 4 MiB
    }
}

// A first instruction a reset handler plausibly starts with.
static bool romsum_plausible_start(int opcode)
{
    switch (opcode) {
    case 0x78:  // sei
    case 0x18:  // clc
    case 0x38:  // sec
    case 0xD8:  // cld
    case 0xFB:  // xce
    case 0x9C: case 0x64:  // stz
    case 0x4C: case 0x6C: case 0x7C:  // jmp
    case 0x5C: case 0xDC:  // jml
    case 0x20: case 0x22:  // jsr, jsl
    case 0xC2: case 0xE2:  // rep, sep
    case 0xA9: case 0xA2: case 0xA0:  // lda, ldx, ldy immediate
    case 0x80: case 0x82:  // bra, brl
    case 0x8B: case 0x4B: case 0x0B: case 0x08:  // phb, phk, phd, php
        return true;
    default:
        return false;
    }
}

// Printable ASCII, or JIS X 0201 katakana.
static bool romsum_title_byte(unsigned char c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF);
}

// The weights of the evidence; the place with the highest total wins.
struct Evidence {
    int mode;          // the map mode byte names this layout
    int reset;         // the reset vector lies in ROM (0x8000 or more)
    int start;         // and points at a plausible first instruction
    int title;         // the title is text
    int size;          // the ROM size code fits the image
    int pair;          // checksum and complement add up to 0xFFFF
};

constexpr Evidence Weight = {4, 1, 2, 2, 1, 2};

// Scores the record of one place in an image of rom_size bytes of ROM data.
static int romsum_score(int layout, const Candidate& c, std::int64_t rom_size)
{
    const snes_info info = snes_decode_info(c.record);
    int score = 0;
    const int nibble = info.mode & 0x0F;
    const bool mode = (info.mode & 0x20) != 0 &&
                      (layout == ROM_LOROM ? nibble == 0 || nibble == 2 || nibble == 3
                       : layout == ROM_HIROM ? nibble == 1 || nibble == 0xA
                                             : nibble == 5);
    if (mode)
        score += Weight.mode;
    if (info.reset >= 0x8000) {
        score += Weight.reset;
        if (romsum_plausible_start(c.opcode))
            score += Weight.start;
    }
    int text = 0;
    bool title = true;
    for (int k = 0; k < 21 && title; ++k) {
        if (info.title[k] == 0 && text > 0) {
            // Padding: only zeros may follow.
            for (int j = k; j < 21; ++j)
                title = title && info.title[j] == 0;
            break;
        }
        title = romsum_title_byte(info.title[k]);
        ++text;
    }
    if (title)
        score += Weight.title;
    // Code n stands for 1 KiB << n: the power of two that holds the image.
    if (info.romsize >= 1 && info.romsize <= 16) {
        const std::int64_t stated = std::int64_t{1024} << info.romsize;
        if (stated >= rom_size && stated / 2 < rom_size)
            score += Weight.size;
    }
    if (std::uint32_t{info.checksum} + info.checksumc == 0xFFFF)
        score += Weight.pair;
    return score;
}

// The layout whose record scores highest; ties go to the earlier layout
// (LoROM, then HiROM). Returns -1 when no record fits.
int romsum_choose(const Candidate (&places)[ROM_LAYOUTS], std::int64_t rom_size)
{
    int best = -1, best_score = -1;
    for (int layout = 0; layout < ROM_LAYOUTS; ++layout) {
        if (!places[layout].fits)
            continue;
        const int score = romsum_score(layout, places[layout], rom_size);
        if (score > best_score) {
            best = layout;
            best_score = score;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------
// The checksum

// The cartridge presents ROM data whose size is not a power of two by
// mirroring: the part past the largest power of two is repeated to fill the
// next one, and the same rule applies within that part. So the data splits
// into parts of decreasing powers of two, each counted a whole number of
// times. At most one part per bit of the size.
struct SumPart {
    std::int64_t start, size;   // ROM offsets
    std::uint64_t weight;       // times the part is counted
    std::uint64_t sum;          // sum of its bytes so far
};

constexpr int ROMSUM_MAX_PARTS = 64;

struct RomSum {
    SumPart part[ROMSUM_MAX_PARTS];
    int parts;
    int current;                // the part that the next byte belongs to
    std::int64_t pos;           // ROM offset of the next byte
};

static std::int64_t romsum_ceil2(std::int64_t n)
{
    std::int64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Splits rom_size bytes of ROM data into their mirrored parts.
void romsum_begin(RomSum* s, std::int64_t rom_size)
{
    s->parts = 0;
    s->current = 0;
    s->pos = 0;
    std::int64_t start = 0, size = rom_size;
    std::uint64_t weight = 1;
    while (size > 0) {
        const std::int64_t ceil = romsum_ceil2(size);
        if (ceil == size) {
            s->part[s->parts++] = SumPart{start, size, weight, 0};
            break;
        }
        const std::int64_t p = ceil / 2;
        s->part[s->parts++] = SumPart{start, p, weight, 0};
        const std::int64_t rest = size - p;
        weight *= static_cast<std::uint64_t>(p / romsum_ceil2(rest));
        start += p;
        size = rest;
    }
}

// Sum of n bytes at p. The plain form, which every machine runs and the
// tests compare the fast one with.
inline std::uint64_t romsum_add_bytes_plain(const unsigned char* p, std::size_t n)
{
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += p[k];
    return sum;
}

// The same with SSE2, where the machine has it: psadbw against zero adds
// sixteen bytes into two 64-bit lanes at once.
inline std::uint64_t romsum_add_bytes(const unsigned char* p, std::size_t n)
{
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, b = zero;
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), zero));
        b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 16)), zero));
    }
    const __m128i s = _mm_add_epi64(a, b);
    const std::uint64_t lanes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) +
                                static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
    return lanes + romsum_add_bytes_plain(p + k, n - k);
#else
    return romsum_add_bytes_plain(p, n);
#endif
}

// Adds the next n bytes of the ROM data.
void romsum_add(RomSum* s, const unsigned char* bytes, std::size_t n)
{
    while (n > 0 && s->current < s->parts) {
        SumPart& part = s->part[s->current];
        const std::int64_t left = part.start + part.size - s->pos;
        const std::size_t take = left < static_cast<std::int64_t>(n) ? static_cast<std::size_t>(left) : n;
        part.sum += romsum_add_bytes(bytes, take);
        bytes += take;
        n -= take;
        s->pos += static_cast<std::int64_t>(take);
        if (s->pos == part.start + part.size)
            ++s->current;
    }
}

// The times the byte at ROM offset at is counted.
static std::uint64_t romsum_weight_at(const RomSum* s, std::int64_t at)
{
    for (int k = 0; k < s->parts; ++k)
        if (at >= s->part[k].start && at < s->part[k].start + s->part[k].size)
            return s->part[k].weight;
    return 0;
}

// The checksum the header must hold, once all the ROM data has been added:
// the sum with the pair at ROM offset pair_at made consistent. The four bytes
// of any consistent pair add up to 0xFF + 0xFF, so the pair found is taken out
// and that put in, as many times as its bytes are counted.
std::uint16_t romsum_result(const RomSum* s, std::int64_t pair_at, const unsigned char pair[4])
{
    std::uint64_t sum = 0;
    for (int k = 0; k < s->parts; ++k)
        sum += s->part[k].sum * s->part[k].weight;
    for (int k = 0; k < 4; ++k) {
        const std::uint64_t w = romsum_weight_at(s, pair_at + k);
        const unsigned consistent = k < 2 ? 0xFF : 0x00;  // complement FFFF, checksum 0000
        sum += w * consistent - w * pair[k];
    }
    return static_cast<std::uint16_t>(sum);
}

// ---------------------------------------------------------------------------
// The command

#ifndef ROMSUM_NO_MAIN

// The largest image romsum reads; ROM data never comes near it.
constexpr std::int64_t ROMSUM_MAX_IMAGE = 0x7FFFFFFF;

// The image is summed a piece at a time.
constexpr std::size_t ROMSUM_PIECE = 1 << 18;

// Trouble: one line on standard error, nothing on standard output, status 2.
static int romsum_trouble(const char* name, const char* text)
{
    return cart_fail(name, text, 2);
}

constexpr const char* ROMSUM_USAGE =
    "Usage: romsum [--fix] [--lorom | --hirom | --exhirom] [--copier | --no-copier] IMAGE\n";

static int romsum_usage()
{
    std::fputs(ROMSUM_USAGE, stderr);
    return 2;
}

// Reads n bytes at file offset at. Returns 1, or 0 when they cannot all be read.
static int romsum_read_at(std::FILE* fp, std::int64_t at, unsigned char* bytes, std::size_t n)
{
    return cart_seek(fp, at) && std::fread(bytes, 1, n, fp) == n;
}

int main(int argc, char** argv)
{
    cart_start(&argc, &argv);
    // A help text that cannot be written is trouble too.
    const int asked = cart_help_version(argc, argv, "romsum", ROMSUM_USAGE);
    if (asked >= 0)
        return asked == 0 ? 0 : 2;
    bool fix = false;
    int forced = -1;     // a layout given on the command line
    int copier = -1;     // 1 --copier, 0 --no-copier
    const char* name = nullptr;
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        int layout = std::strcmp(a, "--lorom") == 0     ? ROM_LOROM
                     : std::strcmp(a, "--hirom") == 0   ? ROM_HIROM
                     : std::strcmp(a, "--exhirom") == 0 ? ROM_EXHIROM
                                                        : -1;
        if (std::strcmp(a, "--fix") == 0 && !fix) {
            fix = true;
        } else if (layout >= 0 && forced < 0) {
            forced = layout;
        } else if ((std::strcmp(a, "--copier") == 0 || std::strcmp(a, "--no-copier") == 0) && copier < 0) {
            copier = a[2] == 'c';
        } else if (std::strcmp(a, "--") == 0 && k + 2 == argc && !name) {
            name = argv[++k];
        } else if ((a[0] != '-' || std::strcmp(a, "-") == 0) && !name) {
            name = a;
        } else {
            return romsum_usage();
        }
    }
    if (!name)
        return romsum_usage();

    // A FIFO is refused before it is opened: opening one waits for a writer.
    CartFile file;
    if (cart_file_named(name, &file) && !file.regular && !file.directory)
        return romsum_trouble(name, "Not a regular file.");
    std::FILE* fp = cart_fopen(name, "rb");
    if (fp && (!cart_file_of(fp, &file) || file.directory)) {
        std::fclose(fp);
        fp = nullptr;
    }
    if (!fp)
        return romsum_trouble(name, "File not found");
    if (!file.regular) {
        std::fclose(fp);
        return romsum_trouble(name, "Not a regular file.");
    }
    if (file.size > ROMSUM_MAX_IMAGE) {
        std::fclose(fp);
        return romsum_trouble(name, "Image too large.");
    }
    const std::int64_t size = file.size;
    const bool has_copier = copier >= 0 ? copier == 1 : size % 1024 == 512;
    const std::int64_t base = has_copier ? COPIER_SIZE : 0;
    const std::int64_t rom_size = size - base;

    // The candidate records and the bytes their reset vectors point at.
    Candidate places[ROM_LAYOUTS];
    for (int layout = 0; layout < ROM_LAYOUTS; ++layout) {
        Candidate& c = places[layout];
        const std::int64_t at = base + Header_At[layout];
        c.fits = (forced < 0 || forced == layout) && at + SNES_INFO_SIZE <= size;
        c.opcode = -1;
        if (!c.fits)
            continue;
        if (!romsum_read_at(fp, at, c.record, SNES_INFO_SIZE)) {
            std::fclose(fp);
            return romsum_trouble(name, "Read error.");
        }
        const std::int64_t start = romsum_reset_offset(layout, snes_le16(c.record + 60));
        unsigned char op;
        if (start >= 0 && start < rom_size && romsum_read_at(fp, base + start, &op, 1))
            c.opcode = op;
    }
    const int layout = romsum_choose(places, rom_size);
    if (layout < 0) {
        std::fclose(fp);
        return romsum_trouble(name, "No cartridge header.");
    }
    const std::int64_t header_at = base + Header_At[layout];
    const unsigned char* record = places[layout].record;

    // Sum the ROM data, copier header left out.
    RomSum sum;
    romsum_begin(&sum, rom_size);
    unsigned char* piece = static_cast<unsigned char*>(cart_alloc_pages(ROMSUM_PIECE));
    if (!piece) {
        std::fclose(fp);
        return romsum_trouble("romsum", "Out of memory.");
    }
    bool complete = cart_rewind(fp);
    std::int64_t done = 0;
    while (complete && done < size) {
        const std::size_t n = size - done < static_cast<std::int64_t>(ROMSUM_PIECE)
                                  ? static_cast<std::size_t>(size - done) : ROMSUM_PIECE;
        bool failed = false;
        if (cart_read(fp, piece, n, &failed) != n) {
            complete = false;
            break;
        }
        // The copier header lies in the first piece.
        const std::size_t skip = done < base ? static_cast<std::size_t>(base - done) : 0;
        if (skip < n)
            romsum_add(&sum, piece + skip, n - skip);
        done += static_cast<std::int64_t>(n);
    }
    std::fclose(fp);
    cart_free_pages(piece);
    if (!complete)
        return romsum_trouble(name, "Read error.");

    const snes_info info = snes_decode_info(record);
    const std::uint16_t computed =
        romsum_result(&sum, header_at - base + SNES_CHECKSUMC_AT, record + SNES_CHECKSUMC_AT);
    const bool right = info.checksum == computed && info.checksumc == (computed ^ 0xFFFF);
    const char* status = right ? "OK" : "Wrong";

    if (fix && !right) {
        // Only the four bytes of the pair change; the file keeps its size,
        // its other bytes, its links and its permissions.
        unsigned char pair[4];
        const std::uint16_t complement = computed ^ 0xFFFF;
        pair[0] = static_cast<unsigned char>(complement);
        pair[1] = static_cast<unsigned char>(complement >> 8);
        pair[2] = static_cast<unsigned char>(computed);
        pair[3] = static_cast<unsigned char>(computed >> 8);
        std::FILE* out = cart_fopen(name, "r+b");
        if (!out)
            return romsum_trouble(name, "Can't open for write.");
        bool ok = cart_seek(out, header_at + SNES_CHECKSUMC_AT) && std::fwrite(pair, 1, 4, out) == 4;
        ok = std::fclose(out) == 0 && ok;
        if (!ok)
            return romsum_trouble(name, "Write error.");
        status = "Fixed";
    }

    std::fputs("File: ", stdout);
    cart_put_clean(stdout, name, std::strlen(name));
    std::fputs("\nTitle: ", stdout);
    cart_put_clean(stdout, reinterpret_cast<const char*>(info.title), 20);
    std::printf("\nSize: %lld\n", static_cast<long long>(size));
    std::printf("Copier header: %s\n", has_copier ? "Yes" : "No");
    std::printf("Layout: %s\n", Layout_Name[layout]);
    std::printf("Header offset: 0x%06llX\n", static_cast<unsigned long long>(header_at));
    std::printf("Stored checksum: 0x%04X\n", static_cast<unsigned>(info.checksum));
    std::printf("Stored complement: 0x%04X\n", static_cast<unsigned>(info.checksumc));
    std::printf("Computed checksum: 0x%04X\n", static_cast<unsigned>(computed));
    std::printf("Status: %s\n", status);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return romsum_trouble("romsum", "Write error.");
    return right || fix ? 0 : 1;
}

#endif  // ROMSUM_NO_MAIN
