// SPDX-License-Identifier: Zlib
// patchwhole.cpp -- a BPS or UPS patch laid in rompatch's run (patchwhole.h).

#include "patchwhole.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cartkit/crc32.h>

#include "marks.h"

// The result so far is the patch's target already.
constexpr char PATCHWHOLE_APPLIED[] = "Already applied.";
// --undo, and the image is the UPS patch's input.
constexpr char PATCHWHOLE_NOT_OUTPUT[] = "The image is the patch's input, not its output: nothing to undo.";

// Notes in patch k's bitmap the bytes of after (after_size) that differ
// from before (before_size) or lie past its end. Returns 1, or 0 when memory
// runs out.
static int patchwhole_note_changes(RunPatch* p, const unsigned char* before, std::size_t before_size,
                                   const unsigned char* after, std::size_t after_size)
{
    p->wrote_size = patch_marks_size(after_size);
    p->wrote = static_cast<unsigned char*>(std::calloc(p->wrote_size, 1));
    if (!p->wrote)
        return 0;
    for (std::size_t k = 0; k < after_size; ++k)
        if (k >= before_size || after[k] != before[k])
            marks_set(p->wrote, k, k + 1, true);
    return 1;
}

// What the CRC-32s tell of a result, without laying: its length and CRC-32
// as a whole, and behind a copier header, each where known.
struct PatchwholeKnown {
    bool whole, behind;
    std::uint64_t whole_size, behind_size;
    std::uint32_t whole_crc32, behind_crc32;
};

// What is known of IMAGE as it was read.
static PatchwholeKnown patchwhole_known_image(const PatchRun* run)
{
    const unsigned char* image = run->source ? run->source : run->image;
    const std::size_t n = run->source ? run->original : run->size;
    PatchwholeKnown known{true, !run->exact && n >= PATCH_COPIER_HEADER, n, 0, cartkit_crc32(0, image, n), 0};
    if (known.behind) {
        known.behind_size = n - PATCH_COPIER_HEADER;
        known.behind_crc32 = cartkit_crc32(0, image + PATCH_COPIER_HEADER, known.behind_size);
    }
    return known;
}

// 1 when BPS or UPS patch facts f fits the result known, as it or behind
// its header, which then becomes what is known of the result after it.
static bool patchwhole_fits(const PatchRun* run, const PatchFacts& f, PatchwholeKnown* known)
{
    // Under --undo a UPS patch goes from its output to its input.
    const std::uint64_t from_size = run->undo ? f.target_size : f.source_size;
    const std::uint64_t to_size = run->undo ? f.source_size : f.target_size;
    const std::uint32_t from = run->undo ? f.target_crc32 : f.source_crc32;
    const std::uint32_t to = run->undo ? f.source_crc32 : f.target_crc32;
    const bool whole = known->whole && known->whole_size == from_size && known->whole_crc32 == from;
    if (!whole && !(known->behind && known->behind_size == from_size && known->behind_crc32 == from))
        return false;
    *known = PatchwholeKnown{whole, !whole, to_size, to_size, to, to};
    return true;
}

// 1 when the patches, laid in order (indices into run->patches), fit by
// their CRC-32s alone: each BPS or UPS patch's image is the result before
// it, or IMAGE as it was read, as it would be combined. What an IPS patch or
// a combined one leaves is unknown.
static bool patchwhole_chain(const PatchRun* run, const int* order, int count)
{
    const PatchwholeKnown image = patchwhole_known_image(run);
    PatchwholeKnown known = image;
    for (int j = 0; j < count; ++j) {
        const RunPatch& p = run->patches[order[j]];
        PatchwholeKnown first = image;
        if (patchrun_is_ips(run, order[j]))
            known = PatchwholeKnown{};
        else if (patchwhole_fits(run, p.whole, &known))
            continue;
        else if (j > 0 && patchwhole_fits(run, p.whole, &first))
            known = PatchwholeKnown{};
        else
            return false;
    }
    return true;
}

// The BPS or UPS patch of the run, other than patch k, whose result is the
// image patch k was made for, by their sizes and CRC-32s; or -1.
static int patchwhole_maker(const PatchRun* run, int k)
{
    for (int j = 0; j < run->count; ++j) {
        if (j == k || patchrun_is_ips(run, j))
            continue;
        const PatchFacts& f = run->patches[j].whole;
        const std::uint64_t size = run->undo ? f.source_size : f.target_size;
        const std::uint32_t crc32 = run->undo ? f.source_crc32 : f.target_crc32;
        PatchwholeKnown made{true, false, size, 0, crc32, 0};
        if (patchwhole_fits(run, run->patches[k].whole, &made))
            return j;
    }
    return -1;
}

