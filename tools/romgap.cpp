// romgap.cpp -- list the free space of a Super Nintendo cartridge image.
//
// Usage: romgap <rom.smc> <zero>
//
// Loads the image (with or without a 512-byte copier header), finds the
// cartridge's internal header, and prints a listing of every stretch of the
// image that holds only the fill byte <zero> (hexadecimal) and ends on a 4 KiB
// boundary of the ROM data.
//
// The probe and the scan are plain functions over bytes in memory, so that the
// tests and fuzz targets can compile this file with ROMGAP_NO_MAIN and call
// them directly. The image is read and scanned a piece at a time.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cartio.h"
#include "options.h"
#include "snes.h"

// ---------------------------------------------------------------------------
// Cartridge header probe

struct HeaderProbe {
    snes_info info;
    int header;  // 1: a 512-byte copier header precedes the ROM data
    int hirom;   // 1: HiROM layout, or ExHiROM
    bool found;  // a candidate's checksum pair summed to 0xFFFF
};

// The places the header may lie, in the order tried: LoROM, LoROM behind a
// copier header, HiROM, HiROM behind a copier header, and then ExHiROM, which
// only images past 4 MiB reach, in the same two ways.
constexpr int PROBE_PLACES = 2 * SNES_LAYOUTS;

constexpr std::int64_t probe_place(int k)
{
    return Header_At[k >> 1] + (k & 1) * SNES_COPIER_SIZE;
}

// Tries the candidate places in order and stops at the first whose checksum
// and complement add up to exactly 0xFFFF. A candidate that does not lie
// wholly inside the image is skipped unread. When none passes, the copier
// header and the layout are those the evidence shows (snes_find_header:
// the copier header by the size, LoROM when no place shows a header), and
// info holds the record at that place (all zero when it does not fit).
// Returns 1, or 0 when the image cannot be read.
int probe_source(const SnesSource* src, HeaderProbe* probe)
{
    *probe = HeaderProbe{};
    unsigned char record[SNES_INFO_SIZE];
    for (int k = 0; k < PROBE_PLACES; ++k) {
        const std::int64_t at = probe_place(k);
        if (at + SNES_INFO_SIZE > src->size)
            continue;
        if (!snes_read_at(src, at, record, SNES_INFO_SIZE))
            return 0;
        probe->info = snes_decode_info(record);
        if (std::uint32_t{probe->info.checksum} + probe->info.checksumc == 0xFFFF) {
            probe->header = k & 1;
            probe->hirom = (k >> 1) != SNES_LOROM;
            probe->found = true;
            return 1;
        }
    }
    SnesHeader h;
    if (!snes_find_header(src, -1, -1, &h))
        return 0;
    const int layout = h.layout >= 0 ? h.layout : SNES_LOROM;
    probe->header = h.copier;
    probe->hirom = layout != SNES_LOROM;
    probe->found = false;
    const std::int64_t at = h.base + Header_At[layout];
    std::memset(record, 0, sizeof record);
    if (at + SNES_INFO_SIZE <= src->size && !snes_read_at(src, at, record, SNES_INFO_SIZE))
        return 0;
    probe->info = snes_decode_info(record);
    return 1;
}

// The same over an image in memory, which never fails to be read.
HeaderProbe probe_header(const unsigned char* rom, std::int32_t size)
{
    const SnesSource src{rom, nullptr, size};
    HeaderProbe probe;
    probe_source(&src, &probe);
    return probe;
}

// ---------------------------------------------------------------------------
// Free-space scan

struct FreeRange {
    std::int32_t start;  // first byte, a multiple of 16
    std::int32_t end;    // last byte, inclusive; 15 more than a multiple of 16
    std::int32_t size;   // end - start + 1
};

// Scan state between pieces of the image. Start with a zeroed FreeScan.
struct FreeScan {
    std::int32_t pos;    // image offset of the next byte to be scanned
    std::int32_t run;    // 16-byte blocks of fill just before pos: a run that may go on
    std::int32_t total;  // sum of the sizes reported
};

