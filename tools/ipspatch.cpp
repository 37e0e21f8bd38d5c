// ipspatch.cpp -- lay IPS patches on a cartridge image.
//
// Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]
//
// Lays the patches, in the order given, on a copy of IMAGE in memory
// (ips_lay), then writes the result to OUT, which is replaced only once it is
// complete; OUT may be IMAGE itself, and "-" is standard output. IMAGE or
// one PATCH may be "-", standard input. A patch that cannot be laid stops
// everything before a byte is written. Warnings (bytes after the end marker,
// a truncation that cuts the patch's own data or does not shorten the image,
// a patch that changes nothing, a later patch writing other bytes where an
// earlier one wrote) go to standard error; --strict makes each a failure.
// --shift N moves every record and the truncation by N bytes.
//
// IPS carries no hash, but most hacks rewrite the cartridge's checksum pair:
// when the patches write the whole pair at the result's header (found by the
// evidence, as romsum finds it), or 0x200 bytes before or after it, and the
// result's checksum is wrong, the patches were probably made for another
// image. When moving them 0x200 bytes the other way makes it right, they were
// made for the image with (or without) a copier header, and ipspatch stops
// with the --shift that lays them right. --fix sets the result's pair right,
// as romsum --fix would on the written file.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "options.h"
#include "ips.h"
#include "snes.h"

enum { IPSPATCH_FIX, IPSPATCH_STRICT, IPSPATCH_SHIFT, IPSPATCH_OUT };
constexpr CartOption IPSPATCH_OPTIONS[] = {
    {"--fix", 0, false, 0}, {"--strict", 0, false, 0}, {"--shift", 0, true, 0}, {nullptr, 'o', true, 0}};
constexpr CartCommand IPSPATCH = {
    "ipspatch", "Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]\n", 1,
    IPSPATCH_OPTIONS, sizeof IPSPATCH_OPTIONS / sizeof IPSPATCH_OPTIONS[0], 2, -1, false};

// The warnings that both ways of laying give.
constexpr char IPSPATCH_NOTHING[] = "Changes nothing: already applied?";
constexpr char IPSPATCH_NOT_FIT[] = "The checksum the patches write does not fit the result: a patch for another image?";

// The largest input read: far past anything a cartridge holds.
constexpr std::size_t IPSPATCH_MAX_INPUT = 0x7FFFFFFF;

// Reads N, decimal or 0x-hexadecimal, with an optional sign, into *shift.
// Returns null, or what is wrong with text: no such number, or one that
// moves past every offset.
static const char* ipspatch_shift(const char* text, std::int64_t* shift)
{
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == 0)
        return "Not a number.";
    std::int64_t value = 0;
    for (; *p; ++p) {
        const int digit = *p >= '0' && *p <= '9'                ? *p - '0'
                          : base == 16 && *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                          : base == 16 && *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                                                 : -1;
        if (digit < 0)
            return "Not a number.";
        value = value * base + digit;
        if (value > 0xFFFFFF)
            return "Out of range.";
    }
    *shift = negative ? -value : value;
    return nullptr;
}

// One patch named on the command line.
struct Patch {
    const char* name;
    const unsigned char* data;   // the patch, size bytes: view's
    std::size_t size;
    IpsFacts facts;
    CartView view;               // a file mapped, or what was read
};

// What a run needs, released in one place.
struct Run {
    unsigned char* image;   // the image, then the result
    std::size_t size;       // its length
    std::size_t room;       // the buffer's
    std::size_t original;   // the image's own length
    Patch* patches;
    int count;
    unsigned char* marks;   // bytes earlier patches wrote, with several patches
    unsigned char* saved;   // the image's bytes under the patches, while they may be undone
};

static void ipspatch_release(Run* run)
{
    std::free(run->image);
    for (int k = 0; k < run->count; ++k)
        cart_view_release(&run->patches[k].view);
    std::free(run->patches);
    std::free(run->marks);
    std::free(run->saved);
}

