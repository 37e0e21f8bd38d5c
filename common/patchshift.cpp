// SPDX-License-Identifier: Zlib
// patchshift.cpp -- the search for a better shift (patchshift.h).

#include "patchshift.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "patchevidence.h"

// The shifts to try in place of the one given: the image with a copier
// header or without, and, when a shift was given, none and 0x200 either way.
// Returns how many, into moves.
static int patchshift_moves(std::int64_t shift, std::int64_t moves[5])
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

bool patchshift_may_retry(const PatchRun* run, std::int64_t shift)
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
    const int n = patchshift_moves(shift, moves);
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
// Returns 1, or 0 when memory runs out.
static int patchshift_save(PatchRun* run, std::int64_t shift)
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

// Undoes what patchshift_save saved for: the image is as it was read.
static void patchshift_undo(PatchRun* run, std::int64_t shift)
{
    std::uint64_t total = 0;
    for (int k = 0; k < run->count; ++k) {
        const RunPatch& p = run->patches[k];
        ips_restore(p.data, p.size, shift, run->image, run->original, run->saved + total);
        total += ips_save(p.data, p.size, shift, run->image, run->original, nullptr);
    }
    run->size = run->original;
}

int patchshift_keep(PatchRun* run, std::int64_t shift)
{
    if (run->mixed || !patchshift_may_retry(run, shift) || patchshift_save(run, shift))
        return 1;
    return patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0);
}

// A quiet run on IMAGE as it was read, to lay again. In place (IPS patches
// alone, the result undone), it shares the run's image, marks and patches;
// else it lays copies of IMAGE and of the patches, so that what laying notes
// of each stays the run's. Returns 1, or 0 when memory runs out.
static int patchshift_trial(const PatchRun* run, bool in_place, PatchRun* trial)
{
    *trial = *run;
    trial->quiet = true;
    trial->warnings = 0;
    trial->saved = trial->source = nullptr;
    trial->changer = -1;
    if (in_place)
        return 1;
    trial->marks = nullptr;
    trial->marks_size = 0;
    trial->image = static_cast<unsigned char*>(std::malloc(run->original + 1));
    trial->patches = static_cast<RunPatch*>(std::malloc(static_cast<std::size_t>(run->count) * sizeof(RunPatch)));
    if (!trial->image || !trial->patches) {
        std::free(trial->image);
        std::free(trial->patches);
        return 0;
    }
    std::memcpy(trial->image, run->source, run->original);
    trial->size = trial->room = run->original;
    for (int k = 0; k < run->count; ++k) {
        trial->patches[k] = run->patches[k];
        trial->patches[k].wrote = nullptr;
    }
    return 1;
}

// Ends a trial: in place, what it shares goes back to the run.
static void patchshift_trial_end(PatchRun* run, bool in_place, PatchRun* trial)
{
    std::free(trial->saved);
    if (in_place) {
        run->image = trial->image;
        run->size = trial->size;
        run->room = trial->room;
        run->marks = trial->marks;
        run->marks_size = trial->marks_size;
        return;
    }
    for (int k = 0; k < run->count; ++k)
        std::free(trial->patches[k].wrote);
    std::free(trial->patches);
    std::free(trial->image);
    std::free(trial->marks);
    std::free(trial->source);
}

// Lays the run again with the IPS patches moved to moved, and tells whether
// the result's header then holds its right checksum in a pair an IPS patch
// writes, that pair's offset in *at; leaves the result as it was.
static bool patchshift_right_if_moved(PatchRun* run, std::int64_t shift, std::int64_t moved, std::int64_t* at)
{
    const bool in_place = run->saved != nullptr;
    if (in_place)
        patchshift_undo(run, shift);
    PatchRun trial;
    if (!patchshift_trial(run, in_place, &trial)) {
        run->starved = true;
        return false;
    }
    bool right = false;
    if (patchrun_check(&trial, moved) && (!in_place || patchshift_save(&trial, moved) || (trial.starved = true))) {
        if (patchrun_lay(&trial, moved)) {
            SnesHeader h;
            std::uint16_t checksum;
            patchevidence_header(&trial, &h, &right, &checksum);
            *at = h.at + SNES_CHECKSUMC_AT;
            right = right && patchevidence_ips_writer(run, run->count, moved, *at) >= 0;
        }
        // Every patch's bytes were kept before any was laid.
        if (in_place)
            patchshift_undo(&trial, moved);
    }
    run->starved = run->starved || trial.starved;
    patchshift_trial_end(run, in_place, &trial);
    if (in_place) {
        // Laid again as it was, with shift, which it was accepted with.
        patchshift_trial(run, true, &trial);
        patchrun_check(&trial, shift);
        patchrun_lay(&trial, shift);
        patchshift_trial_end(run, true, &trial);
    }
    return right;
}