// The scan steps through the image in 16-byte blocks; a range needs at least
// SCAN_PROBE bytes of fill from the block where it starts.
constexpr std::int32_t SCAN_STEP = 16;
constexpr std::int32_t SCAN_PROBE = 32;

// The most ranges that a piece of n bytes can complete: their last bytes are
// distinct and all lie at the same place in a 4 KiB page.
constexpr std::int32_t scan_room(std::int32_t n)
{
    return n / 4096 + 2;
}

// A run of fill bytes is probed at each 16-byte step: the first step whose
// 32 bytes are all fill starts a range, which extends to the last whole
// 16-byte block of fill before the first other byte, and the scan resumes
// after it. So a range is exactly a maximal sequence of at least two whole
// blocks of fill, and the scan only has to count whole blocks. This ends the
// sequence counted in scan->run where the block at offset to begins: stores
// it in *range and adds it to the total when it is a free range, and returns
// how many ranges it stored, 0 or 1.
static int romgap_end_run(FreeScan* scan, std::int32_t to, std::int32_t want, FreeRange* range)
{
    const std::int32_t size = scan->run * SCAN_STEP;
    scan->run = 0;
    if (size < SCAN_PROBE || ((to - 1) & 0xFFF) != want)
        return 0;
    *range = FreeRange{to - size, to - 1, size};
    scan->total += size;
    return 1;
}

// Which of the four 16-byte blocks at p hold only the byte zero: bit k is
// set when block k does. The plain form, which every machine runs and the
// tests compare the fast one with.
inline unsigned scan_fill_mask_plain(const unsigned char* p, unsigned char zero)
{
    const std::uint64_t pattern = 0x0101010101010101ull * zero;
    unsigned mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        std::uint64_t a, b;
        std::memcpy(&a, p + 16 * k, 8);
        std::memcpy(&b, p + 16 * k + 8, 8);
        if (((a ^ pattern) | (b ^ pattern)) == 0)
            mask |= 1u << k;
    }
    return mask;
}

// The same with SSE2, where the machine has it: one compare per block.
inline unsigned scan_fill_mask(const unsigned char* p, unsigned char zero)
{
#if defined(__SSE2__)
    const __m128i z = _mm_set1_epi8(static_cast<char>(zero));
    unsigned mask = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, z)) == 0xFFFF) << k;
    }
    return mask;
#else
    return scan_fill_mask_plain(p, zero);
#endif
}

// Scans the next size bytes of the image, which follow those of the previous
// call on the same scan; every piece but the last (last true) must be a
// multiple of 16 bytes long. With header set, the image's first
// SNES_COPIER_SIZE bytes are the copier header, which holds no free space.
// Stores the free ranges that end in the piece, in ascending order, in out,
// which must have room for scan_room(size), adds their sizes to
// scan->total, and returns their number. A zero outside
// 0..255 matches no byte. Allocates nothing and reads each byte once.
// plain picks scan_fill_mask_plain over scan_fill_mask.
int scan_free_space(const unsigned char* bytes, std::int32_t size, std::int32_t zero, int header,
                    bool last, FreeScan* scan, FreeRange* out, bool plain = false)
{
    int found = 0;
    if (zero >= 0 && zero <= 255) {
        const unsigned char fill = static_cast<unsigned char>(zero);
        // The last byte of a range must be the last of a 4 KiB page of the ROM
        // data, which starts SNES_COPIER_SIZE bytes into the file behind a
        // copier header.
        const std::int32_t want = static_cast<std::int32_t>((0xFFF + (header ? SNES_COPIER_SIZE : 0)) & 0xFFF);
        const std::int32_t whole = size / SCAN_STEP * SCAN_STEP;
        // Four blocks at a time. The one to three blocks left over are tested
        // from a copy padded with a byte other than the fill.
        for (std::int32_t k = 0; k < whole; k += 4 * SCAN_STEP) {
            const std::int32_t blocks = whole - k < 4 * SCAN_STEP ? (whole - k) / SCAN_STEP : 4;
            unsigned mask;
            if (blocks == 4) {
                mask = plain ? scan_fill_mask_plain(bytes + k, fill) : scan_fill_mask(bytes + k, fill);
            } else {
                unsigned char tail[4 * SCAN_STEP];
                std::memset(tail, fill ^ 1, sizeof tail);
                std::memcpy(tail, bytes + k, static_cast<std::size_t>(whole - k));
                mask = scan_fill_mask_plain(tail, fill);
            }
            // Behind a copier header, its bytes are never free space.
            const std::int64_t at = std::int64_t{scan->pos} + k;
            if (header && at < SNES_COPIER_SIZE) {
                const std::int64_t inside = (SNES_COPIER_SIZE - at) / SCAN_STEP;
                mask &= inside >= 4 ? 0u : ~0u << inside;
            }
            // Code, and the middle of a free stretch, take one test each.
            if (mask == 0 && scan->run == 0)
                continue;
            if (mask == 0xF) {
                scan->run += 4;
                continue;
            }
            for (std::int32_t b = 0; b < blocks; ++b) {
                if (mask & (1u << b))
                    ++scan->run;
                else if (scan->run != 0)
                    found += romgap_end_run(scan, scan->pos + k + b * SCAN_STEP, want, &out[found]);
            }
        }
        // A part block at the end of the image is never whole.
        if (last || whole != size)
            found += romgap_end_run(scan, scan->pos + whole, want, &out[found]);
    }
    scan->pos += size;
    return found;
}