// Prints "NAME: TEXT" for a warning.
static void ipspatch_warn(const char* name, const char* text, int* warnings)
{
    cart_warn(name, text);
    ++*warnings;
}

// Checks every patch, shifted by shift, and makes the image's buffer hold the
// longest the result grows to. Returns 1; or 0 when a patch cannot be laid
// (*faulty is its index) or memory runs out (*faulty is -1).
static int ipspatch_ready(Run* run, std::int64_t shift, int* faulty)
{
    *faulty = -1;
    std::uint64_t size = run->size, room = run->size;
    for (int k = 0; k < run->count; ++k) {
        Patch& p = run->patches[k];
        if (!ips_check(p.data, p.size, shift, &p.facts)) {
            *faulty = k;
            return 0;
        }
        size = ips_laid_size(&p.facts, size);
        if (size > room)
            room = size;
    }
    if (room > run->room) {
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(run->image, static_cast<std::size_t>(room)));
        if (!grown)
            return 0;
        run->image = grown;
        run->room = static_cast<std::size_t>(room);
    }
    return 1;
}

// The index of the last patch that writes the byte at offset, or -1.
static int ipspatch_writer(const Run* run, int below, std::int64_t shift, std::int64_t offset)
{
    int k = below - 1;
    while (k >= 0 && (offset < 0 || !ips_covers(run->patches[k].data, run->patches[k].size, shift,
                                                 static_cast<std::uint64_t>(offset))))
        --k;
    return k;
}

// 1 when a patch, shifted by shift, writes a byte of the pair at offset.
static bool ipspatch_touches(const Run* run, std::int64_t shift, std::int64_t offset)
{
    if (offset < 0)
        return false;
    for (int k = 0; k < run->count; ++k)
        if (ips_covers_range(run->patches[k].data, run->patches[k].size, shift, static_cast<std::uint64_t>(offset),
                             static_cast<std::uint64_t>(offset) + 4))
            return true;
    return false;
}

// 1 when the result holds a consistent pair at offset (a checksum and its
// complement). A pair that does not add up (a zeroed one, say, which a patch
// made between two images can carry along unchanged) says nothing of the
// image the patches were made for.
static bool ipspatch_consistent(const SnesSource* result, std::int64_t offset)
{
    unsigned char p[4];
    return snes_read_at(result, offset, p, 4) && std::uint32_t{snes_le16(p)} + snes_le16(p + 2) == 0xFFFF;
}

// 1 when the patches, shifted by shift, write a byte of a pair at a place
// where a header's pair lies in an image with or without a copier header.
static bool ipspatch_touches_a_place(const Run* run, std::int64_t shift)
{
    for (int layout = 0; layout < SNES_LAYOUTS; ++layout)
        for (std::int64_t base = 0; base <= SNES_COPIER_SIZE; base += SNES_COPIER_SIZE)
            if (ipspatch_touches(run, shift, Snes_Layout[layout].record + base + SNES_CHECKSUMC_AT))
                return true;
    return false;
}

// The shifts to try in place of the one given, when that one gives a wrong
// checksum: the image with a copier header or without, and, when a shift was
// given, none and 0x200 either way. Returns how many, into moves.
static int ipspatch_moves(std::int64_t shift, std::int64_t moves[5])
{
    const std::int64_t all[5] = {0, SNES_COPIER_SIZE, -SNES_COPIER_SIZE, shift + SNES_COPIER_SIZE,
                                 shift - SNES_COPIER_SIZE};
    int n = 0;
    for (int k = shift == 0 ? 1 : 0; k < 5; ++k) {
        bool seen = all[k] == shift;
        for (int j = 0; j < n; ++j)
            seen = seen || moves[j] == all[k];
        if (!seen)
            moves[n++] = all[k];
    }
    return n;
}

