// SPDX-License-Identifier: Zlib
// romgap.cpp -- list the free space of a Super Nintendo cartridge image.
//
// Usage: romgap <rom.smc> <zero>
//
// Loads the image (with or without a 512-byte copier header), finds the
// cartridge's internal header, and prints a listing of every stretch of the
// image that holds only the fill byte <zero> (hexadecimal) and ends on a 4 KiB
// boundary of the ROM data.
//
// The header is taken by its checksum pair (probe_source, snes.h), and the
// image is read and scanned a piece at a time (freespace_scan,
// freespace.h), from a file or from memory when it came through a pipe.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "cartzip.h"
#include "freespace.h"
#include "listing.h"
#include "options.h"
#include "snes.h"
#include "split.h"

// A code's name, or "Unknown".
static const char* romgap_name(const char* name)
{
    return name ? name : "Unknown";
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
static_assert(ROMGAP_PIECE % FREESPACE_STEP == 0, "pieces are whole blocks");

static void romgap_print_listing(const char* name, std::int32_t size, const HeaderProbe& probe,
                                 const FreeRange* ranges, int count, std::int32_t total)
{
    const snes_info& info = probe.info;
    // The title up to its first zero byte, 20 bytes at most.
    char title[21] = {};
    std::memcpy(title, info.title, 20);
    char file_size[24], nmi[16], reset[16];
    std::snprintf(file_size, sizeof file_size, "%ld", static_cast<long>(size));
    std::snprintf(nmi, sizeof nmi, "%.4X", static_cast<unsigned>(info.nmi));
    std::snprintf(reset, sizeof reset, "%.4X", static_cast<unsigned>(info.reset));
    const char* value[LISTING_LINES] = {};
    value[LISTING_FILENAME] = name;
    value[LISTING_HEADER] = probe.header ? "Yes" : "No";
    value[LISTING_TITLE] = title;
    value[LISTING_HIROM] = probe.hirom ? "Yes" : "No";
    value[LISTING_TYPE] = romgap_name(Cart_Type[info.type]);
    value[LISTING_ROM_SIZE] = romgap_name(snes_rom_size_name(info.romsize));
    value[LISTING_RAM_SIZE] = romgap_name(RAM_Size[info.ramsize]);
    value[LISTING_FILE_SIZE] = file_size;
    value[LISTING_COUNTRY] = snes_country_name(info.country);
    value[LISTING_NMI] = nmi;
    value[LISTING_RESET] = reset;
    listing_write(stdout, value, ranges, count, total);
}

// One part of the image, scanned by romgap_scan: its pieces, the scan
// through them and the ranges found.
struct RomgapPart {
    CartPieces pieces;
    FreeScan scan;
    FreeRange* ranges;
    int count;
    std::int32_t zero;
    int copier;
    std::int32_t size;   // the image's
    bool complete;       // every piece was read
};

static void* romgap_scan(void* arg)
{
    RomgapPart* p = static_cast<RomgapPart*>(arg);
    const unsigned char* bytes;
    long n;
    while (p->complete && (n = cart_pieces_next(&p->pieces, &bytes)) != 0) {
        p->complete = n > 0;
        if (p->complete)
            p->count += freespace_scan(bytes, static_cast<std::int32_t>(n), p->zero, p->copier,
                                       p->pieces.done == p->size, &p->scan, p->ranges + p->count);
    }
    return nullptr;
}

// 1 when the block of FREESPACE_STEP bytes at p holds only fill.
static bool romgap_all_fill(const unsigned char* p, unsigned char fill)
{
    for (std::int32_t k = 0; k < FREESPACE_STEP; ++k)
        if (p[k] != fill)
            return false;
    return true;
}

// Joins the second part's scan to the first's. A run of fill that the first
// left open at the cut goes on into the second, which took it for a run
// of its own: the first goes on reading from the cut up to the run's end,
// and the second's range at the cut, if it found one, is left out. Then the
// second's ranges follow the first's. Returns false when the file cannot be
// read again.
static bool romgap_join(RomgapPart* first, const RomgapPart* second, std::FILE* fp)
{
    const std::int32_t cut = second->pieces.from;
    int skip = 0;
    std::int32_t total = second->scan.total;
    if (first->scan.run > 0) {
        if (second->count > 0 && second->ranges[0].start == cut) {
            skip = 1;
            total -= second->ranges[0].size;
        }
        CartPieces more;
        if (!cart_pieces_open_at(&more, fp, nullptr, cut, first->size, ROMGAP_PIECE))
            return false;
        const unsigned char fill = static_cast<unsigned char>(first->zero);
        const unsigned char* bytes;
        long n;
        while ((n = cart_pieces_next(&more, &bytes)) > 0) {
            // The block that ends the run, or the end of the image.
            long k = 0;
            while (k + FREESPACE_STEP <= n && romgap_all_fill(bytes + k, fill))
                k += FREESPACE_STEP;
            const bool ended = k < n;
            const long take = ended && k + FREESPACE_STEP < n ? k + FREESPACE_STEP : n;
            const bool last = more.done - n + take == first->size;
            first->count += freespace_scan(bytes, static_cast<std::int32_t>(take), first->zero, first->copier, last,
                                           &first->scan, first->ranges + first->count);
            if (ended || last)
                break;
        }
        cart_pieces_close(&more);
        if (n < 0)
            return false;
    }
    for (int k = skip; k < second->count; ++k)
        first->ranges[first->count++] = second->ranges[k];
    first->scan.total += total;
    return true;
}

// No options: the fill byte may have a sign.
// What --help says (options.h).
constexpr const char* ROMGAP_HELP =
    "List the free space of a Super Nintendo cartridge image.\n"
    "\n"
    "  <rom.smc>         the image, with or without a copier header\n"
    "  <zero>            the byte that fills free space, in hexadecimal (00, ff)\n";

constexpr CartCommand ROMGAP = {"romgap", "Usage: romgap <rom.smc> <zero>\n", ROMGAP_HELP, 1, nullptr, 0, 2, 2, true};

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&ROMGAP, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const char* name = args.operand[0];

    // A file is read a piece at a time; a pipe or FIFO is read whole first,
    // since its size is known only at its end.
    // An image in a zip archive is read whole too.
    CartInput in{};
    unsigned char* whole = nullptr;
    std::int64_t measured = 0;
    std::size_t zipped = 0;
    if (cartzip_named(name)) {
        if (!cartzip_load("romgap", name, INT32_MAX, "Image too large.", &whole, &zipped))
            return 1;
        measured = static_cast<std::int64_t>(zipped);
    } else if (!cart_input_open(&in, name, CART_INPUT_PIPE)) {
        return cart_fail(name, in.message);
    } else {
        measured = in.file.size;
    }
    if (!whole && !in.file.regular) {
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
    // A large file is scanned in two parts at once, each read by itself.
    const std::int32_t cut = size < 0 || whole ? size : static_cast<std::int32_t>(split_point(size, ROMGAP_PIECE));
    RomgapPart part[2] = {};
    bool room = size >= 0;
    for (int k = 0; k < 2 && room; ++k) {
        const std::int32_t from = k == 0 ? 0 : cut, to = k == 0 ? cut : size;
        room = cart_pieces_open_at(&part[k].pieces, whole ? nullptr : in.fp, whole, from, to, ROMGAP_PIECE);
        // However the image is cut into pieces, it holds no more ranges than
        // freespace_room(size): their last bytes are 4 KiB apart.
        part[k].ranges = static_cast<FreeRange*>(std::malloc(sizeof(FreeRange) * freespace_room(k == 0 ? size : to - from)));
        room = room && part[k].ranges;
        part[k].scan.pos = from;
        part[k].size = size;
        part[k].complete = true;
    }
    if (!room) {
        for (RomgapPart& p : part) {
            cart_pieces_close(&p.pieces);
            std::free(p.ranges);
        }
        std::free(whole);
        cart_input_close(&in);
        return cart_fail("romgap", "Out of memory.");
    }

    // The header first, from the places it may lie; then the scan from the
    // start. Nothing is printed until the whole image has been read.
    const std::int32_t zero = romgap_parse_zero(args.operand[1]);
    const SnesSource src{whole, cart_read_at, size, in.fp};
    HeaderProbe probe{};
    bool complete = snes_probe_source(&src, &probe);
    for (RomgapPart& p : part) {
        p.zero = zero;
        p.copier = probe.header;
    }
    if (complete) {
        split_run(romgap_scan, &part[0], &part[1], cut < size);
        complete = part[0].complete && part[1].complete;
    }
    if (complete && cut < size)
        complete = romgap_join(&part[0], &part[1], whole ? nullptr : in.fp);
    cart_input_close(&in);
    for (RomgapPart& p : part)
        cart_pieces_close(&p.pieces);
    std::free(whole);
    std::free(part[1].ranges);
    FreeRange* ranges = part[0].ranges;
    const int count = part[0].count;
    const FreeScan& scan = part[0].scan;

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