// ---------------------------------------------------------------------------
// The command

#ifndef ROMGAP_NO_MAIN

// Names of the header codes; an empty slot prints "Unknown".
constexpr const char* Cart_Type[256] = {
    "ROM", "ROM + RAM", "ROM + SRAM", "ROM + DSP", "ROM + DSP + RAM", "ROM + DSP + SRAM", "FX",
};

constexpr const char* RAM_Size[256] = {
    "0 KBits", "16 KBits", "32 KBits", "64 KBits", "128 KBits", "256 KBits",
};

constexpr const char* Country_Code[256] = {
    "Japan", "America", "PAL",   "Sweden", "Finland", "Denmark", "France",
    "Holland", "Spain", "Germany", "Italy", "China", "India", "Korea",
};

static const char* romgap_name(const char* const table[256], unsigned char code)
{
    return table[code] ? table[code] : "Unknown";
}

static const char* romgap_rom_size(unsigned char code)
{
    switch (code) {
    case 8: return "2 MB";
    case 9: return "4 MB";
    case 10: return "8 MB";
    case 11: return "16 MB";
    case 12: return "32 MB";
    default: return "Unknown";
    }
}

// The fill byte as the base-16 conversion reads it; any value outside 0..255,
// including one too large for the conversion, becomes -1, which matches no byte.
static std::int32_t romgap_parse_zero(const char* text)
{
    errno = 0;
    long long v = std::strtoll(text, nullptr, 16);
    if (errno == ERANGE || v < 0 || v > 255)
        return -1;
    return static_cast<std::int32_t>(v);
}

// The image is read and scanned a piece at a time, so that its bytes pass
// through memory that stays in the cache.
constexpr std::int32_t ROMGAP_PIECE = 1 << 18;
static_assert(ROMGAP_PIECE % SCAN_STEP == 0, "pieces are whole blocks");

static void romgap_print_listing(const char* name, std::int32_t size, const HeaderProbe& probe,
                                 const FreeRange* ranges, int count, std::int32_t total)
{
    const snes_info& info = probe.info;
    std::fputs(".rat\n\n", stdout);
    std::fputs("# Filename: ", stdout);
    cart_put_clean(stdout, name, std::strlen(name));
    std::putchar('\n');
    std::printf("# Header: %s\n", probe.header ? "Yes" : "No");
    std::fputs("# Title: ", stdout);
    cart_put_clean(stdout, reinterpret_cast<const char*>(info.title), 20);
    std::putchar('\n');
    std::printf("# HiROM: %s\n", probe.hirom ? "Yes" : "No");
    std::printf("# Type: %s\n", romgap_name(Cart_Type, info.type));
    std::printf("# Rom Size: %s\n", romgap_rom_size(info.romsize));
    std::printf("# Ram Size: %s\n", romgap_name(RAM_Size, info.ramsize));
    std::printf("# File Size: %ld\n", static_cast<long>(size));
    std::printf("# Country: %s\n\n", romgap_name(Country_Code, info.country));
    std::printf("# NMI/VBL: %.4X\n", static_cast<unsigned>(info.nmi));
    std::printf("# Reset: %.4X\n\n", static_cast<unsigned>(info.reset));
    std::fputs("PUBLIC\n", stdout);
    for (int k = 0; k < count; ++k)
        std::printf("\t%.6lX-%.6lX\t# %ld bytes\n", static_cast<unsigned long>(ranges[k].start),
                    static_cast<unsigned long>(ranges[k].end), static_cast<long>(ranges[k].size));
    std::printf("END\n# %ld bytes total.\n", static_cast<long>(total));
}

