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
    CartPieces pieces{};
    FreeRange* ranges = nullptr;
    bool room = false;
    if (size >= 0) {
        room = cart_pieces_open(&pieces, whole ? nullptr : in.fp, whole, size, ROMGAP_PIECE);
        // However the image is cut into pieces, it holds no more ranges than
        // freespace_room(size): their last bytes are 4 KiB apart.
        ranges = static_cast<FreeRange*>(std::malloc(sizeof(FreeRange) * freespace_room(size)));
    }
    if (!room || !ranges) {
        cart_pieces_close(&pieces);
        std::free(whole);
        std::free(ranges);
        cart_input_close(&in);
        return cart_fail("romgap", "Out of memory.");
    }

    // The header first, from the places it may lie; then the scan from the
    // start. Nothing is printed until the whole image has been read.
    const std::int32_t zero = romgap_parse_zero(args.operand[1]);
    const SnesSource src{whole, cart_read_at, size, in.fp};
    HeaderProbe probe{};
    FreeScan scan{};
    int count = 0;
    bool complete = snes_probe_source(&src, &probe);
    const unsigned char* bytes;
    long n;
    while (complete && (n = cart_pieces_next(&pieces, &bytes)) != 0) {
        complete = n > 0;
        if (complete)
            count += freespace_scan(bytes, static_cast<std::int32_t>(n), zero, probe.header, pieces.done == size,
                                     &scan, ranges + count);
    }
    cart_input_close(&in);
    cart_pieces_close(&pieces);
    std::free(whole);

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