// 1 when the patches, moved to another shift, would write a consistent pair
// where a header's pair lies, laid on the image as it is before any is laid:
// then they may have to be undone to try them there, and the image's bytes
// under them are kept. (Most patches, and every one laid right on an image
// whose checksum then holds, need not be tried: their bytes cost no second
// copy.)
static bool ipspatch_may_retry(const Run* run, std::int64_t shift)
{
    // The four bytes of each place's pair, in ascending order.
    constexpr int places = SNES_LAYOUTS * 2;
    std::uint64_t at[places * 4];
    for (int layout = 0; layout < SNES_LAYOUTS; ++layout)
        for (int base = 0; base < 2; ++base)
            for (int b = 0; b < 4; ++b)
                at[(layout * 2 + base) * 4 + b] =
                    static_cast<std::uint64_t>(Snes_Layout[layout].record + base * SNES_COPIER_SIZE + SNES_CHECKSUMC_AT + b);
    std::int64_t moves[5];
    const int n = ipspatch_moves(shift, moves);
    for (int t = 0; t < n; ++t) {
        unsigned char pair[places * 4], covered[places * 4] = {};
        for (int k = 0; k < places * 4; ++k)
            pair[k] = at[k] < run->size ? run->image[at[k]] : 0;
        std::size_t found = 0;
        for (int k = 0; k < run->count; ++k)
            found += ips_values_at(run->patches[k].data, run->patches[k].size, moves[t], at, places * 4, pair, covered);
        for (int p = 0; found > 0 && p < places; ++p) {
            const unsigned char* q = pair + 4 * p;
            const bool touched = covered[4 * p] | covered[4 * p + 1] | covered[4 * p + 2] | covered[4 * p + 3];
            if (touched && std::uint32_t{snes_le16(q)} + snes_le16(q + 2) == 0xFFFF)
                return true;
        }
    }
    return false;
}

// Saves the image's bytes under every patch, shifted by shift, to run->saved.
static int ipspatch_save(Run* run, std::int64_t shift)
{
    std::uint64_t total = 0;
    for (int k = 0; k < run->count; ++k)
        total += ips_save(run->patches[k].data, run->patches[k].size, shift, run->image, run->size, nullptr);
    std::free(run->saved);
    run->saved = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(total) + 1));
    if (!run->saved)
        return 0;
    total = 0;
    for (int k = 0; k < run->count; ++k)
        total += ips_save(run->patches[k].data, run->patches[k].size, shift, run->image, run->size,
                          run->saved + total);
    return 1;
}

// Undoes what ipspatch_save saved for: the image is as it was read.
static void ipspatch_undo(Run* run, std::int64_t shift)
{
    std::uint64_t total = 0;
    for (int k = 0; k < run->count; ++k) {
        const Patch& p = run->patches[k];
        ips_restore(p.data, p.size, shift, run->image, run->original, run->saved + total);
        total += ips_save(p.data, p.size, shift, run->image, run->original, nullptr);
    }
    run->size = run->original;
}

// Lays the patches that ipspatch_ready accepted, without a word.
static void ipspatch_lay_quietly(Run* run, std::int64_t shift)
{
    for (int k = 0; k < run->count; ++k) {
        const Patch& p = run->patches[k];
        ips_lay(p.data, p.size, shift, &p.facts, run->image, run->size, nullptr, nullptr);
        run->size = static_cast<std::size_t>(ips_laid_size(&p.facts, run->size));
    }
}

// Finds the result's header: *h filled (h->layout -1 when no place shows
// one), *right telling whether its pair holds the checksum, *checksum that
// checksum. A record that cannot be read in the image counts as none.
static void ipspatch_header(const Run* run, SnesHeader* h, bool* right, std::uint16_t* checksum)
{
    const SnesSource src{run->image, nullptr, static_cast<std::int64_t>(run->size)};
    *right = false;
    if (!snes_find_header(&src, -1, -1, h))
        h->layout = -1;
    if (h->layout < 0)
        return;
    *checksum = snes_checksum(run->image, static_cast<std::int64_t>(run->size), h);
    unsigned char pair[4];
    snes_put_pair(pair, *checksum);
    *right = std::memcmp(run->image + h->at + SNES_CHECKSUMC_AT, pair, 4) == 0;
}

