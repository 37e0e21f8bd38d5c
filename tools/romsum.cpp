// SPDX-License-Identifier: Zlib
// romsum.cpp -- check and fix the checksum of a Super Nintendo cartridge image.
//
// Usage: romsum [--fix] [--lorom | --hirom | --exhirom] [--copier | --no-copier] [--quiet] IMAGE
//
// Finds the cartridge header by the evidence in each candidate record (map
// mode, reset vector, title, size code, checksum pair), computes the checksum
// the cartridge presents, mirrored parts included, and reports it; --fix
// writes the right pair into the header in place. Exit status as cmp's: 0 the
// pair is right (or was fixed), 1 it is wrong, 2 trouble.
//
// The search and the sum are those of snes.h, which the tests and fuzz
// targets call directly.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "cartzip.h"
#include "options.h"
#include "progress.h"
#include "snes.h"
#include "split.h"

// The largest image romsum reads; ROM data never comes near it.
constexpr std::int64_t ROMSUM_MAX_IMAGE = 0x7FFFFFFF;

// The image is summed a piece at a time.
constexpr std::size_t ROMSUM_PIECE = 1 << 18;

// Trouble: one line on standard error, nothing on standard output, status 2.
static int romsum_trouble(const char* name, const char* text)
{
    return cart_fail(name, text, 2);
}

// The layouts' options in the order of SnesLayout; one of them at most, and
// --copier or --no-copier at most. A help text that cannot be written is
// trouble too.
enum { ROMSUM_LOROM, ROMSUM_HIROM, ROMSUM_EXHIROM, ROMSUM_FIX, ROMSUM_COPIER, ROMSUM_NO_COPIER, ROMSUM_QUIET };
constexpr CartOption ROMSUM_OPTIONS[] = {
    {"--lorom", 0, false, 1}, {"--hirom", 0, false, 1}, {"--exhirom", 0, false, 1},
    {"--fix", 0, false, 0},   {"--copier", 0, false, 2}, {"--no-copier", 0, false, 2},
    OPTIONS_QUIET,
};
// What --help says (options.h).
constexpr const char* ROMSUM_HELP =
    "Check and fix the checksum of a Super Nintendo cartridge image.\n"
    "\n"
    "  IMAGE             the image, with or without a copier header\n"
    "  --fix             write the right checksum pair into the header, in place\n"
    "  --lorom           take the header where LoROM keeps it, whatever the\n"
    "                    evidence\n"
    "  --hirom           the same for HiROM\n"
    "  --exhirom         the same for ExHiROM\n"
    "  --copier          the image has a copier header, whatever its size\n"
    "  --no-copier       the image has none, whatever its size\n"
    OPTIONS_HELP_QUIET;

constexpr CartCommand ROMSUM = {
    "romsum", "Usage: romsum [--fix] [--lorom | --hirom | --exhirom] [--copier | --no-copier] [--quiet] IMAGE\n", ROMSUM_HELP, 2,
    ROMSUM_OPTIONS, sizeof ROMSUM_OPTIONS / sizeof ROMSUM_OPTIONS[0], 1, 1, false};

// One part of the image, summed by romsum_add.
struct RomsumPart {
    CartPieces pieces;
    SnesSum sum;
    std::int64_t base;   // where the ROM data begins, past a copier header
    long read;           // 0 once the part is read, -1 when it cannot be
    Progress* progress;  // how far it is, for the part that shows it, or null
};

