// SPDX-License-Identifier: Zlib
// snes.cpp -- the names of a Super Nintendo cartridge header's codes, finding
// the header by its checksum pair or by its evidence,
// and the checksum the header must hold.

#include "snes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// The codes' names

constexpr const char* const Cart_Type[256] = {
    "ROM", "ROM + RAM", "ROM + SRAM", "ROM + DSP", "ROM + DSP + RAM", "ROM + DSP + SRAM", "FX",
};

constexpr const char* const RAM_Size[256] = {
    "0 KBits", "16 KBits", "32 KBits", "64 KBits", "128 KBits", "256 KBits",
};

constexpr const char* const Country_Code[256] = {
    "Japan", "America", "PAL",   "Sweden", "Finland", "Denmark", "France",
    "Holland", "Spain", "Germany", "Italy", "China", "India", "Korea",
};

const char* snes_country_name(unsigned char country)
{
    return Country_Code[country] ? Country_Code[country] : "Unknown";
}

const char* snes_type_contents(unsigned char type)
{
    static const char* const contents[] = {
        "ROM",
        "ROM + RAM",
        "ROM + RAM + battery",
        "ROM + coprocessor",
        "ROM + coprocessor + RAM",
        "ROM + coprocessor + RAM + battery",
        "ROM + coprocessor + battery",
    };
    const unsigned low = type & 0x0F;
    return low < sizeof contents / sizeof contents[0] ? contents[low] : nullptr;
}

const char* snes_coprocessor_name(unsigned char type)
{
    // By the high nibble, where the low one says there is one.
    static const char* const chips[16] = {
        "DSP", "SuperFX", "OBC1", "SA-1", "S-DD1", "S-RTC", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, "Super Game Boy or Satellaview", "custom (SPC7110, ST010, ST011, ST018 or CX4)",
    };
    const unsigned low = type & 0x0F;
    return low >= 3 && low <= 6 ? chips[type >> 4] : nullptr;
}

int snes_mode_layout(unsigned char mode)
{
    if ((mode & 0xE0) != 0x20)
        return -1;
    for (int layout = 0; layout < SNES_LAYOUTS; ++layout)
        if (Snes_Layout[layout].modes >> (mode & 0x0F) & 1)
            return layout;
    return -1;
}

