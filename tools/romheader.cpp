// SPDX-License-Identifier: Zlib
// romheader.cpp -- strip the 512-byte copier header from a cartridge image,
// or add one.
//
// Usage: romheader (--strip [--keep FILE] | --add [--header FILE]) IMAGE OUT
//
// An image carries a copier header when its size is 512 bytes over whole KiB
// (snes.h's size rule, as every program of the package tells it). --strip
// writes the image without it; its bytes are dropped, or kept in FILE
// (--keep), written before OUT, so that they are safe before an image
// stripped in place is replaced. --add writes the image with a header in
// front: zeros, as a header that says nothing, or the bytes kept in FILE
// (--header: 512 bytes, or the header of an image that has one), so that
// stripping and adding back give the image as it was. OUT may be IMAGE, and
// is replaced only once complete; "-" is standard input or output.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "cartzip.h"
#include "options.h"
#include "snes.h"

// The largest image read: far past anything a cartridge holds.
constexpr std::size_t ROMHEADER_MAX_IMAGE = 0x7FFFFFFF;

enum { ROMHEADER_STRIP, ROMHEADER_ADD, ROMHEADER_KEEP, ROMHEADER_HEADER };
constexpr CartOption ROMHEADER_OPTIONS[] = {
    {"--strip", 0, false, 1},
    {"--add", 0, false, 1},
    {"--keep", 0, true, 0},
    {"--header", 0, true, 0},
};
// What --help says (options.h).
constexpr const char* ROMHEADER_HELP =
    "Strip the 512-byte copier header from a cartridge image, or add one.\n"
    "\n"
    "  IMAGE             the image (\"-\": standard input)\n"
    "  OUT               the result (\"-\": standard output), replaced only once\n"
    "                    complete; it may be IMAGE\n"
    "  --strip           write IMAGE without its copier header\n"
    "  --keep FILE       with --strip, write the header's 512 bytes to FILE\n"
    "  --add             write IMAGE with a copier header in front, of zeros\n"
    "  --header FILE     with --add, the header's bytes: FILE's 512 (as --keep\n"
    "                    wrote them), or those of an image with a copier header\n";

constexpr CartCommand ROMHEADER = {"romheader",
                                   "Usage: romheader (--strip [--keep FILE] | --add [--header FILE]) IMAGE OUT\n",
                                   ROMHEADER_HELP,
                                   1,
                                   ROMHEADER_OPTIONS,
                                   sizeof ROMHEADER_OPTIONS / sizeof ROMHEADER_OPTIONS[0],
                                   2,
                                   2,
                                   false};

constexpr std::size_t ROMHEADER_SIZE = static_cast<std::size_t>(SNES_COPIER_SIZE);

// 1 when the image of size bytes carries a copier header by its size.
static bool romheader_has(std::size_t size)
{
    return snes_copier_by_size(static_cast<std::int64_t>(size));
}

// Writes image (size bytes, with its header) to out without the header, its
// bytes first to keep when given. Returns the exit status.
static int romheader_strip(const char* image_name, const unsigned char* image, std::size_t size, const char* keep,
                           const char* out)
{
    if (!romheader_has(size))
        return cart_fail(image_name, "No copier header: its size is not 512 bytes over whole KiB.");
    if (keep && !cart_save(keep, image, ROMHEADER_SIZE))
        return 1;
    return cart_save(out, image + ROMHEADER_SIZE, size - ROMHEADER_SIZE) ? 0 : 1;
}

// Reads the header's bytes from the file name into header. Returns 1, or 0
// after the message.
static int romheader_read(const char* name, unsigned char* header)
{
    unsigned char* data = nullptr;
    std::size_t size = 0;
    if (!cart_load(ROMHEADER.name, name, ROMHEADER_MAX_IMAGE, "File too large.", &data, &size))
        return 0;
    const bool fits = size == ROMHEADER_SIZE || romheader_has(size);
    if (fits)
        std::memcpy(header, data, ROMHEADER_SIZE);
    std::free(data);
    return fits ? 1
                : cart_fail(name,
                            "Not a copier header: --header takes a file of 512 bytes, or an image that has a copier "
                            "header.",
                            0);
}

// Writes image (size bytes, without a header) to out with one in front:
// zeros, or the bytes read from header_name. Returns the exit status.
static int romheader_add(const char* image_name, const unsigned char* image, std::size_t size,
                         const char* header_name, const char* out)
{
    if (romheader_has(size))
        return cart_fail(image_name, "Has a copier header already.");
    // Only on whole KiB is the header told by the result's size.
    if (size % 1024 != 0)
        return cart_fail(image_name, "Not whole KiB: a copier header in front of it would not be told by its size.");
    unsigned char* result = static_cast<unsigned char*>(std::calloc(size + ROMHEADER_SIZE, 1));
    if (!result)
        return cart_fail(ROMHEADER.name, "Out of memory.");
    int status = 1;
    if (!header_name || romheader_read(header_name, result)) {
        std::memcpy(result + ROMHEADER_SIZE, image, size);
        status = cart_save(out, result, size + ROMHEADER_SIZE) ? 0 : 1;
    }
    std::free(result);
    return status;
}

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&ROMHEADER, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const bool strip = args.given[ROMHEADER_STRIP];
    if (!strip && !args.given[ROMHEADER_ADD])
        return options_usage(&ROMHEADER);
    if (args.given[ROMHEADER_KEEP] && !strip)
        return options_bad(&ROMHEADER, args.spelled[ROMHEADER_KEEP], "Only with --strip.");
    if (args.given[ROMHEADER_HEADER] && strip)
        return options_bad(&ROMHEADER, args.spelled[ROMHEADER_HEADER], "Only with --add.");
    const char* image_name = args.operand[0];
    const char* out = args.operand[1];
    const char* keep = args.value[ROMHEADER_KEEP];
    const char* header = args.value[ROMHEADER_HEADER];
    if (std::strcmp(image_name, "-") == 0 && header && std::strcmp(header, "-") == 0)
        return options_usage(&ROMHEADER);
    // The result in place of the image's archive would lose the archive, and
    // the header kept in place of the image or the result would lose either.
    if (cartzip_named(image_name) && cart_same_input(image_name, out))
        return cart_fail(out, "Same file as the image's zip archive.");
    if (keep && (cart_same_input(image_name, keep) || std::strcmp(keep, out) == 0 || cart_same_input(out, keep)))
        return cart_fail(keep, std::strcmp(keep, out) == 0 || cart_same_input(out, keep) ? "Same file as the output."
                                                                                         : "Same file as the image.");
    unsigned char* image = nullptr;
    std::size_t size = 0;
    if (!cart_load(ROMHEADER.name, image_name, ROMHEADER_MAX_IMAGE, "File too large.", &image, &size))
        return 1;
    const int status = strip ? romheader_strip(image_name, image, size, keep, out)
                             : romheader_add(image_name, image, size, header, out);
    std::free(image);
    return status;
}
