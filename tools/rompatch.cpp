// rompatch.cpp -- lay IPS, BPS and UPS patches on a cartridge image; built as
// ipspatch too, its old name, which speaks as it did.
//
// Usage: rompatch [--fix] [--strict] [--force] [--exact] [--shift N] -o OUT IMAGE PATCH...
//
// Lays the patches, in the order given, each known by its first bytes, on a
// copy of IMAGE in memory (ips_lay, patch_lay), then writes the result to
// OUT, which is replaced only once it is complete; OUT may be IMAGE itself, and "-" is standard output. IMAGE or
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
// made for the image with (or without) a copier header, and the program
// stops with the --shift that lays them right (with a BPS or UPS patch among
// them, the whole run is laid again from IMAGE, the IPS patches moved). --fix sets the result's pair right,
// as romsum --fix would on the written file.
//
// One IPS patch on an image that is mapped, written to a file, is laid a
// window at a time as the result is written (ipspatch_by_windows): the same
// result, words and status, without a copy of the image in memory.
//
// A BPS or UPS patch carries the size and CRC-32 of the image it was made
// for, which decide where it goes (patch_choose): on the result so far when
// that is its source, behind a copier header (kept) unless --exact, backwards
// when the result is a UPS patch's output; the result already its target is
// "Already applied.". A patch made for IMAGE as it was read, while earlier
// patches changed it, is laid on IMAGE apart and what it changes written over
// the result, conflicts named as between IPS patches; where lengths changed,
// only what stays unambiguous. Any other image is refused, or with --force
// laid anyway where every action stays inside it.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "options.h"
#include <cartkit/ips.h>
#include <cartkit/patch.h>
#include "snes.h"

// Built under the old name, the program keeps that name's usage line and
// words (tools/programs.h).
#ifndef CARTKIT_OLD_NAME
#define CARTKIT_OLD_NAME 0
#endif
constexpr bool ROMPATCH_OLD = CARTKIT_OLD_NAME != 0;

enum { IPSPATCH_FIX, IPSPATCH_STRICT, IPSPATCH_SHIFT, IPSPATCH_OUT, IPSPATCH_FORCE, IPSPATCH_EXACT };
constexpr CartOption IPSPATCH_OPTIONS[] = {{"--fix", 0, false, 0},   {"--strict", 0, false, 0},
                                           {"--shift", 0, true, 0},  {nullptr, 'o', true, 0},
                                           {"--force", 0, false, 0}, {"--exact", 0, false, 0}};
constexpr CartCommand IPSPATCH = {
    ROMPATCH_OLD ? "ipspatch" : "rompatch",
    ROMPATCH_OLD ? "Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]\n"
                 : "Usage: rompatch [--fix] [--strict] [--force] [--exact] [--shift N] -o OUT IMAGE PATCH...\n",
    1, IPSPATCH_OPTIONS, sizeof IPSPATCH_OPTIONS / sizeof IPSPATCH_OPTIONS[0], 2, -1, false};

// The first bytes of every format's patch, each ended by a zero byte, as
// cart_load_view takes them.
constexpr char ROMPATCH_HEADS[] =
#define ROMPATCH_HEAD(NAME, name, magic) magic "\0"
    PATCH_FORMATS(ROMPATCH_HEAD);
#undef ROMPATCH_HEAD

// The warnings that both ways of laying IPS give.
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
    PatchFacts whole;            // patch_check's answer, in a run with a BPS or UPS patch
    unsigned char* wrote;        // BPS, UPS: a bitmap of the bytes it changed, once laid
    std::size_t wrote_size;      // its bytes
    bool proven;                 // BPS, UPS: laid on its source, the result its target, by their CRC-32s
    bool for_image;              // BPS, UPS: laid as made for IMAGE as it was read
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
    // With a BPS or UPS patch among them (mixed): each patch is laid in turn.
    bool mixed;
    std::size_t marks_size;       // the bytes of marks
    unsigned char* source;        // IMAGE as it was read, for a patch made for it, with several
    int changer;                  // the first patch that changed the result's length, or -1
    bool pair_changed[SNES_LAYOUTS * 2];  // one patch alone, unmarked: it changed bytes of the pair at
                                          // each layout's place, without and with a copier header
    const char* image_name;
};