// Lays the patches again shifted by moved, and tells whether they then write
// the pair of the result's header and its checksum is right, with that
// pair's offset in *pair; leaves the result as it was.
static bool ipspatch_right_if_moved(Run* run, std::int64_t shift, std::int64_t moved, std::int64_t* pair)
{
    ipspatch_undo(run, shift);
    int faulty;
    bool right = false;
    unsigned char* saved = run->saved;
    run->saved = nullptr;
    if (ipspatch_ready(run, moved, &faulty) && ipspatch_save(run, moved)) {
        ipspatch_lay_quietly(run, moved);
        SnesHeader h;
        std::uint16_t checksum;
        ipspatch_header(run, &h, &right, &checksum);
        *pair = h.at + SNES_CHECKSUMC_AT;
        right = right && ipspatch_touches(run, moved, *pair);
        ipspatch_undo(run, moved);
    }
    std::free(run->saved);
    run->saved = saved;
    // The patches were accepted with shift before: ready again for it.
    ipspatch_ready(run, shift, &faulty);
    ipspatch_lay_quietly(run, shift);
    return right;
}

// After the patches are laid: the wrong-image check and --fix. Returns 1, or
// 0 after the message when the run must stop.
static int ipspatch_checksum(Run* run, std::int64_t shift, bool fix, const char* out_name, int* warnings)
{
    SnesHeader h;
    bool right = false;
    std::uint16_t checksum = 0;
    ipspatch_header(run, &h, &right, &checksum);
    const std::int64_t pair = h.at + SNES_CHECKSUMC_AT;
    if (!right && run->saved) {
        // Where the patches, moved, put the pair of a header whose checksum
        // then comes out right, they lay right: whether the result's header
        // is found at all (a patch laid 0x200 off can write over the
        // evidence), and whatever shift was given.
        std::int64_t moves[5];
        const int n = ipspatch_moves(shift, moves);
        for (int t = 0; t < n; ++t) {
            std::int64_t at = 0;
            if (!ipspatch_touches_a_place(run, moves[t]) || !ipspatch_right_if_moved(run, shift, moves[t], &at))
                continue;
            const std::int64_t moved = moves[t];
            char text[160] = "Made for this image: lay it without --shift.";
            // Named by the image the patches were made for: moving them later
            // lays them on one with a copier header, so they were made for one
            // without.
            if (moved != 0)
                std::snprintf(text, sizeof text, "Made for the image %s a copier header: lay it with --shift %s0x%" PRIX64 ".",
                              moved > 0 ? "without" : "with", moved < 0 ? "-" : "",
                              static_cast<std::uint64_t>(moved < 0 ? -moved : moved));
            int k = run->count - 1;
            while (k > 0 && !ips_covers_range(run->patches[k].data, run->patches[k].size, moved,
                                              static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(at) + 4))
                --k;
            return cart_fail(run->patches[k].name, text, 0);
        }
    }
    // A consistent pair that the patches write, in whole or in part, at the
    // result's header, which does not hold its checksum, is evidence of
    // another image.
    const SnesSource result{run->image, nullptr, static_cast<std::int64_t>(run->size)};
    if (h.layout >= 0 && !right && ipspatch_touches(run, shift, pair) && ipspatch_consistent(&result, pair))
        ipspatch_warn(out_name, IPSPATCH_NOT_FIT, warnings);
    if (!fix || right)
        return 1;
    if (h.layout < 0)
        return cart_fail(out_name, "No cartridge header.", 0);
    snes_put_pair(run->image + pair, checksum);
    return 1;
}

// The lowest offset in [lo, hi) that marks (ips_lay's bitmap) holds, or -1.
static std::int64_t ipspatch_first_marked(const unsigned char* marks, std::uint64_t lo, std::uint64_t hi)
{
    if (hi > IPS_REACH)
        hi = IPS_REACH;
    for (std::uint64_t k = lo; k < hi; ++k) {
        if ((k & 7) == 0 && marks[k >> 3] == 0 && k + 8 <= hi) {
            k += 7;
            continue;
        }
        if ((marks[k >> 3] >> (k & 7)) & 1)
            return static_cast<std::int64_t>(k);
    }
    return -1;
}

