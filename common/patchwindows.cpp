// SPDX-License-Identifier: Zlib
// patchwindows.cpp -- one IPS patch laid a window at a time as the result
// is written (patchwindows.h).

#include "patchwindows.h"

#include <cstdlib>
#include <cstring>

#include "patchevidence.h"
#include "patchshift.h"

// One patch laid on a mapped image, never held whole: the result's bytes
// are made a window at a time from the two.
struct PatchWindowsLaid {
    const unsigned char* image;
    std::size_t image_size;
    const RunPatch* patch;
    std::int64_t shift;
    int order;   // IpsWindows's, once known
};

// The result's bytes from at, n of them, inside it (SnesSource's read).
static int patchwindows_read(void* from, std::int64_t at, unsigned char* bytes, std::size_t n)
{
    const PatchWindowsLaid* l = static_cast<const PatchWindowsLaid*>(from);
    const std::uint64_t lo = static_cast<std::uint64_t>(at);
    if (lo < l->image_size)
        std::memcpy(bytes, l->image + lo, lo + n < l->image_size ? n : static_cast<std::size_t>(l->image_size - lo));
    IpsWindows walk{0, l->order};
    ips_lay_window(l->patch->data, l->patch->size, l->shift, &l->patch->facts, l->image_size, bytes, lo, n, &walk);
    return 1;
}

// The bytes of the result made and written at once: a hundred KiB or so
// that stay in the processor's cache, in place of a copy of the image.
constexpr std::size_t PATCHWINDOWS_SIZE = std::size_t{1} << 17;

int patchwindows_write(PatchRun* run, const CartView* image, std::int64_t shift, bool strict, const char* out_name)
{
    RunPatch& p = run->patches[0];
    if (!ips_check(p.data, p.size, shift, &p.facts) || p.facts.trailing != 0 || p.facts.truncates)
        return -1;
    run->image = const_cast<unsigned char*>(image->data);   // read only
    const bool retry = patchshift_may_retry(run, shift);
    run->image = nullptr;
    if (retry)
        return -1;
    const std::uint64_t size = ips_laid_size(&p.facts, image->size);
    // A first walk over the whole patch tells whether its records ascend,
    // so that each read of a few bytes ends at the first record past them.
    IpsWindows walk{0, 0};
    unsigned char first = 0;
    ips_lay_window(p.data, p.size, shift, &p.facts, image->size, &first, 0, 1, &walk);
    PatchWindowsLaid laid{image->data, image->size, &p, shift, walk.order};
    walk = IpsWindows{0, walk.order};
    SnesSource result{nullptr, patchwindows_read, static_cast<std::int64_t>(size), &laid};
    SnesHeader h;
    if (!snes_find_header(&result, -1, -1, &h))
        h.layout = -1;
    unsigned char* window = static_cast<unsigned char*>(std::malloc(PATCHWINDOWS_SIZE));
    CartOutput out;
    if (!window || !cart_output_open(&out, out_name)) {
        std::free(window);
        return -1;
    }
    SnesSum sum;
    snes_sum_begin(&sum, h.layout >= 0 && static_cast<std::int64_t>(size) > h.base
                             ? static_cast<std::int64_t>(size) - h.base : 0);
    bool changed = size != image->size, written = true;
    for (std::uint64_t lo = 0; lo < size; lo += PATCHWINDOWS_SIZE) {
        const std::size_t n = size - lo < PATCHWINDOWS_SIZE ? static_cast<std::size_t>(size - lo) : PATCHWINDOWS_SIZE;
        if (lo < image->size)
            std::memcpy(window, image->data + lo, lo + n < image->size ? n : static_cast<std::size_t>(image->size - lo));
        changed = ips_lay_window(p.data, p.size, shift, &p.facts, image->size, window, lo, n, &walk) || changed;
        if (h.layout >= 0 && lo + n > static_cast<std::uint64_t>(h.base)) {
            const std::size_t skip = lo < static_cast<std::uint64_t>(h.base) ? static_cast<std::size_t>(h.base - lo) : 0;
            snes_sum_add(&sum, window + skip, n - skip);
        }
        // After a failed write the rest is still made and summed: the
        // warnings come before "Write error." as they would otherwise.
        written = written && cart_output_write(&out, window, n);
    }
    std::free(window);
    p.laid_on = image->size;
    patchevidence_growth(run, 0, image->size, &result);
    if (!changed)
        patchrun_warn(run, p.name, PATCHRUN_NOTHING);
    bool fits = false;
    if (h.layout >= 0) {
        unsigned char have[4], right[4];
        snes_put_pair(right, snes_sum_result(&sum, &h));
        fits = snes_read_at(&result, h.at + SNES_CHECKSUMC_AT, have, 4) && std::memcmp(have, right, 4) == 0;
    }
    patchevidence_warn(run, &result, &h, fits, shift, out_name);
    if ((strict && run->warnings > 0) || !written) {
        cart_output_abort(&out);
        return written ? 1 : cart_fail(out_name, "Write error.");
    }
    return cart_output_commit(&out) ? 0 : cart_fail(out_name, "Write error.");
}