static void ipspatch_release(Run* run)
{
    std::free(run->image);
    for (int k = 0; k < run->count; ++k) {
        cart_view_release(&run->patches[k].view);
        std::free(run->patches[k].wrote);
    }
    std::free(run->patches);
    std::free(run->marks);
    std::free(run->saved);
    std::free(run->source);
}

// 1 when bit offset of the bitmap bits is set.
static bool rompatch_bit(const unsigned char* bits, std::uint64_t offset)
{
    return (bits[offset >> 3] >> (offset & 7)) & 1;
}

static void rompatch_set(unsigned char* bits, std::uint64_t offset)
{
    bits[offset >> 3] = static_cast<unsigned char>(bits[offset >> 3] | 1u << (offset & 7));
}

// 1 when patch k is an IPS patch.
static bool rompatch_is_ips(const Run* run, int k)
{
    return !run->mixed || run->patches[k].whole.format == PATCH_IPS;
}

// 1 when patch k, shifted by shift, wrote the byte at offset.
static bool rompatch_wrote(const Run* run, int k, std::int64_t shift, std::uint64_t offset)
{
    const Patch& p = run->patches[k];
    if (run->mixed && p.whole.format != PATCH_IPS)
        return p.wrote && offset < 8 * static_cast<std::uint64_t>(p.wrote_size) && rompatch_bit(p.wrote, offset);
    return ips_covers(p.data, p.size, shift, offset) != 0;
}

static const char* rompatch_ips_fault(int fault);

// Set while a run is laid again at another shift, to see whether it lays
// right there: nothing is said.
static bool Rompatch_quiet = false;

// Set once memory runs out: a run laid again at another shift then tells
// nothing.
static bool Rompatch_starved = false;

// Prints "NAME: TEXT" for a warning.
static void ipspatch_warn(const char* name, const char* text, int* warnings)
{
    if (!Rompatch_quiet)
        cart_warn(name, text);
    ++*warnings;
}

// Makes the image's buffer hold room bytes. Returns 1, or 0 when memory runs
// out.
static int rompatch_grow(Run* run, std::uint64_t room)
{
    if (room > run->room) {
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(run->image, static_cast<std::size_t>(room)));
        if (!grown)
            return 0;
        run->image = grown;
        run->room = static_cast<std::size_t>(room);
    }
    return 1;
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
    return rompatch_grow(run, room);
}

// The index of the last patch that writes the byte at offset, or -1.
static int ipspatch_writer(const Run* run, int below, std::int64_t shift, std::int64_t offset)
{
    int k = below - 1;
    while (k >= 0 && (offset < 0 || !rompatch_wrote(run, k, shift, static_cast<std::uint64_t>(offset))))
        --k;
    return k;
}

// 1 when a patch, shifted by shift, writes a byte of the pair at offset.
static bool ipspatch_touches(const Run* run, std::int64_t shift, std::int64_t offset)
{
    if (offset < 0)
        return false;
    // Laid one by one, the patches marked what they wrote (one alone, the
    // pairs it changed).
    if (run->mixed && run->marks) {
        for (std::uint64_t k = static_cast<std::uint64_t>(offset); k < static_cast<std::uint64_t>(offset) + 4; ++k)
            if (k < 8 * static_cast<std::uint64_t>(run->marks_size) && rompatch_bit(run->marks, k))
                return true;
        return false;
    }
    if (run->mixed) {
        for (int place = 0; place < SNES_LAYOUTS * 2; ++place)
            if (offset == Snes_Layout[place / 2].record + place % 2 * SNES_COPIER_SIZE + SNES_CHECKSUMC_AT)
                return run->pair_changed[place];
        return false;
    }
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
    } else if (faulty < 0) {
        Rompatch_starved = true;
    }
    std::free(run->saved);
    run->saved = saved;
    // The patches were accepted with shift before: ready again for it.
    ipspatch_ready(run, shift, &faulty);
    ipspatch_lay_quietly(run, shift);
    return right;
}