// Lays every patch on run->image. Returns 1, or 0 after the message when the
// patches cannot be laid. Counts the warnings in *warnings.
static int ipspatch_lay(Run* run, std::int64_t shift, int* warnings)
{
    int faulty;
    if (!ipspatch_ready(run, shift, &faulty))
        return faulty >= 0 ? cart_fail(run->patches[faulty].name, ips_fault_name(run->patches[faulty].facts.fault), 0)
                           : cart_fail("ipspatch", "Out of memory.", 0);
    if (ipspatch_may_retry(run, shift) && !ipspatch_save(run, shift))
        return cart_fail("ipspatch", "Out of memory.", 0);
    if (run->count > 1) {
        run->marks = static_cast<unsigned char*>(std::calloc((IPS_REACH + 7) / 8, 1));
        if (!run->marks)
            return cart_fail("ipspatch", "Out of memory.", 0);
    }
    char text[160];
    for (int k = 0; k < run->count; ++k) {
        const Patch& p = run->patches[k];
        const IpsFacts& f = p.facts;
        if (f.trailing != 0) {
            std::snprintf(text, sizeof text, "%" PRIu64 " byte%s after the end marker ignored.", f.trailing,
                          f.trailing == 1 ? "" : "s");
            ipspatch_warn(p.name, text, warnings);
        }
        if (f.truncates && f.truncate_to < f.end)
            ipspatch_warn(p.name, "Truncation below the data the patch writes.", warnings);
        if (f.truncates && f.truncate_to >= run->size)
            ipspatch_warn(p.name, "Truncation does not shorten the image: a patch for another image?", warnings);
        // A truncation that cuts off what an earlier patch wrote.
        const std::uint64_t laid = ips_laid_size(&f, run->size);
        const std::int64_t cut = run->marks ? ipspatch_first_marked(run->marks, laid, run->size) : -1;
        if (cut >= 0) {
            const int writer = ipspatch_writer(run, k, shift, cut);
            std::fprintf(stderr, "%s: Cuts off bytes %s wrote, first at 0x%06" PRIX64 ".\n", p.name,
                         run->patches[writer >= 0 ? writer : 0].name, static_cast<std::uint64_t>(cut));
            ++*warnings;
        }
        std::int64_t clash = -1;
        const int changed = ips_lay(p.data, p.size, shift, &f, run->image, run->size, run->marks, &clash);
        run->size = static_cast<std::size_t>(ips_laid_size(&f, run->size));
        if (!changed)
            ipspatch_warn(p.name, IPSPATCH_NOTHING, warnings);
        if (clash >= 0) {
            // The last earlier patch that wrote there.
            const int writer = ipspatch_writer(run, k, shift, clash);
            const int j = writer >= 0 ? writer : 0;
            // Straight out, so that no name is cut short.
            std::fprintf(stderr, "%s: Writes other bytes where %s wrote, first at 0x%06" PRIX64 ".\n", p.name,
                         run->patches[j].name, static_cast<std::uint64_t>(clash));
            ++*warnings;
        }
    }
    return 1;
}

// One patch laid on a mapped image, never held whole: the result's bytes
// are made a window at a time from the two.
struct Laid {
    const unsigned char* image;
    std::size_t image_size;
    const Patch* patch;
    std::int64_t shift;
    int order;   // IpsWindows's, once known
};

// The result's bytes from at, n of them, inside it (SnesSource's read).
static int ipspatch_laid_read(void* from, std::int64_t at, unsigned char* bytes, std::size_t n)
{
    const Laid* l = static_cast<const Laid*>(from);
    const std::uint64_t lo = static_cast<std::uint64_t>(at);
    if (lo < l->image_size)
        std::memcpy(bytes, l->image + lo, lo + n < l->image_size ? n : static_cast<std::size_t>(l->image_size - lo));
    IpsWindows walk{0, l->order};
    ips_lay_window(l->patch->data, l->patch->size, l->shift, &l->patch->facts, l->image_size, bytes, lo, n, &walk);
    return 1;
}

