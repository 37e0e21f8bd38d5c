// SPDX-License-Identifier: Zlib
// patchrun.cpp -- rompatch's run (patchrun.h).

#include "patchrun.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "marks.h"
#include "patchevidence.h"
#include "patchwhole.h"
#include "cartzip.h"

constexpr char PATCHRUN_TOO_LARGE[] = "File too large.";

PatchRun patchrun_begin(const char* program, const char* not_patch, bool exact, bool force)
{
    PatchRun run{};
    run.program = program;
    run.not_patch = not_patch;
    run.exact = exact;
    run.force = force;
    run.changer = -1;
    datfile_init(&run.dats);
    return run;
}

const DatSet* patchrun_dats(PatchRun* run)
{
    if (!run->dats_read) {
        run->dats_read = true;
        datfile_load(&run->dats, run->dat_names, run->dat_count, run->no_dat);
    }
    return &run->dats;
}

int patchrun_load(PatchRun* run, char** names, int count, const char* out_name, bool view, CartView* image)
{
    run->image_name = names[0];
    run->patches = static_cast<RunPatch*>(std::calloc(static_cast<std::size_t>(count - 1), sizeof(RunPatch)));
    if (!run->patches)
        return cart_fail(run->program, PATCHRUN_NO_MEMORY, 0);
    const char* name = names[0];
    bool read = view ? cart_load_view(run->program, name, PATCHRUN_MAX_INPUT, PATCHRUN_TOO_LARGE, image)
                     : cart_load(run->program, name, PATCHRUN_MAX_INPUT, PATCHRUN_TOO_LARGE, &run->image, &run->size);
    if (view) {
        run->size = image->size;
        run->image = image->buffer;
        image->buffer = nullptr;
    }
    run->room = run->original = run->size;
    for (int k = 1; read && k < count; ++k) {
        RunPatch& p = run->patches[run->count++];
        p.name = names[k];
        // Only a patch is read whole: anything else is known by its first bytes.
        read = cart_load_view(run->program, p.name, PATCHRUN_MAX_INPUT, PATCHRUN_TOO_LARGE, &p.view,
                              reinterpret_cast<const unsigned char*>(CARTZIP_PATCH_HEADS),
                              sizeof CARTZIP_PATCH_HEADS - 1);
        p.data = p.view.data;
        p.size = p.view.size;
        p.format = patch_format(p.data, p.size);
        run->mixed = run->mixed || (p.format != PATCH_IPS && p.format != PATCH_NONE);
    }
    // A patch given as IMAGE, before patches only: the operands are not in
    // the order of other patchers either, so nothing tells what the image
    // is (one patch of no format among them is told in patchrun_check).
    const unsigned char* first = view && image->data ? image->data : run->image;
    const std::size_t first_size = view && image->data ? image->size : run->size;
    bool all_patches = true;
    for (int k = 0; k < run->count; ++k)
        all_patches = all_patches && run->patches[k].format != PATCH_NONE;
    if (read && !run->old_name && all_patches && patch_format(first, first_size) != PATCH_NONE)
        read = cart_fail(run->image_name, "A patch, not an image: the image comes first, then the patches.", 0);
    // OUT may be IMAGE, but the result in place of a patch would lose it.
    for (int k = 0; read && k < run->count; ++k)
        if (cart_same_input(run->patches[k].name, out_name))
            read = cart_fail(out_name, "Same file as a patch.", 0);
    // OUT in place of an image's zip archive would lose the archive.
    if (read && cartzip_named(names[0]) && cart_same_input(names[0], out_name))
        read = cart_fail(out_name, "Same file as the image's zip archive.", 0);
    return read;
}

int patchrun_take(PatchRun* run, const CartView* image)
{
    run->image = static_cast<unsigned char*>(std::malloc(image->size));
    if (!run->image)
        return cart_fail(run->program, PATCHRUN_NO_MEMORY, 0);
    std::memcpy(run->image, image->data, image->size);
    return 1;
}

void patchrun_release(PatchRun* run)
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
    datfile_free(&run->dats);
}

bool patchrun_is_ips(const PatchRun* run, int k)
{
    return !run->mixed || run->patches[k].whole.format == PATCH_IPS;
}

bool patchrun_has_ips(const PatchRun* run)
{
    for (int k = 0; k < run->count; ++k)
        if (patchrun_is_ips(run, k))
            return true;
    return false;
}

std::int64_t patchrun_shift(const PatchRun* run, int k, std::int64_t shift)
{
    return shift + run->patches[k].behind;
}

const char* patchrun_ips_fault(const PatchRun* run, int fault)
{
    return fault == IPS_FAULT_MAGIC ? run->not_patch : ips_fault_name(fault);
}