// The IPS patches, moved to moved, write the pair at offset at of a header
// whose checksum then comes out right: "NAME: Made for ..." for the last IPS
// patch that writes it, naming the image they were made for and the --shift
// that lays them right. Returns 0.
static int rompatch_made_for(const Run* run, std::int64_t moved, std::int64_t at)
{
    char text[160] = "Made for this image: lay it without --shift.";
    // Named by the image the patches were made for: moving them later
    // lays them on one with a copier header, so they were made for one
    // without.
    if (moved != 0)
        std::snprintf(text, sizeof text, "Made for the image %s a copier header: lay it with --shift %s0x%" PRIX64 ".",
                      moved > 0 ? "without" : "with", moved < 0 ? "-" : "",
                      static_cast<std::uint64_t>(moved < 0 ? -moved : moved));
    int k = run->count - 1;
    while (k > 0 && !(rompatch_is_ips(run, k) &&
                      ips_covers_range(run->patches[k].data, run->patches[k].size, moved,
                                       static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(at) + 4)))
        --k;
    return cart_fail(run->patches[k].name, text, 0);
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
            if (ipspatch_touches_a_place(run, moves[t]) && ipspatch_right_if_moved(run, shift, moves[t], &at))
                return rompatch_made_for(run, moves[t], at);
            if (Rompatch_starved)
                return cart_fail(IPSPATCH.name, "Out of memory.", 0);
        }
    }
    // A consistent pair that the patches write, in whole or in part, at the
    // result's header, which does not hold its checksum, is evidence of
    // another image.
    // Not where every patch is BPS or UPS and their CRC-32s prove the image
    // and the result: the pair is then what the patches' author made.
    bool proven = run->mixed;
    for (int k = 0; proven && k < run->count; ++k)
        proven = run->patches[k].whole.format != PATCH_IPS && run->patches[k].proven;
    const SnesSource result{run->image, nullptr, static_cast<std::int64_t>(run->size)};
    if (h.layout >= 0 && !right && !proven && ipspatch_touches(run, shift, pair) && ipspatch_consistent(&result, pair))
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

// "NAME: Writes other bytes where EARLIER wrote, first at OFFSET.", for
// patch k writing another value at clash over a byte an earlier one wrote.
static void rompatch_clash(const Run* run, int k, std::int64_t shift, std::int64_t clash, int* warnings)
{
    // The last earlier patch that wrote there.
    const int writer = ipspatch_writer(run, k, shift, clash);
    const int j = writer >= 0 ? writer : 0;
    // Straight out, so that no name is cut short.
    if (!Rompatch_quiet)
        std::fprintf(stderr, "%s: Writes other bytes where %s wrote, first at 0x%06" PRIX64 ".\n",
                     run->patches[k].name, run->patches[j].name, static_cast<std::uint64_t>(clash));
    ++*warnings;
}

// "NAME: Cuts off bytes EARLIER wrote, first at OFFSET.", for patch k cutting
// the result below a byte an earlier one wrote, at cut.
static void rompatch_cut(const Run* run, int k, std::int64_t shift, std::int64_t cut, int* warnings)
{
    const int writer = ipspatch_writer(run, k, shift, cut);
    if (!Rompatch_quiet)
        std::fprintf(stderr, "%s: Cuts off bytes %s wrote, first at 0x%06" PRIX64 ".\n", run->patches[k].name,
                     run->patches[writer >= 0 ? writer : 0].name, static_cast<std::uint64_t>(cut));
    ++*warnings;
}

// Lays IPS patch k, which ipspatch_ready accepted, on the result so far, with
// its warnings, counted in *warnings.
static void ipspatch_lay_one(Run* run, int k, std::int64_t shift, int* warnings)
{
    char text[160];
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
    if (cut >= 0)
        rompatch_cut(run, k, shift, cut, warnings);
    std::int64_t clash = -1;
    const int changed = ips_lay(p.data, p.size, shift, &f, run->image, run->size, run->marks, &clash);
    run->size = static_cast<std::size_t>(ips_laid_size(&f, run->size));
    if (!changed)
        ipspatch_warn(p.name, IPSPATCH_NOTHING, warnings);
    if (clash >= 0)
        rompatch_clash(run, k, shift, clash, warnings);
}

// Lays every patch on run->image. Returns 1, or 0 after the message when the
// patches cannot be laid. Counts the warnings in *warnings.
static int ipspatch_lay(Run* run, std::int64_t shift, int* warnings)
{
    int faulty;
    if (!ipspatch_ready(run, shift, &faulty))
        return faulty >= 0 ? cart_fail(run->patches[faulty].name, rompatch_ips_fault(run->patches[faulty].facts.fault), 0)
                           : cart_fail(IPSPATCH.name, "Out of memory.", 0);
    if (ipspatch_may_retry(run, shift) && !ipspatch_save(run, shift))
        return cart_fail(IPSPATCH.name, "Out of memory.", 0);
    if (run->count > 1) {
        run->marks = static_cast<unsigned char*>(std::calloc((IPS_REACH + 7) / 8, 1));
        if (!run->marks)
            return cart_fail(IPSPATCH.name, "Out of memory.", 0);
    }
    for (int k = 0; k < run->count; ++k)
        ipspatch_lay_one(run, k, shift, warnings);
    return 1;
}