// After patch k was refused as made for another image: every BPS or UPS
// patch after it made for neither IMAGE nor what another patch of the run
// makes is refused too, so that all of them are named at once.
static void patchwhole_refuse_the_rest(PatchRun* run, int k)
{
    for (int j = k + 1; j < run->count; ++j) {
        if (patchrun_is_ips(run, j))
            continue;
        PatchwholeKnown image = patchwhole_known_image(run);
        const PatchFacts& f = run->patches[j].whole;
        if (patchwhole_fits(run, f, &image) || patchwhole_maker(run, j) >= 0)
            continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      "Not made for this image either: the patch wants CRC-32 %08" PRIX32
                      ", which neither the image nor another patch gives.",
                      run->undo ? f.target_crc32 : f.source_crc32);
        patchrun_fail(run, run->patches[j].name, text, 0);
    }
}

// The most patches whose orders are tried.
constexpr int PATCHWHOLE_ORDERS_UP_TO = 6;

void patchwhole_order(PatchRun* run)
{
    if (run->quiet || run->old_name || run->force || run->count < 2 || run->count > PATCHWHOLE_ORDERS_UP_TO ||
        patchrun_has_ips(run))
        return;
    int order[PATCHWHOLE_ORDERS_UP_TO];
    for (int j = 0; j < run->count; ++j)
        order[j] = j;
    if (patchwhole_chain(run, order, run->count))
        return;
    while (std::next_permutation(order, order + run->count)) {
        if (!patchwhole_chain(run, order, run->count))
            continue;
        RunPatch given[PATCHWHOLE_ORDERS_UP_TO];
        for (int j = 0; j < run->count; ++j)
            given[j] = run->patches[j];
        for (int j = 0; j < run->count; ++j)
            run->patches[j] = given[order[j]];
        // Straight out, so that no name is cut short.
        cart_say(CART_KIND_NOTE, "%s: Laid in the order", run->program);
        for (int j = 0; j < run->count; ++j)
            cart_say(CART_KIND_NOTE, " %s", run->patches[j].name);
        cart_say(CART_KIND_NOTE, ", in which each patch fits the result before it.\n");
        return;
    }
}

// After a refusal in a run of a few patches: the first other order of them
// in which every BPS and UPS patch fits the result before it, by CRC-32s,
// as a sentence for the refusal's line, into out (room bytes; empty where
// no order fits).
static void patchwhole_name_order(const PatchRun* run, char* out, std::size_t room)
{
    out[0] = 0;
    if (run->quiet || run->count < 2 || run->count > PATCHWHOLE_ORDERS_UP_TO)
        return;
    int order[PATCHWHOLE_ORDERS_UP_TO];
    for (int j = 0; j < run->count; ++j)
        order[j] = j;
    while (std::next_permutation(order, order + run->count)) {
        if (!patchwhole_chain(run, order, run->count))
            continue;
        std::size_t at = static_cast<std::size_t>(std::snprintf(out, room, " In the order"));
        for (int j = 0; j < run->count && at < room; ++j)
            at += static_cast<std::size_t>(std::snprintf(out + at, room - at, " %s", run->patches[order[j]].name));
        if (at < room)
            std::snprintf(out + at, room - at, ", each BPS and UPS patch fits the result before it.");
        return;
    }
}

// Where the run's DATs name them, the refusal of patch k (the first) names
// the image it wants and the image it was given, in place of the numbers
// in text (room bytes), and says how the two stand: another release of the
// game or another game. Where they name one of the two, that one is added
// to text. Without a DAT, text stays as it is.
static void patchwhole_name_images(PatchRun* run, int k, char* text, std::size_t room)
{
    if (k > 0 || run->quiet)
        return;
    const DatSet* dats = patchrun_dats(run);
    if (dats->count == 0)
        return;
    const PatchFacts& f = run->patches[k].whole;
    int match = 0, headered = 0;
    const DatEntry* wants = datfile_find(dats, f.source_size, DATFILE_HAS_CRC32, f.source_crc32, nullptr, nullptr,
                                         nullptr, &match);
    const DatEntry* is = datfile_find_image(dats, run->image, run->size, &match, &headered);
    const bool behind = !headered && snes_copier_by_size(static_cast<std::int64_t>(run->size));
    patchwhole_names_text(wants, is, behind, text, room);
}