// "NAME: Made for ..." for the last IPS patch that, moved to moved, writes
// the pair at at, naming the image the patches were made for and the
// --shift that lays them right. Returns 0.
static int patchshift_made_for(const PatchRun* run, std::int64_t moved, std::int64_t at)
{
    char text[160] = "Made for this image: lay it without --shift.";
    // Named by the image the patches were made for: moving them later
    // lays them on one with a copier header, so they were made for one
    // without.
    if (moved != 0)
        std::snprintf(text, sizeof text, "Made for the image %s a copier header: lay it with --shift %s0x%" PRIX64 ".",
                      moved > 0 ? "without" : "with", moved < 0 ? "-" : "",
                      static_cast<std::uint64_t>(moved < 0 ? -moved : moved));
    const int k = patchevidence_ips_writer(run, run->count, moved, at);
    return cart_fail(run->patches[k > 0 ? k : 0].name, text, 0);
}

// 1 when an IPS patch, shifted by shift, writes a byte of a pair at a place
// where a header's pair lies in an image with or without a copier header.
static bool patchshift_touches_a_place(const PatchRun* run, std::int64_t shift)
{
    for (int layout = 0; layout < SNES_LAYOUTS; ++layout)
        for (std::int64_t base = 0; base <= SNES_COPIER_SIZE; base += SNES_COPIER_SIZE) {
            const std::int64_t pair = Snes_Layout[layout].record + base + SNES_CHECKSUMC_AT;
            if (patchevidence_ips_writer(run, run->count, shift, pair) >= 0)
                return true;
        }
    return false;
}

// The run laid again with the IPS patches moved to each other shift: 1
// after "NAME: Made for ..." for the first that lays them right; -1 when a
// trial ran out of memory, which proves nothing either way; else 0.
static int patchshift_try_moves(PatchRun* run, std::int64_t shift)
{
    std::int64_t moves[5];
    const int n = patchshift_moves(shift, moves);
    for (int t = 0; t < n; ++t) {
        std::int64_t at = 0;
        if (patchshift_touches_a_place(run, moves[t]) && patchshift_right_if_moved(run, shift, moves[t], &at)) {
            patchshift_made_for(run, moves[t], at);
            return 1;
        }
        if (run->starved)
            return -1;
    }
    return 0;
}

int patchshift_search(PatchRun* run, std::int64_t shift)
{
    // Laid again from the bytes kept, or from the copy of IMAGE, of a run
    // with an IPS patch.
    if (!run->saved && !(patchrun_has_ips(run) && run->source))
        return 1;
    SnesHeader h;
    bool right = false;
    std::uint16_t checksum = 0;
    patchevidence_header(run, &h, &right, &checksum);
    if (right)
        return 1;
    // Where the patches, moved, put the pair of a header whose checksum then
    // comes out right, they lay right: whether the result's header is found
    // at all (a patch laid 0x200 off can write over the evidence), and
    // whatever shift was given. The header a result shows lies at one of
    // the places.
    const int named = patchshift_try_moves(run, shift);
    return named > 0 ? 0 : named < 0 ? patchrun_fail(run, run->program, PATCHRUN_NO_MEMORY, 0) : 1;
}

int patchshift_after_refusal(PatchRun* run, std::int64_t shift)
{
    // Only a run of several with an IPS patch among them, laid again from
    // the copy of IMAGE it keeps.
    return patchrun_has_ips(run) && run->source && !run->quiet && !run->starved && patchshift_try_moves(run, shift) > 0;
}