// cart_fail and cart_warn, but for a run laid again quietly.
static int rompatch_fail(const char* name, const char* text, int status)
{
    if (!Rompatch_quiet)
        cart_fail(name, text);
    Rompatch_starved = Rompatch_starved || std::strcmp(text, "Out of memory.") == 0;
    return status;
}

static void rompatch_note(const char* name, const char* text)
{
    if (!Rompatch_quiet)
        cart_warn(name, text);
}

// What is wrong with an IPS patch: under the new name, a file of no format
// is not a patch of any of them.
static const char* rompatch_ips_fault(int fault)
{
    return !ROMPATCH_OLD && fault == IPS_FAULT_MAGIC ? patch_fault_name(PATCH_FAULT_FORMAT) : ips_fault_name(fault);
}

// Makes the result's buffer hold length bytes, and, with several patches,
// the marks cover them. Returns 1, or 0 when memory runs out.
static int rompatch_room(Run* run, std::uint64_t length)
{
    if (length >= SIZE_MAX / 2 || !rompatch_grow(run, length))
        return 0;
    const std::size_t need = run->count > 1 ? patch_marks_size(length) : 0;
    if (need > run->marks_size) {
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(run->marks, need));
        if (!grown)
            return 0;
        std::memset(grown + run->marks_size, 0, need - run->marks_size);
        run->marks = grown;
        run->marks_size = need;
    }
    return 1;
}

// Notes in patch k's bitmap the bytes of after (after_size) that differ
// from before (before_size) or lie past its end. Returns 1, or 0 when memory
// runs out.
static int rompatch_note_changes(Patch* p, const unsigned char* before, std::size_t before_size,
                                 const unsigned char* after, std::size_t after_size)
{
    p->wrote_size = patch_marks_size(after_size);
    p->wrote = static_cast<unsigned char*>(std::calloc(p->wrote_size, 1));
    if (!p->wrote)
        return 0;
    for (std::size_t k = 0; k < after_size; ++k)
        if (k >= before_size || after[k] != before[k])
            rompatch_set(p->wrote, k);
    return 1;
}

// Why patch k is not for the image: the CRC-32 it wants and the image's.
static int rompatch_not_for(const Run* run, int k, std::uint32_t image_crc32)
{
    const PatchFacts& f = run->patches[k].whole;
    char text[300];
    // Where the sizes already tell the images apart, they are named too.
    const std::uint64_t size = run->size;
    if (f.source_size != size && (f.format != PATCH_UPS || f.target_size != size)) {
        char backwards[100] = "";
        if (f.format == PATCH_UPS)
            std::snprintf(backwards, sizeof backwards, " (or %llu bytes with CRC-32 %08" PRIX32 " backwards)",
                          static_cast<unsigned long long>(f.target_size), f.target_crc32);
        std::snprintf(text, sizeof text,
                      "Not made for this image: the patch wants %llu bytes with CRC-32 %08" PRIX32
                      "%s, the image is %llu bytes with CRC-32 %08" PRIX32 ".",
                      static_cast<unsigned long long>(f.source_size), f.source_crc32, backwards,
                      static_cast<unsigned long long>(size), image_crc32);
    }
    else if (f.format == PATCH_UPS)
        std::snprintf(text, sizeof text,
                      "Not made for this image: the patch wants CRC-32 %08" PRIX32 " (or %08" PRIX32
                      " backwards), the image's is %08" PRIX32 ".",
                      f.source_crc32, f.target_crc32, image_crc32);
    else
        std::snprintf(text, sizeof text,
                      "Not made for this image: the patch wants CRC-32 %08" PRIX32 ", the image's is %08" PRIX32 ".",
                      f.source_crc32, image_crc32);
    return rompatch_fail(run->patches[k].name, text, 0);
}