int patchwhole_names_text(const DatEntry* wants, const DatEntry* is, bool behind, char* text, std::size_t room)
{
    const std::size_t n = std::strlen(text);
    if (wants && is) {
        const int same = datfile_same_game(wants, is);
        std::snprintf(text, room, "Not made for this image: the patch wants %s, the image is %s%s: %s.", wants->game,
                      is->game, behind ? " (behind its copier header)" : "",
                      same ? "another release of the same game" : "another game");
        return same ? PATCHWHOLE_SAME_GAME : PATCHWHOLE_OTHER_GAME;
    }
    if (wants && n + 1 < room)
        std::snprintf(text + n, room - n, " The patch wants %s.", wants->game);
    else if (is && n + 1 < room)
        std::snprintf(text + n, room - n, " The image is %s.", is->game);
    return PATCHWHOLE_NOT_BOTH;
}

void patchwhole_not_for_text(const PatchFacts* facts, const unsigned char* image, std::size_t size,
                             std::uint32_t image_crc32, bool exact, bool later, const PatchWholeGiven* given_image,
                             char* text, std::size_t room)
{
    const PatchFacts& f = *facts;
    // After other patches, the image given is named first, and the result
    // before this patch only as that.
    char given[100] = "";
    if (given_image)
        std::snprintf(given, sizeof given, "the image is %llu bytes with CRC-32 %08" PRIX32 ", and ",
                      static_cast<unsigned long long>(given_image->size), given_image->crc32);
    const char* whose = later ? "the result of the patches before it" : "the image";
    // Where the sizes already tell the images apart, they are named too.
    if (f.source_size != size && (f.format != PATCH_UPS || f.target_size != size)) {
        char backwards[100] = "", behind[60] = "";
        if (f.format == PATCH_UPS)
            std::snprintf(backwards, sizeof backwards, " (or %llu bytes with CRC-32 %08" PRIX32 " backwards)",
                          static_cast<unsigned long long>(f.target_size), f.target_crc32);
        const bool copier = snes_copier_by_size(static_cast<std::int64_t>(size));
        const std::uint32_t behind_crc32 =
            copier ? cartkit_crc32(0, image + PATCH_COPIER_HEADER, size - PATCH_COPIER_HEADER) : 0;
        if (copier)
            std::snprintf(behind, sizeof behind, " (%08" PRIX32 " behind its copier header)", behind_crc32);
        const char* header = "";
        if (size + PATCH_COPIER_HEADER == f.source_size)
            header = ": the patch was made for the image with a 512-byte copier header, which this one lacks; lay it "
                     "on the image with its header";
        else if (copier && exact && size == f.source_size + PATCH_COPIER_HEADER && behind_crc32 == f.source_crc32)
            header = ": made for the image behind its copier header; lay it without --exact";
        std::snprintf(text, room,
                      "Not made for this image: the patch wants %llu bytes with CRC-32 %08" PRIX32
                      "%s, %s%s is %llu bytes with CRC-32 %08" PRIX32 "%s%s.",
                      static_cast<unsigned long long>(f.source_size), f.source_crc32, backwards, given, whose,
                      static_cast<unsigned long long>(size), image_crc32, behind, header);
    } else {
        char backwards[40] = "";
        if (f.format == PATCH_UPS)
            std::snprintf(backwards, sizeof backwards, " (or %08" PRIX32 " backwards)", f.target_crc32);
        char image_is[60] = "";
        if (given_image)
            std::snprintf(image_is, sizeof image_is, "the image's is %08" PRIX32 ", and ", given_image->crc32);
        std::snprintf(text, room,
                      "Not made for this image: the patch wants CRC-32 %08" PRIX32 "%s, %s%s%s %08" PRIX32 ".",
                      f.source_crc32, backwards, image_is, whose, later ? " has CRC-32" : "'s is", image_crc32);
    }
}

