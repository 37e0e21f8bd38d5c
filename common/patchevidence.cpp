// SPDX-License-Identifier: Zlib
// patchevidence.cpp -- the checksum pair's evidence, and --fix
// (patchevidence.h).

#include "patchevidence.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "marks.h"

// Judges from the cartridge's checksum pair whether patches fit the image they were laid on, and
// sets that pair right on request. For a finished run, patchevidence_check has the header found
// and the checksum computed, lets patchevidence_warn weigh them, then rewrites the pair.
// patchevidence_growth runs earlier, after each IPS patch is laid, while patchevidence_made_for
// lays one patch on trial runs of its own. They share the PatchRun, whose image, marks and patch
// facts patchrun_check and patchrun_lay must have filled first.
void patchevidence_header(const PatchRun* run, SnesHeader* h, bool* right, std::uint16_t* checksum)
{
    const SnesSource src{run->image, nullptr, static_cast<std::int64_t>(run->size)};
    *right = false;
    if (!snes_find_header(&src, -1, -1, h))
        h->layout = -1;
    // Without a header *checksum stays as the caller set it, so layout must be tested before it is
    // used.
    if (h->layout < 0)
        return;
    *checksum = snes_checksum(run->image, static_cast<std::int64_t>(run->size), h);
    // All four bytes are compared, so a right checksum beside a wrong complement still counts as
    // not right.
    unsigned char pair[4];
    snes_put_pair(pair, *checksum);
    *right = std::memcmp(run->image + h->at + SNES_CHECKSUMC_AT, pair, 4) == 0;
}

int patchevidence_ips_writer(const PatchRun* run, int below, std::int64_t shift, std::int64_t offset)
{
    int k = below - 1;
    // A negative offset matches no patch and takes k down to -1; it is tested first because the
    // casts would turn it into a huge offset. The range is half open: offset 0x1000 asks for
    // 0x1000 to 0x1003.
    while (k >= 0 && (offset < 0 || !patchrun_is_ips(run, k) ||
                      !ips_covers_range(run->patches[k].data, run->patches[k].size, patchrun_shift(run, k, shift),
                                        static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(offset) + 4)))
        --k;
    return k;
}

// 1 when a patch, shifted by shift, wrote a byte of the pair at offset.
static bool patchevidence_touches(const PatchRun* run, std::int64_t shift, std::int64_t offset)
{
    if (offset < 0)
        return false;
    // A run of IPS patches alone can be answered from the patches' own records, with no marks
    // needed.
    if (!run->mixed)
        return patchevidence_ips_writer(run, run->count, shift, offset) >= 0;
    // Laid one by one, the patches marked what they wrote (one alone, the
    // pairs it changed).
    if (run->marks) {
        // Marks hold one bit per image byte, so marks_size bytes reach 8 * marks_size offsets; the
        // bound keeps marks_test inside the buffer.
        for (std::uint64_t k = static_cast<std::uint64_t>(offset); k < static_cast<std::uint64_t>(offset) + 4; ++k)
            if (k < 8 * static_cast<std::uint64_t>(run->marks_size) && marks_test(run->marks, k))
                return true;
        return false;
    }
    // A place is layout * 2, plus 1 behind a copier header: place 3 is layout 1 moved by
    // SNES_COPIER_SIZE. An offset that is no such place counts as untouched.
    for (int place = 0; place < SNES_LAYOUTS * 2; ++place)
        if (offset == Snes_Layout[place / 2].record + place % 2 * SNES_COPIER_SIZE + SNES_CHECKSUMC_AT)
            return run->pair_changed[place];
    return false;
}

// 1 when the result holds a consistent pair at offset. A pair that does not
// add up (a zeroed one, say, which a patch made between two images can carry
// along unchanged) says nothing of the image the patches were made for.
static bool patchevidence_consistent(const SnesSource* result, std::int64_t offset)
{
    unsigned char p[4];
    // A pair of 0x1234 and 0xEDCB adds up to 0xFFFF and passes; a zeroed pair adds up to 0 and
    // does not. A pair that cannot be read whole is not consistent.
    return snes_read_at(result, offset, p, 4) && std::uint32_t{snes_le16(p)} + snes_le16(p + 2) == 0xFFFF;
}