// The length of BPS or UPS patch p's result, laid with flags on the size
// bytes of an image whose first header bytes it leaves alone, into *t.
// Returns 1, or 0 after the message when it would be over 2 GiB (a UPS
// patch may claim any length, the bytes past its hunks zeros).
static int rompatch_result_size(const Patch& p, std::size_t size, std::size_t header, int flags, std::size_t* t)
{
    const std::uint64_t laid = header + patch_laid_size(&p.whole, size - header, flags);
    if (laid > IPSPATCH_MAX_INPUT)
        return rompatch_fail(p.name, "The result would be over 2 GiB.", 0);
    *t = static_cast<std::size_t>(laid);
    return 1;
}

// Lays BPS or UPS patch p with *lay on the size bytes at from, behind their
// first header bytes, which are kept, into a new buffer of t bytes. Returns
// it, or null after the message.
static unsigned char* rompatch_lay_into(const Patch& p, const unsigned char* from, std::size_t size,
                                        std::size_t header, std::size_t t, PatchLay* lay)
{
    unsigned char* out = static_cast<unsigned char*>(std::malloc(t + 1));
    if (!out) {
        rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
        return nullptr;
    }
    std::memcpy(out, from, header);
    if (!patch_lay(p.data, p.size, &p.whole, from + header, size - header, out + header, lay)) {
        std::free(out);
        // Forced, the patch is sound: what its actions read lies outside this image.
        const int fault = lay->fault;
        if (lay->flags == PATCH_FORCE &&
            (fault == PATCH_FAULT_SOURCE_READ || fault == PATCH_FAULT_SOURCE_COPY || fault == PATCH_FAULT_IMAGE))
            rompatch_fail(p.name, "Not made for this image, and its actions read past its end: not laid, even with --force.", 0);
        else
            rompatch_fail(p.name, patch_fault_name(fault), 0);
        return nullptr;
    }
    return out;
}

// Lays BPS or UPS patch k, made for IMAGE as it was read (with choice on
// it), while earlier patches changed the result: what it changes against
// IMAGE is written over the result so far. Returns 1, or 0 after the message
// when it cannot be laid.
static int rompatch_combine(Run* run, int k, const PatchChoice* choice, int flags, int* warnings)
{
    Patch& p = run->patches[k];
    const std::size_t header = choice->header, n = run->original, now = run->size;
    std::size_t t = 0;
    if (!rompatch_result_size(p, n, header, flags, &t))
        return 0;
    PatchLay lay{flags, nullptr, 0, 0, 0, 0, -1};
    unsigned char* made = rompatch_lay_into(p, run->source, n, header, t, &lay);
    if (!made)
        return 0;
    // Where both this patch and an earlier one change the length, or this
    // one changes bytes past the end an earlier one cut, its offsets and
    // theirs no longer name the same bytes.
    const char* why = nullptr;
    const Patch& changer = run->patches[run->changer >= 0 ? run->changer : 0];
    if (now != n && t != n)
        why = changer.for_image
                  ? "Made for %s as it was read, and both it and %s change its length: they cannot be laid in one run.\n"
                  : "Made for %s as it was read, and both it and %s change its length: lay it before %s.\n";
    for (std::size_t j = now; !why && j < n && j < t; ++j)
        if (made[j] != run->source[j])
            why = "Made for %s as it was read, and changes bytes past the end %s cut it to: lay it before %s.\n";
    if (why) {
        const char* earlier = changer.name;
        std::free(made);
        if (!Rompatch_quiet) {
            std::fprintf(stderr, "%s: ", p.name);
            std::fprintf(stderr, why, run->image_name, earlier, earlier);
        }
        return 0;
    }
    rompatch_note(p.name, "Made for the image as it was read: what it changes there is laid over the patches before it.");
    p.for_image = true;
    const std::size_t result = now == n ? t : now;
    if (!rompatch_room(run, result)) {
        std::free(made);
        return rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
    }
    p.wrote_size = patch_marks_size(result);
    p.wrote = static_cast<unsigned char*>(std::calloc(p.wrote_size, 1));
    if (!p.wrote) {
        std::free(made);
        return rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
    }
    std::int64_t clash = -1;
    bool changed = false;
    const std::size_t common = n < t ? n : t;
    for (std::size_t j = 0; j < common && j < now; ++j) {
        if (made[j] == run->source[j])
            continue;
        if (clash < 0 && rompatch_bit(run->marks, j) && run->image[j] != made[j])
            clash = static_cast<std::int64_t>(j);
        changed = changed || run->image[j] != made[j];
        run->image[j] = made[j];
        rompatch_set(run->marks, j);
        rompatch_set(p.wrote, j);
    }
    if (now == n && t > n) {
        std::memcpy(run->image + n, made + n, t - n);
        for (std::size_t j = n; j < t; ++j) {
            rompatch_set(run->marks, j);
            rompatch_set(p.wrote, j);
        }
        changed = true;
    }
    if (now == n && t < n) {
        std::int64_t cut = -1;
        for (std::size_t j = t; j < n; ++j)
            if (rompatch_bit(run->marks, j)) {
                if (cut < 0)
                    cut = static_cast<std::int64_t>(j);
                run->marks[j >> 3] = static_cast<unsigned char>(run->marks[j >> 3] & ~(1u << (j & 7)));
            }
        if (cut >= 0)
            rompatch_cut(run, k, 0, cut, warnings);
        changed = true;
    }
    std::free(made);
    run->size = result;
    if (!changed)
        ipspatch_warn(p.name, IPSPATCH_NOTHING, warnings);
    if (clash >= 0)
        rompatch_clash(run, k, 0, clash, warnings);
    return 1;
}