// Adds the bytes of a part's pieces to its sum.
static void* romsum_add(void* arg)
{
    RomsumPart* part = static_cast<RomsumPart*>(arg);
    const unsigned char* bytes;
    long n;
    while ((n = cart_pieces_next(&part->pieces, &bytes)) > 0) {
        // The copier header lies in the first piece.
        const std::int64_t done = part->pieces.done - n;
        const std::size_t skip = done < part->base ? static_cast<std::size_t>(part->base - done) : 0;
        if (skip < static_cast<std::size_t>(n))
            snes_sum_add(&part->sum, bytes + skip, static_cast<std::size_t>(n) - skip);
        if (part->progress)
            progress_at(part->progress, static_cast<std::uint64_t>(part->pieces.done));
    }
    part->read = n;
    return nullptr;
}

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&ROMSUM, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const bool fix = args.given[ROMSUM_FIX];
    int forced = -1;     // a layout given on the command line
    for (int layout = 0; layout < SNES_LAYOUTS; ++layout)
        if (args.given[ROMSUM_LOROM + layout])
            forced = layout;
    // 1 --copier, 0 --no-copier
    const int copier = args.given[ROMSUM_COPIER] ? 1 : args.given[ROMSUM_NO_COPIER] ? 0 : -1;
    const char* name = args.operand[0];

    // Only a regular file: the header is read where it lies, and --fix writes
    // into the file.
    // An image in a zip archive is read whole, and cannot be fixed there.
    CartInput in{};
    unsigned char* whole = nullptr;
    std::size_t zipped = 0;
    if (cartzip_named(name)) {
        if (fix)
            return romsum_trouble(name, "Can't fix a checksum inside a zip archive.");
        if (!cartzip_load("romsum", name, ROMSUM_MAX_IMAGE, "Image too large.", &whole, &zipped))
            return 2;
        in.file.size = static_cast<std::int64_t>(zipped);
    } else if (!cart_input_open(&in, name, CART_INPUT_SAY_DIRECTORY)) {
        return romsum_trouble(name, in.message);
    }
    std::FILE* fp = in.fp;
    if (in.file.size > ROMSUM_MAX_IMAGE) {
        cart_input_close(&in);
        return romsum_trouble(name, "Image too large.");
    }
    const std::int64_t size = in.file.size;
    const SnesSource src{whole, cart_read_at, size, fp};
    SnesHeader h;
    if (!snes_find_header(&src, copier, forced, &h)) {
        std::free(whole);
        cart_input_close(&in);
        return romsum_trouble(name, "Read error.");
    }
    if (h.layout < 0) {
        std::free(whole);
        cart_input_close(&in);
        return romsum_trouble(name, "No cartridge header.");
    }
    const std::int64_t base = h.base;

    // Sum the ROM data, copier header left out: a large image in two parts
    // at once, each read by itself.
    const std::int64_t cut = split_point(size, ROMSUM_PIECE);
    RomsumPart part[2];
    bool room = true;
    for (int k = 0; k < 2; ++k) {
        const std::int64_t from = k == 0 ? 0 : cut, to = k == 0 ? cut : size;
        room = cart_pieces_open_at(&part[k].pieces, fp, whole, from, to, ROMSUM_PIECE) && room;
        part[k].base = base;
        part[k].read = 0;
        part[k].progress = nullptr;
        snes_sum_begin(&part[k].sum, size - base);
        if (from > base)
            snes_sum_seek(&part[k].sum, from - base);
    }
    if (room) {
        // The first part shows how far the reading is: the second goes as
        // fast beside it.
        Progress progress;
        progress_begin(&progress, "reading the image", static_cast<std::uint64_t>(cut), args.given[ROMSUM_QUIET]);
        part[0].progress = &progress;
        split_run(romsum_add, &part[0], &part[1], cut < size);
        progress_end(&progress);
        snes_sum_join(&part[0].sum, &part[1].sum);
    }
    cart_input_close(&in);
    for (RomsumPart& p : part)
        cart_pieces_close(&p.pieces);
    std::free(whole);
    if (!room)
        return romsum_trouble("romsum", "Out of memory.");
    if (part[0].read < 0 || part[1].read < 0)
        return romsum_trouble(name, "Read error.");
    const SnesSum& sum = part[0].sum;

    const snes_info info = snes_decode_info(h.record);
    const std::uint16_t computed = snes_sum_result(&sum, &h);
    const bool right = info.checksum == computed && info.checksumc == (computed ^ 0xFFFF);
    const char* status = right ? "OK" : "Wrong";

    // A fix opens the image for writing first, and writes the pair only once
    // the report is out: a report that cannot be written leaves the image as
    // it was. Only the four bytes of the pair change; the file keeps its
    // size, its other bytes, its links and its permissions.
    std::FILE* out = nullptr;
    if (fix && !right) {
        out = cartsys_fopen(name, "r+b");
        if (!out)
            return romsum_trouble(name, "Can't open for write.");
        // With standard output closed, the image may have taken its number,
        // and the report would land in it.
        if (cartsys_same_file(out, stdout)) {
            std::fclose(out);
            return romsum_trouble("romsum", "Write error.");
        }
        status = "Fixed";
    }

    std::fputs("File: ", stdout);
    cart_put_clean(stdout, name, std::strlen(name));
    std::fputs("\nTitle: ", stdout);
    cart_put_clean(stdout, reinterpret_cast<const char*>(info.title), 20);
    std::printf("\nSize: %lld\n", static_cast<long long>(size));
    std::printf("Copier header: %s\n", h.copier ? "Yes" : "No");
    std::printf("Layout: %s\n", Snes_Layout[h.layout].name);
    std::printf("Header offset: 0x%06llX\n", static_cast<unsigned long long>(h.at));
    std::printf("Stored checksum: 0x%04X\n", static_cast<unsigned>(info.checksum));
    std::printf("Stored complement: 0x%04X\n", static_cast<unsigned>(info.checksumc));
    std::printf("Computed checksum: 0x%04X\n", static_cast<unsigned>(computed));
    std::printf("Status: %s\n", status);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (out)
            std::fclose(out);
        return romsum_trouble("romsum", "Write error.");
    }

    if (out) {
        unsigned char pair[4];
        snes_put_pair(pair, computed);
        bool ok = cart_seek(out, h.at + SNES_CHECKSUMC_AT) && std::fwrite(pair, 1, 4, out) == 4;
        ok = std::fclose(out) == 0 && ok;
        if (!ok)
            return romsum_trouble(name, "Write error.");
    }
    return right || fix ? 0 : 1;
}