// No options: the fill byte may have a sign.
constexpr CartCommand ROMGAP = {"romgap", "Usage: romgap <rom.smc> <zero>\n", 1, nullptr, 0, 2, 2, true};

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = cart_begin(&ROMGAP, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const char* name = args.operand[0];

    // A file is read a piece at a time; a pipe or FIFO is read whole first,
    // since its size is known only at its end.
    CartInput in;
    if (!cart_input_open(&in, name, CART_INPUT_PIPE))
        return cart_fail(name, in.message);
    unsigned char* whole = nullptr;
    std::int64_t measured = in.file.size;
    if (!in.file.regular) {
        std::size_t n = 0;
        const CartRead got = cart_input_read_all(&in, INT32_MAX, &whole, &n);
        if (got == CART_READ_ERROR) {
            cart_input_close(&in);
            return cart_fail(name, "Read error.");
        }
        measured = got == CART_READ_OK ? static_cast<std::int64_t>(n) : -1;
    }
    // Larger images are more than the signed 32-bit sizes of the listing hold.
    const std::int32_t size = measured >= 0 && measured <= INT32_MAX ? static_cast<std::int32_t>(measured) : -1;
    unsigned char* piece = nullptr;
    FreeRange* ranges = nullptr;
    if (size >= 0) {
        piece = whole ? whole : static_cast<unsigned char*>(cart_alloc_pages(ROMGAP_PIECE));
        // However the image is cut into pieces, it holds no more ranges than
        // scan_room(size): their last bytes are 4 KiB apart.
        ranges = static_cast<FreeRange*>(std::malloc(sizeof(FreeRange) * scan_room(size)));
    }
    if (!piece || !ranges) {
        if (whole)
            std::free(whole);
        else
            cart_free_pages(piece);
        std::free(ranges);
        cart_input_close(&in);
        return cart_fail("romgap", "Out of memory.");
    }

    // The header first, from the places it may lie; then the scan from the
    // start. Nothing is printed until the whole image has been read.
    const std::int32_t zero = romgap_parse_zero(args.operand[1]);
    const SnesSource src{whole, whole ? nullptr : in.fp, size};
    HeaderProbe probe{};
    FreeScan scan{};
    int count = 0;
    bool complete = probe_source(&src, &probe) && (whole || cart_rewind(in.fp));
    std::int32_t done = 0;
    while (complete) {
        const std::int32_t n = size - done < ROMGAP_PIECE ? size - done : ROMGAP_PIECE;
        const unsigned char* bytes = whole ? whole + done : piece;
        bool failed = false;
        if (!whole && cart_read(in.fp, piece, static_cast<std::size_t>(n), &failed) != static_cast<std::size_t>(n)) {
            complete = false;
            break;
        }
        done += n;
        count += scan_free_space(bytes, n, zero, probe.header, done == size, &scan, ranges + count);
        if (done == size)
            break;
    }
    cart_input_close(&in);
    if (whole)
        std::free(whole);
    else
        cart_free_pages(piece);

    if (!complete) {
        std::free(ranges);
        return cart_fail(name, "Read error.");
    }
    if (!probe.found)
        cart_warn(name, "Bad checksum.");
    romgap_print_listing(name, size, probe, ranges, count, scan.total);
    std::free(ranges);

    // A listing that did not reach its reader is not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return cart_fail("romgap", "Write error.");
    return 0;
}

#endif  // ROMGAP_NO_MAIN