// Where the pair says nothing: the notes on what IPS patch k's place tells
// of the copier header.
static void patchevidence_copier(const PatchRun* run, int k)
{
    const RunPatch& p = run->patches[k];
    // The image's size just before this patch was laid, not the result's, since the patch may have
    // changed the length.
    const std::uint64_t on = p.laid_on;
    if (snes_copier_by_size(static_cast<std::int64_t>(on)))
        patchrun_note(run, p.name,
                      "Laid on an image with a copier header, and nothing in the patch tells whether it was made for "
                      "one: if it was made for the image without its header, lay it with --shift 0x200.");
    else if (p.facts.end == on + SNES_COPIER_SIZE && !ips_covers_range(p.data, p.size, 0, 0, SNES_COPIER_SIZE))
        patchrun_note(run, p.name,
                      "Writes nothing below 0x200 and ends 0x200 past the image's end, as a patch made for the image "
                      "with a copier header would: if it was, lay it with --shift -0x200.");
}

void patchevidence_warn(PatchRun* run, const SnesSource* result, const SnesHeader* h, bool right, std::int64_t shift,
                        const char* out_name)
{
    // A single IPS patch, or one BPS or UPS patch not proven, is enough to let the warning
    // through.
    bool proven = run->mixed;
    for (int k = 0; proven && k < run->count; ++k)
        proven = !patchrun_is_ips(run, k) && run->patches[k].proven;
    const std::int64_t pair = h->at + SNES_CHECKSUMC_AT;
    const bool speaks = h->layout >= 0 && patchevidence_touches(run, shift, pair) && patchevidence_consistent(result, pair);
    if (speaks && !right && !proven)
        patchrun_warn(run, out_name, PATCHEVIDENCE_NOT_FIT);
    // A shift given is the user's own choice.
    for (int k = 0; !speaks && shift == 0 && !run->old_name && k < run->count; ++k)
        if (patchrun_is_ips(run, k) && run->patches[k].behind == 0)
            patchevidence_copier(run, k);
}

void patchevidence_growth(PatchRun* run, int k, std::uint64_t before, const SnesSource* result)
{
    const std::uint64_t after = static_cast<std::uint64_t>(result->size);
    if (run->old_name || after <= before)
        return;
    // The copier header the image had is still in front, whatever the
    // result's length says.
    SnesHeader h;
    if (!snes_find_header(result, snes_copier_by_size(static_cast<std::int64_t>(before)) ? 1 : 0, -1, &h))
        h.layout = -1;
    // 0 stands for no size known, which leaves just the doubling test below.
    const std::uint64_t named =
        h.layout >= 0 ? static_cast<std::uint64_t>(snes_rom_size_stated(snes_decode_info(h.record).romsize)) : 0;
    char text[200];
    const int n = std::snprintf(text, sizeof text, "Grows the image from %" PRIu64 " to %" PRIu64 " bytes", before, after);
    const std::size_t at = n > 0 ? static_cast<std::size_t>(n) : 0;
    const char* name = run->patches[k].name;
    // The bytes before h.base are not ROM data: with a base of 0x200, 0x100200 bytes against
    // 0x100000 named is no excess. Testing named first also keeps h.base unread when no header was
    // found.
    if (named > 0 && after - static_cast<std::uint64_t>(h.base) > named) {
        std::snprintf(text + at, sizeof text - at,
                      ", past the %" PRIu64 " bytes of ROM data its cartridge header names: a patch for another image?",
                      named);
        patchrun_warn(run, name, text);
    } else if (after > 2 * before) {
        std::snprintf(text + at, sizeof text - at, ", more than twice its size: a patch for another image?");
        patchrun_warn(run, name, text);
    } else {
        std::snprintf(text + at, sizeof text - at, ".");
        patchrun_note(run, name, text);
    }
}

int patchevidence_check(PatchRun* run, std::int64_t shift, bool fix, const char* out_name)
{
    SnesHeader h;
    bool right = false;
    std::uint16_t checksum = 0;
    patchevidence_header(run, &h, &right, &checksum);
    const SnesSource result{run->image, nullptr, static_cast<std::int64_t>(run->size)};
    // Must come before the pair is rewritten: result reads the same buffer, and the warning is
    // about the pair the patches left.
    patchevidence_warn(run, &result, &h, right, shift, out_name);
    if (!fix || right)
        return 1;
    // A missing header is an error only when a fix was asked for; otherwise the check has already
    // returned 1.
    if (h.layout < 0)
        return cart_fail(out_name, "No cartridge header.", 0);
    snes_put_pair(run->image + h.at + SNES_CHECKSUMC_AT, checksum);
    return 1;
}