// The bytes of the result made and written at once: a hundred KiB or so
// that stay in the processor's cache, in place of a copy of the image.
constexpr std::size_t IPSPATCH_WINDOW = std::size_t{1} << 17;

// Lays one patch on an image that is mapped (image), as main's run below
// would, but writes the result to OUT a window at a time, summing it on the
// way: for the run of nearly every use, an output replaced through a
// temporary file, no --fix, a patch with nothing to warn of in its fields,
// and nothing that the wrong-image check may have to lay again (see
// ipspatch_may_retry). Returns the exit status, or -1 when the run is not
// such, with nothing printed and nothing written.
static int ipspatch_by_windows(Run* run, const CartView* image, std::int64_t shift, bool strict, const char* out_name)
{
    Patch& p = run->patches[0];
    if (!ips_check(p.data, p.size, shift, &p.facts) || p.facts.trailing != 0 || p.facts.truncates)
        return -1;
    run->image = const_cast<unsigned char*>(image->data);   // read only
    const bool retry = ipspatch_may_retry(run, shift);
    run->image = nullptr;
    if (retry)
        return -1;
    const std::uint64_t size = ips_laid_size(&p.facts, image->size);
    // A first walk over the whole patch tells whether its records ascend,
    // so that each read of a few bytes ends at the first record past them.
    IpsWindows walk{0, 0};
    unsigned char first = 0;
    ips_lay_window(p.data, p.size, shift, &p.facts, image->size, &first, 0, 1, &walk);
    Laid laid{image->data, image->size, &p, shift, walk.order};
    walk = IpsWindows{0, walk.order};
    SnesSource result{nullptr, ipspatch_laid_read, static_cast<std::int64_t>(size), &laid};
    SnesHeader h;
    if (!snes_find_header(&result, -1, -1, &h))
        h.layout = -1;
    unsigned char* window = static_cast<unsigned char*>(std::malloc(IPSPATCH_WINDOW));
    CartOutput out;
    if (!window || !cart_output_open(&out, out_name)) {
        std::free(window);
        return -1;
    }
    SnesSum sum;
    snes_sum_begin(&sum, h.layout >= 0 && static_cast<std::int64_t>(size) > h.base
                             ? static_cast<std::int64_t>(size) - h.base : 0);
    bool changed = size != image->size, written = true;
    for (std::uint64_t lo = 0; lo < size; lo += IPSPATCH_WINDOW) {
        const std::size_t n = size - lo < IPSPATCH_WINDOW ? static_cast<std::size_t>(size - lo) : IPSPATCH_WINDOW;
        if (lo < image->size)
            std::memcpy(window, image->data + lo, lo + n < image->size ? n : static_cast<std::size_t>(image->size - lo));
        changed = ips_lay_window(p.data, p.size, shift, &p.facts, image->size, window, lo, n, &walk) || changed;
        if (h.layout >= 0 && lo + n > static_cast<std::uint64_t>(h.base)) {
            const std::size_t skip = lo < static_cast<std::uint64_t>(h.base) ? static_cast<std::size_t>(h.base - lo) : 0;
            snes_sum_add(&sum, window + skip, n - skip);
        }
        if (!cart_output_write(&out, window, n)) {
            written = false;
            break;
        }
    }
    std::free(window);
    int warnings = 0;
    if (!changed)
        ipspatch_warn(p.name, IPSPATCH_NOTHING, &warnings);
    if (h.layout >= 0) {
        const std::int64_t pair = h.at + SNES_CHECKSUMC_AT;
        unsigned char have[4], right[4];
        snes_put_pair(right, snes_sum_result(&sum, &h));
        if (snes_read_at(&result, pair, have, 4) && std::memcmp(have, right, 4) != 0 &&
            ipspatch_touches(run, shift, pair) && ipspatch_consistent(&result, pair))
            ipspatch_warn(out_name, IPSPATCH_NOT_FIT, &warnings);
    }
    if ((strict && warnings > 0) || !written) {
        cart_output_abort(&out);
        return written ? 1 : cart_fail(out_name, "Write error.");
    }
    return cart_output_commit(&out) ? 0 : cart_fail(out_name, "Write error.");
}

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = cart_begin(&IPSPATCH, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const bool fix = args.given[IPSPATCH_FIX], strict = args.given[IPSPATCH_STRICT];
    std::int64_t shift = 0;
    const char* wrong = args.given[IPSPATCH_SHIFT] ? ipspatch_shift(args.value[IPSPATCH_SHIFT], &shift) : nullptr;
    if (wrong)
        return cart_bad_option(&IPSPATCH, args.spelled[IPSPATCH_SHIFT], wrong);
    const char* out_name = args.value[IPSPATCH_OUT];
    const int count = args.operands;
    argv = args.operand;
    int standard = 0;
    for (int k = 0; k < count; ++k)
        standard += std::strcmp(argv[k], "-") == 0;
    // Standard input holds one input at most.
    if (!out_name || standard > 1)
        return cart_usage(&IPSPATCH);

    Run run{nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr};
    run.patches = static_cast<Patch*>(std::calloc(static_cast<std::size_t>(count - 1), sizeof(Patch)));
    if (!run.patches)
        return cart_fail("ipspatch", "Out of memory.");
    int status = 1;
    // A large image is mapped, so that one patch can be laid on it as the
    // result is written (ipspatch_by_windows); otherwise it is read, or
    // copied from the mapping, and the patches laid on it in memory.
    const bool windows = count == 2 && !fix && cart_output_replaceable(out_name);
    CartView image{nullptr, 0, nullptr, nullptr};
    bool read = windows ? cart_load_view("ipspatch", argv[0], IPSPATCH_MAX_INPUT, "File too large.", &image)
                        : cart_load("ipspatch", argv[0], IPSPATCH_MAX_INPUT, "File too large.", &run.image, &run.size);
    if (windows) {
        run.size = image.size;
        run.image = image.buffer;
        image.buffer = nullptr;
    }
    run.room = run.original = run.size;
    for (int k = 1; read && k < count; ++k) {
        Patch& p = run.patches[run.count++];
        p.name = argv[k];
        // Only a patch is read whole: anything else is known by its first bytes.
        read = cart_load_view("ipspatch", p.name, IPSPATCH_MAX_INPUT, "File too large.", &p.view,
                              reinterpret_cast<const unsigned char*>(IPS_MAGIC), IPS_MAGIC_SIZE);
        p.data = p.view.data;
        p.size = p.view.size;
    }
    // OUT may be IMAGE, but the result in place of a patch would lose it.
    for (int k = 0; read && k < run.count; ++k)
        if (cart_same_input(run.patches[k].name, out_name))
            read = cart_fail(out_name, "Same file as a patch.", 0);
    int warnings = 0;
    const int by_windows = read && image.map ? ipspatch_by_windows(&run, &image, shift, strict, out_name) : -1;
    if (by_windows >= 0) {
        read = false;
        status = by_windows;
    } else if (read && image.map) {
        run.image = static_cast<unsigned char*>(std::malloc(image.size));
        if (run.image)
            std::memcpy(run.image, image.data, image.size);
        else
            read = cart_fail("ipspatch", "Out of memory.", 0);
    }
    cart_view_release(&image);
    if (read && ipspatch_lay(&run, shift, &warnings) &&
        ipspatch_checksum(&run, shift, fix, out_name, &warnings)) {
        if (strict && warnings > 0)
            status = 1;
        else
            status = cart_save(out_name, run.image, run.size);
    }
    ipspatch_release(&run);
    return status;
}
