// SPDX-License-Identifier: Zlib
// gapmap.cpp -- draw a cartridge's free space as an SVG picture.
//
// Usage: gapmap [--quiet] [LISTING]
//
// Reads a free-space listing as romgap writes it (from a file, or from
// standard input when the name is "-" or absent) and writes one standalone
// SVG picture to standard output: a heading, then one row per bank of ROM data
// (32 KiB for LoROM, 64 KiB for HiROM) with a cell per 4 KiB page, the free
// ranges drawn to the byte, each with a tooltip, and the copier header and the
// internal header's place marked.

#include <cstdio>
#include <cstdlib>

#include "cartio.h"
#include "gapdraw.h"
#include "listing.h"
#include "options.h"

// More text than any listing romgap can write.
constexpr std::size_t GAP_MAX_LISTING = std::size_t{64} << 20;

// What --help says (options.h).
constexpr const char* GAPMAP_HELP =
    "Draw a cartridge's free space as an SVG picture, on standard output.\n"
    "\n"
    "  LISTING           a free-space listing as romgap writes it (absent or \"-\":\n"
    "                    standard input)\n"
    OPTIONS_HELP_QUIET;

constexpr CartOption GAPMAP_OPTIONS[] = {OPTIONS_QUIET};

// --quiet is taken as every program takes it, though gapmap's work is
// never long enough to show how far it is.
constexpr CartCommand GAPMAP = {"gapmap", "Usage: gapmap [--quiet] [LISTING]\n", GAPMAP_HELP, 1, GAPMAP_OPTIONS, 1, 0, 1, false};

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&GAPMAP, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const char* name = args.operands == 1 ? args.operand[0] : "-";
    CartInput in;
    if (!cart_input_open(&in, name, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_DEVICE | CART_INPUT_SAY_DIRECTORY))
        return cart_fail(name, in.message);
    unsigned char* text = nullptr;
    std::size_t len = 0;
    const CartRead got = cart_input_read_all(&in, GAP_MAX_LISTING, &text, &len);
    cart_input_close(&in);
    if (got == CART_READ_ERROR)
        return cart_fail(name, "Read error.");
    if (got == CART_READ_NO_MEMORY)
        return cart_fail("gapmap", "Out of memory.");

    Listing listing;
    const bool parsed = got == CART_READ_OK && listing_parse(reinterpret_cast<const char*>(text), len, &listing);
    std::free(text);
    if (!parsed)
        return cart_fail(name, "Not a free-space listing.");
    gapdraw_svg(stdout, listing);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return cart_fail("gapmap", "Write error.");
    return 0;
}