int patchevidence_made_for(const unsigned char* image, std::size_t size, const unsigned char* patch,
                           std::size_t patch_size)
{
    // Laid as it is, then behind a copier header the image has, then over
    // the one it lacks.
    constexpr std::int64_t shifts[3] = {0, SNES_COPIER_SIZE, -SNES_COPIER_SIZE};
    constexpr int made[3] = {PATCHEVIDENCE_THIS, PATCHEVIDENCE_WITHOUT_HEADER, PATCHEVIDENCE_WITH_HEADER};
    int said = PATCHEVIDENCE_NO_PAIR;
    for (int t = 0; t < 3; ++t) {
        // Each shift gets a fresh run, since laying a patch alters the image copy and its size.
        PatchRun run = patchrun_begin("", "", false, false);
        run.quiet = true;
        // The extra byte keeps an empty image from asking malloc for 0 bytes, which may return
        // null and look like a lack of memory.
        run.image = static_cast<unsigned char*>(std::malloc(size + 1));
        run.patches = static_cast<RunPatch*>(std::calloc(1, sizeof(RunPatch)));
        bool starved = !run.image || !run.patches;
        if (!starved) {
            std::memcpy(run.image, image, size);
            run.size = run.room = run.original = size;
            run.count = 1;
            RunPatch& p = run.patches[0];
            p.name = "";
            // Borrowed from the caller; the patch's view stays zeroed, so patchrun_release has no
            // patch bytes of its own to give back.
            p.data = patch;
            p.size = patch_size;
            p.format = PATCH_IPS;
            // A shift at which the patch cannot be laid gives no evidence, and the loop goes on to
            // the next.
            const bool laid = patchrun_check(&run, shifts[t]) && patchrun_lay(&run, shifts[t]);
            if (laid && t == 0 && run.size == size && std::memcmp(run.image, image, size) == 0) {
                said = PATCHEVIDENCE_UNCHANGED;
            } else if (laid) {
                SnesHeader h;
                bool right = false;
                std::uint16_t checksum = 0;
                patchevidence_header(&run, &h, &right, &checksum);
                const std::int64_t pair = h.at + SNES_CHECKSUMC_AT;
                const bool writes = h.layout >= 0 && patchevidence_ips_writer(&run, 1, shifts[t], pair) >= 0;
                const SnesSource result{run.image, nullptr, static_cast<std::int64_t>(run.size)};
                if (writes && right)
                    said = made[t];
                else if (t == 0 && writes && patchevidence_consistent(&result, pair))
                    said = PATCHEVIDENCE_OTHER;
            }
            // Tells a lack of memory from a patch that was merely refused, as both make the check
            // or the laying return 0.
            starved = run.starved;
        }
        patchrun_release(&run);
        if (starved)
            return PATCHEVIDENCE_NO_MEMORY;
        if (said != PATCHEVIDENCE_NO_PAIR && said != PATCHEVIDENCE_OTHER)
            break;
    }
    return said;
}

unsigned patchevidence_pair_places(const unsigned char* patch, std::size_t patch_size)
{
    constexpr int places = SNES_LAYOUTS * 2;
    // The four bytes of each place's pair, in ascending order.
    std::uint64_t at[places * 4];
    for (int place = 0; place < places; ++place)
        for (int b = 0; b < 4; ++b)
            at[place * 4 + b] = static_cast<std::uint64_t>(Snes_Layout[place / 2].record +
                                                           place % 2 * SNES_COPIER_SIZE + SNES_CHECKSUMC_AT + b);
    unsigned char pair[places * 4] = {}, covered[places * 4] = {};
    ips_values_at(patch, patch_size, 0, at, places * 4, pair, covered);
    unsigned found = 0;
    for (int place = 0; place < places; ++place) {
        const unsigned char* q = pair + 4 * place;
        const unsigned char* c = covered + 4 * place;
        // Unwritten bytes start as 0, so a patch writing just FF FF in the first half would add up
        // to 0xFFFF by accident; requiring all four covered rules that out.
        if (c[0] && c[1] && c[2] && c[3] && std::uint32_t{snes_le16(q)} + snes_le16(q + 2) == 0xFFFF)
            found |= 1u << place;
    }
    return found;
}