// Lays BPS or UPS patch k on the result so far, choosing how by the image it
// was made for. Returns 1, or 0 after the message when it cannot be laid.
static int rompatch_lay_whole(Run* run, int k, bool exact, bool force, int* warnings)
{
    Patch& p = run->patches[k];
    const PatchFacts& f = p.whole;
    PatchChoice choice;
    patch_choose(p.data, p.size, &f, run->image, run->size, exact, &choice);
    int flags = 0;
    switch (choice.image) {
    case PATCH_IMAGE_SOURCE: break;
    case PATCH_IMAGE_BACKWARD: {
        // The result so far is this patch's output, which earlier patches
        // made from IMAGE, its input: laying it backwards would undo them.
        PatchChoice first;
        if (run->source && k > 0 &&
            patch_choose(p.data, p.size, &f, run->source, run->original, exact, &first) == PATCH_IMAGE_SOURCE)
            return rompatch_fail(p.name, "Already applied.", 0);
        flags = PATCH_BACKWARD;
        break;
    }
    case PATCH_IMAGE_TARGET: return rompatch_fail(p.name, "Already applied.", 0);
    default: {
        PatchChoice first;
        if (run->source && patch_choose(p.data, p.size, &f, run->source, run->original, exact, &first) != PATCH_IMAGE_NONE) {
            if (first.image == PATCH_IMAGE_TARGET)
                return rompatch_fail(p.name, "Already applied.", 0);
            return rompatch_combine(run, k, &first, first.image == PATCH_IMAGE_BACKWARD ? PATCH_BACKWARD : 0,
                                    warnings);
        }
        if (!force)
            return rompatch_not_for(run, k, choice.image_crc32);
        flags = PATCH_FORCE;
        choice.header = 0;
    }
    }
    const std::size_t header = choice.header;
    std::size_t t = 0;
    if (!rompatch_result_size(p, run->size, header, flags, &t))
        return 0;
    if (!rompatch_room(run, t > run->size ? t : run->size))
        return rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
    // The marks of a result behind a copier header start 512 bytes, 64 of
    // the bitmap, in.
    PatchLay lay{flags, run->marks ? run->marks + header / 8 : nullptr, 0, 0, 0, 0, -1};
    unsigned char* out = rompatch_lay_into(p, run->image, run->size, header, t, &lay);
    if (!out)
        return 0;
    if (run->marks && !rompatch_note_changes(&p, run->image, run->size, out, t)) {
        std::free(out);
        return rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
    }
    for (int place = 0; !run->marks && place < SNES_LAYOUTS * 2; ++place) {
        const std::size_t at =
            static_cast<std::size_t>(Snes_Layout[place / 2].record + place % 2 * SNES_COPIER_SIZE + SNES_CHECKSUMC_AT);
        for (std::size_t j = at; j < at + 4 && j < t; ++j)
            run->pair_changed[place] = run->pair_changed[place] || j >= run->size || out[j] != run->image[j];
    }
    char text[200];
    if (header > 0)
        rompatch_note(p.name, "Made for the image without its copier header: laid behind it, the header kept.");
    if (flags == PATCH_BACKWARD)
        rompatch_note(p.name, "Made to give this image: laid backwards, to the image it was made from.");
    if (flags == PATCH_FORCE) {
        std::snprintf(text, sizeof text,
                      "Not made for this image (CRC-32 %08" PRIX32 ", the patch wants %08" PRIX32 "): laid anyway.",
                      choice.image_crc32, f.source_crc32);
        ipspatch_warn(p.name, text, warnings);
        if (!lay.crc32_ok) {
            std::snprintf(text, sizeof text,
                          "The result is not the patch's target: CRC-32 %08" PRIX32 ", not %08" PRIX32 ".", lay.crc32,
                          f.target_crc32);
            ipspatch_warn(p.name, text, warnings);
        }
    }
    if (!lay.changed)
        ipspatch_warn(p.name, IPSPATCH_NOTHING, warnings);
    p.proven = flags != PATCH_FORCE && lay.crc32_ok;
    p.for_image = p.for_image || (k == 0 && flags != PATCH_FORCE);
    std::free(run->image);
    run->image = out;
    run->size = run->room = t;
    return 1;
}