// Why patch k is not for the result so far, as patchwhole_not_for_text
// says it, or by the names the DATs give.
static int patchwhole_not_for(PatchRun* run, int k, std::uint32_t image_crc32)
{
    char text[PATCHWHOLE_NOT_FOR_ROOM];
    // After other patches, the image given is named first (not under the
    // old name).
    const bool chain = k > 0 && run->source && !run->old_name;
    PatchWholeGiven given = {static_cast<std::uint64_t>(run->original),
                             chain ? cartkit_crc32(0, run->source, run->original) : 0};
    patchwhole_not_for_text(&run->patches[k].whole, run->image, run->size, image_crc32, run->exact, k > 0,
                            chain ? &given : nullptr, text, sizeof text);
    patchwhole_name_images(run, k, text, sizeof text);
    // The line with the patch that makes the image it wants, listed after
    // it, and the order that fits, where memory allows: the refusal stands
    // without them.
    const std::size_t room = sizeof text + (PATCHWHOLE_ORDERS_UP_TO + 2) * (CART_PATH + 1) + 120;
    char* line = static_cast<char*>(std::malloc(room));
    if (line) {
        std::size_t at = static_cast<std::size_t>(std::snprintf(line, room, "%s", text));
        const int maker = run->quiet || run->old_name ? -1 : patchwhole_maker(run, k);
        if (maker > k) {
            const int n = std::snprintf(line + at, room - at, " %s makes the image it wants: lay it first.",
                                        run->patches[maker].name);
            at = n > 0 && at + static_cast<std::size_t>(n) < room ? at + static_cast<std::size_t>(n) : room - 1;
        }
        patchwhole_name_order(run, line + at, room - at);
    }
    patchrun_fail(run, run->patches[k].name, line ? line : text, 0);
    std::free(line);
    if (!run->quiet && !run->old_name)
        patchwhole_refuse_the_rest(run, k);
    return 0;
}

// The length of BPS or UPS patch p's result, laid with flags on the size
// bytes of an image whose first header bytes it leaves alone, into *t.
// Returns 1, or 0 after the message when it would be over 2 GiB (a UPS
// patch may claim any length, the bytes past its hunks zeros).
static int patchwhole_result_size(PatchRun* run, const RunPatch& p, std::size_t size, std::size_t header, int flags, std::size_t* t)
{
    const std::uint64_t laid = header + patch_laid_size(&p.whole, size - header, flags);
    if (laid > PATCHRUN_MAX_INPUT)
        return patchrun_fail(run, p.name, "The result would be over 2 GiB.", 0);
    *t = static_cast<std::size_t>(laid);
    return 1;
}

// Lays BPS or UPS patch p with *lay on the size bytes at from, behind their
// first header bytes, which are kept, into a new buffer of t bytes. Returns
// it, or null after the message.
static unsigned char* patchwhole_lay_into(PatchRun* run, const RunPatch& p, const unsigned char* from, std::size_t size,
                                        std::size_t header, std::size_t t, PatchLay* lay)
{
    unsigned char* out = static_cast<unsigned char*>(std::malloc(t + 1));
    if (!out) {
        patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
        return nullptr;
    }
    std::memcpy(out, from, header);
    if (!patch_lay(p.data, p.size, &p.whole, from + header, size - header, out + header, lay)) {
        std::free(out);
        // Forced, the patch is sound: what its actions read lies outside this image.
        const int fault = lay->fault;
        if ((lay->flags & PATCH_FORCE) &&
            (fault == PATCH_FAULT_SOURCE_READ || fault == PATCH_FAULT_SOURCE_COPY || fault == PATCH_FAULT_IMAGE))
            patchrun_fail(run, p.name, "Not made for this image, and its actions read past its end: not laid, even with --force.", 0);
        else
            patchrun_fail(run, p.name, patch_fault_name(fault), 0);
        return nullptr;
    }
    return out;
}

