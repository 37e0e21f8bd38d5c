// SPDX-License-Identifier: Zlib
// listing.cpp -- writing the free-space listing (listing.h).

#include "listing.h"

#include "cartio.h"

// Writes a free-space listing in one pass: the fixed head lines from Listing_Head, a line per
// range, then the end line and the total, which is printed as given and not summed here.
void listing_write(std::FILE* out, const char* const value[LISTING_LINES], const FreeRange* ranges, int count,
                   std::int32_t total)
{
    for (int k = 0; k < LISTING_LINES; ++k) {
        std::fputs(Listing_Head[k].text, out);
        if (Listing_Head[k].valued)
            cart_put_clean(out, value[k], SIZE_MAX);
        std::putc('\n', out);
    }
    // Ends are inclusive: 0x7F00 to 0x7FFF prints as 007F00-007FFF with 256 bytes.
    for (int k = 0; k < count; ++k)
        std::fprintf(out, "\t%.6lX-%.6lX%s%ld%s\n", static_cast<unsigned long>(ranges[k].start),
                     static_cast<unsigned long>(ranges[k].end), LISTING_RANGE_MID, static_cast<long>(ranges[k].size),
                     LISTING_RANGE_END);
    std::fprintf(out, "%s\n%s%ld%s\n", LISTING_END, LISTING_TOTAL_HEAD, static_cast<long>(total), LISTING_TOTAL_END);
}