// Lays every patch on run->image, one after another, when a BPS or UPS patch
// is among them. Returns 1, or 0 after the message when one cannot be laid.
// Counts the warnings in *warnings.
static int rompatch_lay_mixed(Run* run, std::int64_t shift, bool exact, bool force, int* warnings)
{
    for (int k = 0; k < run->count; ++k) {
        Patch& p = run->patches[k];
        if (!patch_check(p.data, p.size, shift, &p.whole))
            return rompatch_fail(p.name,
                             p.whole.format == PATCH_IPS ? rompatch_ips_fault(p.whole.ips.fault)
                                                         : patch_fault_name(p.whole.fault),
                             0);
        p.facts = p.whole.ips;
    }
    bool ips = false;
    for (int k = 0; k < run->count; ++k)
        ips = ips || run->patches[k].whole.format == PATCH_IPS;
    if (shift != 0 && !ips)
        ipspatch_warn(IPSPATCH.name, "--shift moves IPS patches only: the BPS and UPS patches are laid as they are.",
                      warnings);
    if (!rompatch_room(run, run->size))
        return rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
    if (run->count > 1) {
        run->source = static_cast<unsigned char*>(std::malloc(run->size + 1));
        if (!run->source)
            return rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
        std::memcpy(run->source, run->image, run->size);
    }
    for (int k = 0; k < run->count; ++k) {
        const Patch& p = run->patches[k];
        if (p.whole.format == PATCH_IPS) {
            if (!rompatch_room(run, ips_laid_size(&p.facts, run->size)))
                return rompatch_fail(IPSPATCH.name, "Out of memory.", 0);
            ipspatch_lay_one(run, k, shift, warnings);
        } else if (!rompatch_lay_whole(run, k, exact, force, warnings)) {
            return 0;
        }
        if (run->changer < 0 && run->size != run->original)
            run->changer = k;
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
        // After a failed write the rest is still made and summed: the
        // warnings come before "Write error." as they would otherwise.
        written = written && cart_output_write(&out, window, n);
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

// With a BPS or UPS patch among them, the IPS patches too are tried at the
// other shifts when the result's checksum is wrong: the whole run is laid
// again from IMAGE, quietly, with them moved, and where the result's header
// then holds its right checksum in a pair an IPS patch writes, they were made
// for that image. Returns 1, or 0 after the message.
static int rompatch_mixed_moves(const Run* run, std::int64_t shift, bool exact, bool force)
{
    bool ips = false;
    for (int k = 0; k < run->count; ++k)
        ips = ips || run->patches[k].whole.format == PATCH_IPS;
    SnesHeader h;
    bool right = false;
    std::uint16_t checksum = 0;
    if (!ips || !run->source)
        return 1;
    ipspatch_header(run, &h, &right, &checksum);
    if (right)
        return 1;
    std::int64_t moves[5];
    const int n = ipspatch_moves(shift, moves);
    for (int t = 0; t < n; ++t) {
        Run trial = *run;
        trial.image = static_cast<unsigned char*>(std::malloc(run->original + 1));
        trial.patches = static_cast<Patch*>(std::calloc(static_cast<std::size_t>(run->count), sizeof(Patch)));
        trial.marks = trial.saved = trial.source = nullptr;
        trial.marks_size = 0;
        trial.changer = -1;
        bool laid = false;
        if (trial.image && trial.patches) {
            std::memcpy(trial.image, run->source, run->original);
            trial.size = trial.room = run->original;
            for (int k = 0; k < run->count; ++k) {
                trial.patches[k] = run->patches[k];
                trial.patches[k].wrote = nullptr;
            }
            int warnings = 0;
            Rompatch_quiet = true;
            laid = rompatch_lay_mixed(&trial, moves[t], exact, force, &warnings);
            Rompatch_quiet = false;
        }
        std::int64_t at = -1;
        if (laid) {
            ipspatch_header(&trial, &h, &right, &checksum);
            at = h.at + SNES_CHECKSUMC_AT;
            bool written = false;
            for (int k = 0; right && k < run->count; ++k)
                written = written || (rompatch_is_ips(run, k) &&
                                      ips_covers_range(run->patches[k].data, run->patches[k].size, moves[t],
                                                       static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(at) + 4));
            laid = right && written;
        }
        const bool starved = !trial.image || !trial.patches || Rompatch_starved;
        for (int k = 0; trial.patches && k < run->count; ++k)
            std::free(trial.patches[k].wrote);
        std::free(trial.patches);
        std::free(trial.image);
        std::free(trial.marks);
        std::free(trial.source);
        if (starved)
            return cart_fail(IPSPATCH.name, "Out of memory.", 0);
        if (laid)
            return rompatch_made_for(run, moves[t], at);
    }
    return 1;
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

    Run run{nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, false, 0, nullptr, -1, {}, argv[0]};
    run.patches = static_cast<Patch*>(std::calloc(static_cast<std::size_t>(count - 1), sizeof(Patch)));
    if (!run.patches)
        return cart_fail(IPSPATCH.name, "Out of memory.");
    int status = 1;
    // A large image is mapped, so that one IPS patch can be laid on it as the
    // result is written (ipspatch_by_windows); otherwise it is read, or
    // copied from the mapping, and the patches laid on it in memory.
    const bool windows = count == 2 && !fix && cart_output_replaceable(out_name);
    CartView image{nullptr, 0, nullptr, nullptr};
    bool read = windows ? cart_load_view(IPSPATCH.name, argv[0], IPSPATCH_MAX_INPUT, "File too large.", &image)
                        : cart_load(IPSPATCH.name, argv[0], IPSPATCH_MAX_INPUT, "File too large.", &run.image, &run.size);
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
        read = cart_load_view(IPSPATCH.name, p.name, IPSPATCH_MAX_INPUT, "File too large.", &p.view,
                              reinterpret_cast<const unsigned char*>(ROMPATCH_HEADS), sizeof ROMPATCH_HEADS - 1);
        p.data = p.view.data;
        p.size = p.view.size;
        // A BPS or UPS patch among them: each is laid in turn.
        const int format = patch_format(p.data, p.size);
        run.mixed = run.mixed || (format != PATCH_IPS && format != PATCH_NONE);
    }
    // OUT may be IMAGE, but the result in place of a patch would lose it.
    for (int k = 0; read && k < run.count; ++k)
        if (cart_same_input(run.patches[k].name, out_name))
            read = cart_fail(out_name, "Same file as a patch.", 0);
    int warnings = 0;
    const int by_windows =
        read && image.map && !run.mixed ? ipspatch_by_windows(&run, &image, shift, strict, out_name) : -1;
    if (by_windows >= 0) {
        read = false;
        status = by_windows;
    } else if (read && image.map) {
        run.image = static_cast<unsigned char*>(std::malloc(image.size));
        if (run.image)
            std::memcpy(run.image, image.data, image.size);
        else
            read = cart_fail(IPSPATCH.name, "Out of memory.", 0);
    }
    cart_view_release(&image);
    const bool exact = args.given[IPSPATCH_EXACT], force = args.given[IPSPATCH_FORCE];
    if (read &&
        (run.mixed ? rompatch_lay_mixed(&run, shift, exact, force, &warnings) &&
                         rompatch_mixed_moves(&run, shift, exact, force)
                   : ipspatch_lay(&run, shift, &warnings)) &&
        ipspatch_checksum(&run, shift, fix, out_name, &warnings)) {
        if (strict && warnings > 0)
            status = 1;
        else
            status = cart_save(out_name, run.image, run.size) ? 0 : 1;
    }
    ipspatch_release(&run);
    return status;
}