// Lays BPS or UPS patch k, made for IMAGE as it was read (with choice on
// it), while earlier patches changed the result: what it changes against
// IMAGE is written over the result so far. Returns 1, or 0 after the message
// when it cannot be laid.
static int patchwhole_combine(PatchRun* run, int k, const PatchChoice* choice, int flags)
{
    RunPatch& p = run->patches[k];
    const std::size_t header = choice->header, n = run->original, now = run->size;
    std::size_t t = 0;
    if (!patchwhole_result_size(run, p, n, header, flags, &t))
        return 0;
    PatchLay lay{flags, nullptr, 0, 0, 0, 0, -1};
    unsigned char* made = patchwhole_lay_into(run, p, run->source, n, header, t, &lay);
    if (!made)
        return 0;
    // Where both this patch and an earlier one change the length, or this
    // one changes bytes past the end an earlier one cut, its offsets and
    // theirs no longer name the same bytes.
    const char* why = nullptr;
    const RunPatch& changer = run->patches[run->changer >= 0 ? run->changer : 0];
    if (now != n && t != n)
        why = changer.for_image ? "both it and %s change its length: they cannot be laid in one run"
                                : "both it and %s change its length: lay it before %s";
    for (std::size_t j = now; !why && j < n && j < t; ++j)
        if (made[j] != run->source[j])
            why = "changes bytes past the end %s cut it to: lay it before %s";
    if (why) {
        std::free(made);
        // Straight out, so that no name is cut short.
        if (!run->quiet) {
            cart_say(CART_KIND_ERROR, "%s: Made for %s as it was read, and ", p.name, run->image_name);
            cart_say(CART_KIND_ERROR, why, changer.name, changer.name);
            cart_say(CART_KIND_ERROR, ".\n");
        }
        return 0;
    }
    patchrun_note(run, p.name, "Made for the image as it was read: what it changes there is laid over the patches before it.");
    p.for_image = true;
    p.header = header;
    const std::size_t result = now == n ? t : now;
    if (!patchrun_room(run, result)) {
        std::free(made);
        return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
    }
    p.wrote_size = patch_marks_size(result);
    p.wrote = static_cast<unsigned char*>(std::calloc(p.wrote_size, 1));
    if (!p.wrote) {
        std::free(made);
        return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
    }
    std::int64_t clash = -1;
    bool changed = false;
    const std::size_t common = n < t ? n : t;
    for (std::size_t j = 0; j < common && j < now; ++j) {
        if (made[j] == run->source[j])
            continue;
        if (clash < 0 && marks_test(run->marks, j) && run->image[j] != made[j])
            clash = static_cast<std::int64_t>(j);
        changed = changed || run->image[j] != made[j];
        run->image[j] = made[j];
        marks_set(run->marks, j, j + 1, true);
        marks_set(p.wrote, j, j + 1, true);
    }
    if (now == n && t > n) {
        std::memcpy(run->image + n, made + n, t - n);
        marks_set(run->marks, n, t, true);
        marks_set(p.wrote, n, t, true);
        changed = true;
    }
    if (now == n && t < n) {
        std::int64_t cut = -1;
        for (std::size_t j = t; j < n; ++j)
            if (marks_test(run->marks, j)) {
                if (cut < 0)
                    cut = static_cast<std::int64_t>(j);
                marks_set(run->marks, j, j + 1, false);
            }
        if (cut >= 0)
            patchrun_cut(run, k, 0, cut);
        changed = true;
    }
    std::free(made);
    run->size = result;
    if (!changed)
        patchrun_warn(run, p.name, PATCHRUN_NOTHING);
    if (clash >= 0)
        patchrun_clash(run, k, 0, clash);
    return 1;
}

// A UPS patch whose result on the image chosen would not be its output (or
// input), as patch_choose tells before a byte is made: refused before the
// size it claims is allocated.
static int patchwhole_wrong_result(PatchRun* run, int k, const PatchChoice* choice)
{
    return patchrun_fail(run, run->patches[k].name, patch_fault_name(choice->fault), 0);
}

// 1 when a UPS patch given its output is laid backwards: under --undo, and
// under the old name, which always did.
static bool patchwhole_undoes(const PatchRun* run)
{
    return run->undo || run->old_name;
}

