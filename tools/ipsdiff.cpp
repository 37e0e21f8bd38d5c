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
#include "options.h"
#include "ips.h"

constexpr CartCommand IPSDIFF = {"ipsdiff", "Usage: ipsdiff ORIGINAL MODIFIED PATCH\n", 1, nullptr, 0, 3, 3, false};

// The largest ORIGINAL read: far past anything a cartridge holds.
constexpr std::size_t IPSDIFF_MAX_ORIGINAL = 0x7FFFFFFF;

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = cart_begin(&IPSDIFF, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const char* const* names = args.operand;
    // Standard input holds one image at most.
    if (std::strcmp(names[0], "-") == 0 && std::strcmp(names[1], "-") == 0)
        return cart_usage(&IPSDIFF);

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