void patchrun_warn(PatchRun* run, const char* name, const char* text)
{
    if (!run->quiet)
        cart_warn(name, text);
    ++run->warnings;
}

void patchrun_note(const PatchRun* run, const char* name, const char* text)
{
    if (!run->quiet)
        cart_note(name, text);
}

int patchrun_fail(PatchRun* run, const char* name, const char* text, int status)
{
    if (!run->quiet)
        cart_fail(name, text);
    run->starved = run->starved || std::strcmp(text, PATCHRUN_NO_MEMORY) == 0;
    return status;
}

// 1 when patch k, shifted by shift, wrote the byte at offset.
static bool patchrun_wrote(const PatchRun* run, int k, std::int64_t shift, std::uint64_t offset)
{
    const RunPatch& p = run->patches[k];
    if (!patchrun_is_ips(run, k))
        return p.wrote && offset < 8 * static_cast<std::uint64_t>(p.wrote_size) && marks_test(p.wrote, offset);
    return ips_covers(p.data, p.size, patchrun_shift(run, k, shift), offset) != 0;
}

// The index of the last patch before below that wrote the byte at offset,
// or 0 when none did.
static int patchrun_writer(const PatchRun* run, int below, std::int64_t shift, std::int64_t offset)
{
    int k = below - 1;
    while (k >= 0 && (offset < 0 || !patchrun_wrote(run, k, shift, static_cast<std::uint64_t>(offset))))
        --k;
    return k >= 0 ? k : 0;
}

void patchrun_clash(PatchRun* run, int k, std::int64_t shift, std::int64_t clash)
{
    const int j = patchrun_writer(run, k, shift, clash);
    // Straight out, so that no name is cut short.
    if (!run->quiet)
        cart_say(CART_KIND_WARNING, "%s: Writes other bytes where %s wrote, first at 0x%06" PRIX64 ".\n",
                 run->patches[k].name, run->patches[j].name, static_cast<std::uint64_t>(clash));
    ++run->warnings;
}

void patchrun_cut(PatchRun* run, int k, std::int64_t shift, std::int64_t cut)
{
    const int j = patchrun_writer(run, k, shift, cut);
    if (!run->quiet)
        cart_say(CART_KIND_WARNING, "%s: Cuts off bytes %s wrote, first at 0x%06" PRIX64 ".\n", run->patches[k].name,
                 run->patches[j].name, static_cast<std::uint64_t>(cut));
    ++run->warnings;
}

// Makes the image's buffer hold room bytes. Returns 1, or 0 when memory runs
// out.
static int patchrun_grow(PatchRun* run, std::uint64_t room)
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