// Chooses how by the image the patch was made for.
int patchwhole_lay(PatchRun* run, int k)
{
    RunPatch& p = run->patches[k];
    const PatchFacts& f = p.whole;
    PatchChoice choice;
    patch_choose(p.data, p.size, &f, run->image, run->size, run->exact, &choice);
    int flags = 0;
    switch (choice.image) {
    case PATCH_IMAGE_SOURCE:
        if (run->undo)
            return patchrun_fail(run, p.name, PATCHWHOLE_NOT_OUTPUT, 0);
        if (choice.fault != PATCH_FAULT_NONE)
            return patchwhole_wrong_result(run, k, &choice);
        break;
    case PATCH_IMAGE_BACKWARD: {
        // The result so far is this patch's output, which earlier patches
        // made from IMAGE, its input: laying it backwards would undo them.
        PatchChoice first;
        if (run->source && k > 0 &&
            patch_choose(p.data, p.size, &f, run->source, run->original, run->exact, &first) == PATCH_IMAGE_SOURCE)
            return patchrun_fail(run, p.name, PATCHWHOLE_APPLIED, 0);
        // Laid backwards only when asked (--undo), as BPS is not.
        if (!patchwhole_undoes(run))
            return patchrun_fail(run, p.name, PATCHWHOLE_APPLIED, 0);
        if (choice.fault != PATCH_FAULT_NONE)
            return patchwhole_wrong_result(run, k, &choice);
        flags = PATCH_BACKWARD;
        break;
    }
    case PATCH_IMAGE_TARGET: return patchrun_fail(run, p.name, PATCHWHOLE_APPLIED, 0);
    default: {
        PatchChoice first;
        if (run->source && patch_choose(p.data, p.size, &f, run->source, run->original, run->exact, &first) != PATCH_IMAGE_NONE) {
            if (first.image == PATCH_IMAGE_TARGET || (first.image == PATCH_IMAGE_BACKWARD && !patchwhole_undoes(run)))
                return patchrun_fail(run, p.name, PATCHWHOLE_APPLIED, 0);
            if (first.image == PATCH_IMAGE_SOURCE && run->undo)
                return patchrun_fail(run, p.name, PATCHWHOLE_NOT_OUTPUT, 0);
            if (first.fault != PATCH_FAULT_NONE)
                return patchwhole_wrong_result(run, k, &first);
            return patchwhole_combine(run, k, &first, first.image == PATCH_IMAGE_BACKWARD ? PATCH_BACKWARD : 0);
        }
        if (!run->force)
            return patchwhole_not_for(run, k, choice.image_crc32);
        // --force relaxes the CRC-32s alone: the sizes still say whether
        // the patch goes behind a copier header. Under --undo it is laid
        // backwards, from the output's place.
        flags = run->undo ? PATCH_FORCE | PATCH_BACKWARD : PATCH_FORCE;
        choice.header = !run->exact && run->size == (run->undo ? f.target_size : f.source_size) + PATCH_COPIER_HEADER
                            ? PATCH_COPIER_HEADER
                            : 0;
    }
    }
    const std::size_t header = choice.header;
    std::size_t t = 0;
    if (!patchwhole_result_size(run, p, run->size, header, flags, &t))
        return 0;
    if (!patchrun_room(run, t > run->size ? t : run->size))
        return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
    // The marks of a result behind a copier header start 512 bytes, 64 of
    // the bitmap, in.
    PatchLay lay{flags, run->marks ? run->marks + header / 8 : nullptr, 0, 0, 0, 0, -1};
    unsigned char* out = patchwhole_lay_into(run, p, run->image, run->size, header, t, &lay);
    if (!out)
        return 0;
    if (run->marks && !patchwhole_note_changes(&p, run->image, run->size, out, t)) {
        std::free(out);
        return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
    }
    for (int place = 0; !run->marks && place < SNES_LAYOUTS * 2; ++place) {
        const std::size_t at =
            static_cast<std::size_t>(Snes_Layout[place / 2].record + place % 2 * SNES_COPIER_SIZE + SNES_CHECKSUMC_AT);
        for (std::size_t j = at; j < at + 4 && j < t; ++j)
            run->pair_changed[place] = run->pair_changed[place] || j >= run->size || out[j] != run->image[j];
    }
    char text[200];
    if (header > 0)
        patchrun_note(run, p.name, "Made for the image without its copier header: laid behind it, the header kept.");
    if (flags == PATCH_BACKWARD)
        patchrun_note(run, p.name, "Made to give this image: laid backwards, to the image it was made from.");
    if (flags & PATCH_FORCE) {
        // Behind a header, the CRC-32 named is that of the image behind it.
        std::snprintf(text, sizeof text,
                      "Not made for this image (CRC-32 %08" PRIX32 "%s, the patch wants %08" PRIX32 "): laid anyway.",
                      header > 0 ? cartkit_crc32(0, run->image + header, run->size - header) : choice.image_crc32,
                      header > 0 ? " behind its copier header" : "", run->undo ? f.target_crc32 : f.source_crc32);
        patchrun_warn(run, p.name, text);
        if (!lay.crc32_ok) {
            std::snprintf(text, sizeof text,
                          "The result is not the patch's %s: CRC-32 %08" PRIX32 ", not %08" PRIX32 ".",
                          run->undo ? "input" : "target", lay.crc32, run->undo ? f.source_crc32 : f.target_crc32);
            patchrun_warn(run, p.name, text);
        }
    }
    if (!lay.changed)
        patchrun_warn(run, p.name, PATCHRUN_NOTHING);
    p.proven = !(flags & PATCH_FORCE) && lay.crc32_ok;
    p.header = header;
    p.for_image = p.for_image || (k == 0 && !(flags & PATCH_FORCE));
    std::free(run->image);
    run->image = out;
    run->size = run->room = t;
    return 1;
}