const char* snes_rom_size_name(unsigned char code)
{
    switch (code) {
    case 8: return "2 MB";
    case 9: return "4 MB";
    case 10: return "8 MB";
    case 11: return "16 MB";
    case 12: return "32 MB";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The header places

namespace {

// What is known of one candidate place.
struct Candidate {
    bool fits;                      // the 62-byte record lies wholly inside the image
    unsigned char record[SNES_INFO_SIZE];
    int opcode;                     // the byte the reset vector points at, or -1
};

// A first instruction a reset handler plausibly starts with.
bool snes_plausible_start(int opcode)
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
bool snes_title_byte(unsigned char c)
{
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xDF);
}

// The evidence one place's record shows.
struct Evidence {
    bool mode;         // the map mode byte names this layout
    bool reset;        // the reset vector lies in ROM (0x8000 or more)
    bool start;        // and points at a plausible first instruction
    bool title;        // the title is text
    bool size;         // the ROM size code fits the image
    bool room;         // the ROM size code names room enough for the image
    bool pair;         // checksum and complement add up to 0xFFFF
};

// What each piece weighs; the place with the highest total wins.
struct Weights {
    int mode, reset, start, title, size, pair;
};

constexpr Weights Weight = {4, 1, 2, 2, 1, 2};

// Weighs the evidence of one place in an image of rom_size bytes of ROM data.
Evidence snes_evidence(int layout, const Candidate& c, std::int64_t rom_size)
{
    const snes_info info = snes_decode_info(c.record);
    Evidence e{};
    const int nibble = info.mode & 0x0F;
    e.mode = (info.mode & 0x20) != 0 && (Snes_Layout[layout].modes >> nibble & 1) != 0;
    e.reset = info.reset >= 0x8000;
    e.start = e.reset && snes_plausible_start(c.opcode);
    int text = 0;
    e.title = true;
    for (int k = 0; k < 21 && e.title; ++k) {
        if (info.title[k] == 0 && text > 0) {
            // Padding: only zeros may follow.
            for (int j = k; j < 21; ++j)
                e.title = e.title && info.title[j] == 0;
            break;
        }
        e.title = snes_title_byte(info.title[k]);
        ++text;
    }
    // Code n stands for 1 KiB << n: the power of two that holds the image.
    if (const std::int64_t stated = snes_rom_size_stated(info.romsize)) {
        e.room = stated >= rom_size;
        e.size = e.room && stated / 2 < rom_size;
    }
    e.pair = std::uint32_t{info.checksum} + info.checksumc == 0xFFFF;
    return e;
}

int snes_score(const Evidence& e)
{
    return (e.mode ? Weight.mode : 0) + (e.reset ? Weight.reset : 0) + (e.start ? Weight.start : 0) +
           (e.title ? Weight.title : 0) + (e.size ? Weight.size : 0) + (e.pair ? Weight.pair : 0);
}

// Whether the evidence shows a cartridge header at all: a title of text,
// with a consistent pair, or with all that a cartridge needs to start: a map
// byte naming the layout, a reset vector into ROM at a plausible first
// instruction, and a size code with room for the image (a stale or zeroed
// pair, the case --fix is for, is no evidence either way). In bytes that are
// not a header, a text title comes in about one record of 25,000, a
// consistent pair in one of 65,536, and the rest together in about one of
// 5,000, so that random bytes show a header about once in 70 million images.
// Text has no reset vector into ROM and no consistent pair, and zeros no title.
bool snes_shows_header(const Evidence& e)
{
    return e.title && (e.pair || (e.mode && e.start && e.room));
}

}  // namespace

int snes_read_at(const SnesSource* src, std::int64_t at, unsigned char* bytes, std::size_t n)
{
    if (at < 0 || at > src->size || static_cast<std::int64_t>(n) > src->size - at)
        return 0;
    if (src->data) {
        std::memcpy(bytes, src->data + at, n);
        return 1;
    }
    return src->read(src->from, at, bytes, n);
}

int snes_find_header(const SnesSource* src, int copier, int layout, SnesHeader* h)
{
    const std::int64_t size = src->size;
    h->copier = copier >= 0 ? copier == 1 : snes_copier_by_size(size);
    h->base = h->copier ? SNES_COPIER_SIZE : 0;
    h->layout = -1;
    h->at = 0;
    std::memset(h->record, 0, sizeof h->record);
    const std::int64_t rom_size = size - h->base;

    // The candidate records and the bytes their reset vectors point at.
    Candidate places[SNES_LAYOUTS];
    for (int k = 0; k < SNES_LAYOUTS; ++k) {
        Candidate& c = places[k];
        const std::int64_t at = h->base + Snes_Layout[k].record;
        c.fits = (layout < 0 || layout == k) && at + SNES_INFO_SIZE <= size;
        c.opcode = -1;
        if (!c.fits)
            continue;
        if (!snes_read_at(src, at, c.record, SNES_INFO_SIZE))
            return 0;
        const std::int64_t start = snes_reset_offset(k, snes_le16(c.record + SNES_RESET_AT));
        unsigned char op;
        if (start >= 0 && start < rom_size && snes_read_at(src, h->base + start, &op, 1))
            c.opcode = op;
    }

    // The place whose record scores highest; ties go to the earlier layout.
    // It must show a header.
    int best = -1, best_score = -1;
    bool shown = false;
    for (int k = 0; k < SNES_LAYOUTS; ++k) {
        if (!places[k].fits)
            continue;
        const Evidence e = snes_evidence(k, places[k], rom_size);
        const int score = snes_score(e);
        if (score > best_score) {
            best = k;
            best_score = score;
            shown = snes_shows_header(e);
        }
    }
    if (shown) {
        h->layout = best;
        h->at = h->base + Snes_Layout[h->layout].record;
        std::memcpy(h->record, places[h->layout].record, sizeof h->record);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The search by the checksum pair

// The places the header may lie, in the order tried: LoROM, LoROM behind a
// copier header, HiROM, HiROM behind a copier header, and then ExHiROM, which
// only images past 4 MiB reach, in the same two ways.
constexpr int PROBE_PLACES = 2 * SNES_LAYOUTS;

static constexpr std::int64_t probe_place(int k)
{
    return Snes_Layout[k >> 1].record + (k & 1) * SNES_COPIER_SIZE;
}

int snes_probe_source(const SnesSource* src, HeaderProbe* probe)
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
    const std::int64_t at = h.base + Snes_Layout[layout].record;
    std::memset(record, 0, sizeof record);
    if (at + SNES_INFO_SIZE <= src->size && !snes_read_at(src, at, record, SNES_INFO_SIZE))
        return 0;
    probe->info = snes_decode_info(record);
    return 1;
}

HeaderProbe snes_probe_header(const unsigned char* rom, std::int32_t size)
{
    const SnesSource src{rom, nullptr, size};
    HeaderProbe probe;
    snes_probe_source(&src, &probe);
    return probe;
}

// ---------------------------------------------------------------------------
// The checksum

namespace {

std::int64_t snes_ceil2(std::int64_t n)
{
    std::int64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// The times the byte at ROM offset at is counted.
std::uint64_t snes_weight_at(const SnesSum* s, std::int64_t at)
{
    for (int k = 0; k < s->parts; ++k)
        if (at >= s->part[k].start && at < s->part[k].start + s->part[k].size)
            return s->part[k].weight;
    return 0;
}

}  // namespace

void snes_sum_begin(SnesSum* s, std::int64_t rom_size)
{
    s->parts = 0;
    s->current = 0;
    s->pos = 0;
    std::int64_t start = 0, size = rom_size;
    std::uint64_t weight = 1;
    while (size > 0) {
        const std::int64_t ceil = snes_ceil2(size);
        if (ceil == size) {
            s->part[s->parts++] = SnesSumPart{start, size, weight, 0};
            break;
        }
        const std::int64_t p = ceil / 2;
        s->part[s->parts++] = SnesSumPart{start, p, weight, 0};
        const std::int64_t rest = size - p;
        weight *= static_cast<std::uint64_t>(p / snes_ceil2(rest));
        start += p;
        size = rest;
    }
}

std::uint64_t snes_add_bytes_plain(const unsigned char* p, std::size_t n)
{
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < n; ++k)
        sum += p[k];
    return sum;
}

// With SSE2, psadbw against zero adds sixteen bytes into two 64-bit lanes at once.
std::uint64_t snes_add_bytes(const unsigned char* p, std::size_t n)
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
    return lanes + snes_add_bytes_plain(p + k, n - k);
#else
    return snes_add_bytes_plain(p, n);
#endif
}

void snes_sum_add(SnesSum* s, const unsigned char* bytes, std::size_t n)
{
    while (n > 0 && s->current < s->parts) {
        SnesSumPart& part = s->part[s->current];
        const std::int64_t left = part.start + part.size - s->pos;
        const std::size_t take = left < static_cast<std::int64_t>(n) ? static_cast<std::size_t>(left) : n;
        part.sum += snes_add_bytes(bytes, take);
        bytes += take;
        n -= take;
        s->pos += static_cast<std::int64_t>(take);
        if (s->pos == part.start + part.size)
            ++s->current;
    }
}

// The four bytes of any consistent pair add up to 0xFF + 0xFF, so the pair
// found is taken out and that put in, as many times as its bytes are counted.
std::uint16_t snes_sum_result(const SnesSum* s, const SnesHeader* h)
{
    const std::int64_t pair_at = h->at - h->base + SNES_CHECKSUMC_AT;
    const unsigned char* pair = h->record + SNES_CHECKSUMC_AT;
    std::uint64_t sum = 0;
    for (int k = 0; k < s->parts; ++k)
        sum += s->part[k].sum * s->part[k].weight;
    for (int k = 0; k < 4; ++k) {
        const std::uint64_t w = snes_weight_at(s, pair_at + k);
        const unsigned consistent = k < 2 ? 0xFF : 0x00;  // complement FFFF, checksum 0000
        sum += w * consistent - w * pair[k];
    }
    return static_cast<std::uint16_t>(sum);
}

std::uint16_t snes_checksum(const unsigned char* image, std::int64_t size, const SnesHeader* h)
{
    SnesSum sum;
    const std::int64_t rom_size = size > h->base ? size - h->base : 0;
    snes_sum_begin(&sum, rom_size);
    if (rom_size > 0)
        snes_sum_add(&sum, image + h->base, static_cast<std::size_t>(rom_size));
    return snes_sum_result(&sum, h);
}

void snes_put_pair(unsigned char out[4], std::uint16_t checksum)
{
    const std::uint16_t complement = checksum ^ 0xFFFF;
    out[0] = static_cast<unsigned char>(complement);
    out[1] = static_cast<unsigned char>(complement >> 8);
    out[2] = static_cast<unsigned char>(checksum);
    out[3] = static_cast<unsigned char>(checksum >> 8);
}