int patchrun_room(PatchRun* run, std::uint64_t length)
{
    if (length >= SIZE_MAX / 2 || !patchrun_grow(run, length))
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

// Patch k is of no format, and IMAGE is a patch: the operands are in the
// order other patchers take them. Returns 0 after the message.
static int patchrun_swapped(PatchRun* run, int k)
{
    if (!run->quiet)
        cart_say(CART_KIND_ERROR, "%s: Not an IPS, BPS or UPS patch, and %s is one: the image comes first, then the patches.\n",
                 run->patches[k].name, run->image_name);
    return 0;
}

// Checks patch k, moved by shift. Returns 1, or 0 after the message when
// it cannot be laid.
static int patchrun_check_one(PatchRun* run, int k, std::int64_t shift)
{
    RunPatch& p = run->patches[k];
    // Only XOR undoes itself.
    if (run->undo && p.format != PATCH_UPS)
        return patchrun_fail(run, p.name, "Only UPS patches can be undone (--undo).", 0);
    // In a run of IPS patches alone, every file is read as one.
    if (!run->mixed) {
        if (!ips_check(p.data, p.size, shift, &p.facts))
            return patchrun_fail(run, p.name, patchrun_ips_fault(run, p.facts.fault), 0);
    } else if (!patch_check(p.data, p.size, shift, &p.whole)) {
        return patchrun_fail(run, p.name,
                             p.whole.format == PATCH_IPS ? patchrun_ips_fault(run, p.whole.ips.fault)
                                                         : patch_fault_name(p.whole.fault),
                             0);
    }
    if (run->mixed)
        p.facts = p.whole.ips;
    return 1;
}

int patchrun_check(PatchRun* run, std::int64_t shift)
{
    // Every patch that cannot be laid is named (the old name stops at the
    // first).
    bool sound = true;
    for (int k = 0; k < run->count && (sound || !run->old_name); ++k) {
        if (run->patches[k].format == PATCH_NONE && !run->old_name && patch_format(run->image, run->size) != PATCH_NONE)
            return patchrun_swapped(run, k);
        sound = patchrun_check_one(run, k, shift) && sound;
    }
    if (!sound)
        return 0;
    if (shift != 0 && !patchrun_has_ips(run))
        patchrun_warn(run, run->program,
                      "--shift moves IPS patches only: the BPS and UPS patches are laid as they are.");
    patchwhole_order(run);
    if (!patchrun_room(run, run->size))
        return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
    if (run->mixed && run->count > 1) {
        run->source = static_cast<unsigned char*>(std::malloc(run->size + 1));
        if (!run->source)
            return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
        std::memcpy(run->source, run->image, run->size);
    }
    return 1;
}

// The lowest offset in [lo, hi) that marks holds, or -1.
static std::int64_t patchrun_first_marked(const unsigned char* marks, std::uint64_t lo, std::uint64_t hi)
{
    if (hi > IPS_REACH)
        hi = IPS_REACH;
    for (std::uint64_t k = lo; k < hi; ++k) {
        if ((k & 7) == 0 && marks[k >> 3] == 0 && k + 8 <= hi) {
            k += 7;
            continue;
        }
        if (marks_test(marks, k))
            return static_cast<std::int64_t>(k);
    }
    return -1;
}

// Lays IPS patch k on the result so far, with its warnings.
static void patchrun_lay_ips(PatchRun* run, int k, std::int64_t shift)
{
    char text[160];
    const RunPatch& p = run->patches[k];
    const IpsFacts& f = p.facts;
    if (f.trailing != 0) {
        std::snprintf(text, sizeof text, "%" PRIu64 " byte%s after the end marker ignored.", f.trailing,
                      f.trailing == 1 ? "" : "s");
        patchrun_warn(run, p.name, text);
    }
    if (f.truncates && f.truncate_to < f.end)
        patchrun_warn(run, p.name, "Truncation below the data the patch writes.");
    if (f.truncates && f.truncate_to >= run->size)
        patchrun_warn(run, p.name, "Truncation does not shorten the image: a patch for another image?");
    // A truncation that cuts off what an earlier patch wrote.
    const std::uint64_t laid = ips_laid_size(&f, run->size);
    const std::int64_t cut = run->marks ? patchrun_first_marked(run->marks, laid, run->size) : -1;
    if (cut >= 0)
        patchrun_cut(run, k, shift, cut);
    std::int64_t clash = -1;
    const int changed =
        ips_lay(p.data, p.size, patchrun_shift(run, k, shift), &f, run->image, run->size, run->marks, &clash);
    run->patches[k].laid_on = run->size;
    run->size = static_cast<std::size_t>(laid);
    const SnesSource result{run->image, nullptr, static_cast<std::int64_t>(run->size)};
    patchevidence_growth(run, k, run->patches[k].laid_on, &result);
    if (!changed)
        patchrun_warn(run, p.name, PATCHRUN_NOTHING);
    if (clash >= 0)
        patchrun_clash(run, k, shift, clash);
}

// Readies IPS patch k to be laid behind the copier header of behind bytes
// that an earlier patch was laid behind: its facts at the shift it is laid
// at, and the note. Returns 1, or 0 after the message when it cannot be laid
// there.
static int patchrun_behind(PatchRun* run, int k, std::int64_t shift, std::size_t behind, int by)
{
    RunPatch& p = run->patches[k];
    p.behind = static_cast<std::int64_t>(behind);
    if (behind == 0)
        return 1;
    if (!ips_check(p.data, p.size, patchrun_shift(run, k, shift), &p.facts))
        return patchrun_fail(run, p.name, patchrun_ips_fault(run, p.facts.fault), 0);
    // A shift given is the user's own choice, said as they meant it.
    if (shift == 0 && !run->quiet)
        cart_say(CART_KIND_NOTE,
                 "%s: Laid behind the copier header, as %s was: an add-on made for the result with its header is "
                 "laid with --shift -0x200.\n",
                 p.name, run->patches[by].name);
    return 1;
}

int patchrun_lay(PatchRun* run, std::int64_t shift)
{
    int by = -1;   // the last BPS or UPS patch laid behind a copier header
    for (int k = 0; k < run->count; ++k) {
        if (!patchrun_is_ips(run, k)) {
            if (!patchwhole_lay(run, k))
                return 0;
            if (run->patches[k].header > 0)
                by = k;
        } else if (!patchrun_behind(run, k, shift, by >= 0 ? run->patches[by].header : 0, by)) {
            return 0;
        } else if (!patchrun_room(run, ips_laid_size(&run->patches[k].facts, run->size))) {
            return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
        } else {
            patchrun_lay_ips(run, k, shift);
        }
        if (run->changer < 0 && run->size != run->original)
            run->changer = k;
    }
    return 1;
}
