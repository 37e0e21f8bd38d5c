// ipsdiff.cpp -- make the smallest IPS patch that turns one image into another.
//
// Usage: ipsdiff ORIGINAL MODIFIED PATCH
//
// Writes the patch that turns ORIGINAL into MODIFIED: every byte that
// differs, or lies past ORIGINAL's end, is written (so that patchers that do
// not zero-fill get it right too), and a shorter MODIFIED gets the
// truncation field. Of all the patches that write each byte at most once, it
// is the smallest (ips_diff). ORIGINAL or MODIFIED may be "-", standard
// input; PATCH "-" is standard output, and a PATCH file is replaced only
// once the patch is complete.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "ips.h"

static const char IPSDIFF_USAGE[] = "Usage: ipsdiff ORIGINAL MODIFIED PATCH\n";

// The largest ORIGINAL read: far past anything a cartridge holds.
constexpr std::size_t IPSDIFF_MAX_ORIGINAL = 0x7FFFFFFF;

static int ipsdiff_usage()
{
    std::fputs(IPSDIFF_USAGE, stderr);
    return 1;
}

int main(int argc, char** argv)
{
    cart_start(&argc, &argv);
    const int asked = cart_help_version(argc, argv, "ipsdiff", IPSDIFF_USAGE);
    if (asked >= 0)
        return asked;
    const char* names[3];
    int count = 0;
    bool operands = false;
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (!operands && std::strcmp(a, "--") == 0)
            operands = true;
        else if (!operands && a[0] == '-' && a[1] != 0)
            return ipsdiff_usage();
        else if (count == 3)
            return ipsdiff_usage();
        else
            names[count++] = a;
    }
    // Standard input holds one image at most.
    if (count != 3 || (std::strcmp(names[0], "-") == 0 && std::strcmp(names[1], "-") == 0))
        return ipsdiff_usage();

    // The images are only read: a file is mapped rather than copied.
    CartView original{}, modified{};
    unsigned char* patch = nullptr;
    std::size_t patch_size = 0;
    int status = 1;
    if (cart_load_view("ipsdiff", names[0], IPSDIFF_MAX_ORIGINAL, "Image too large.", &original) &&
        cart_load_view("ipsdiff", names[1], IPS_MAX_IMAGE, "Over 16 MiB, too large for an IPS patch.", &modified)) {
        // The patch in place of an image would lose that image.
        const bool same = cart_same_input(names[0], names[2]) || cart_same_input(names[1], names[2]);
        const int made =
            same ? 0 : ips_diff(original.data, original.size, modified.data, modified.size, &patch, &patch_size);
        if (same)
            cart_fail(names[2], "Same file as an image.");
        else if (made == 1)
            status = cart_save(names[2], patch, patch_size);
        else if (made == 0)
            cart_fail(names[1], "16 MiB and shorter than the original: no truncation can give that length.");
        else
            cart_fail("ipsdiff", "Out of memory.");
    }
    cart_view_release(&original);
    cart_view_release(&modified);
    std::free(patch);
    return status;
}
