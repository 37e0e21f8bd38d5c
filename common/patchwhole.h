// SPDX-License-Identifier: Zlib
// patchwhole.h -- laying a BPS or UPS patch in rompatch's run (patchrun.h).
// Such a patch carries the size and CRC-32 of the image it was made for,
// which decide where it goes (patch_choose): on the result so far when that
// is its source, behind a copier header (kept) unless --exact; the result
// already its target, or a UPS patch's output, is "Already applied." (under
// --undo a UPS patch is laid backwards on its output, and under the old
// name, as it always was). A UPS patch whose result would not be the one it
// wants is refused before the output it claims is allocated. A patch made
// for IMAGE as it was read, while earlier patches changed it, is laid on
// IMAGE apart and what it changes written over the result, conflicts named
// as between IPS patches; where lengths changed, only what stays
// unambiguous (one of them changing the length, nothing written past an
// earlier cut), the rest refused with the order that works. Any other image
// is refused, naming the CRC-32 the patch wants and the result's (and, with
// a few patches, an order of them whose CRC-32s fit), or with --force laid
// anyway where every action stays inside it (behind a copier header where
// the sizes say), with a warning, and another when the result is not the
// target. The patch is read whole (patch_check) and laid into a new buffer.
//
// A run of a few BPS and UPS patches alone (no IPS patch, whose place in the
// order is the user's to give; not forced), listed in an order in which one
// would be refused, is laid in the first other order in which each fits the
// result before it by the CRC-32s, with a note: one listed above the patch
// that makes its image is laid after it.

#ifndef CARTKIT_PATCHWHOLE_H
#define CARTKIT_PATCHWHOLE_H

#include "patchrun.h"

// Lays BPS or UPS patch k, which patchrun_check accepted, on the result so
// far. Returns 1, or 0 after the message when it cannot be laid.
int patchwhole_lay(PatchRun* run, int k);

// The room the line of patchwhole_not_for_text takes.
constexpr std::size_t PATCHWHOLE_NOT_FOR_ROOM = 400;

// The line that refuses an image (size bytes at image, image_crc32 its
// CRC-32) that is not the source of the BPS or UPS patch of these facts:
// "Not made for this image: the patch wants ... bytes with CRC-32 ..., the
// image is ...", and what a copier header has to do with it where the sizes
// differ by one (exact: --exact was given); later names the image "the
// result of the patches before it", and given, when not null, names the
// image given before the patches first. Into text, room bytes.
struct PatchWholeGiven {
    std::uint64_t size;
    std::uint32_t crc32;
};
void patchwhole_not_for_text(const PatchFacts* facts, const unsigned char* image, std::size_t size,
                             std::uint32_t image_crc32, bool exact, bool later, const PatchWholeGiven* given,
                             char* text, std::size_t room);

// What the DATs make of that line (text, room bytes), given the entries
// that name the image the patch wants (wants) and the one given (is; behind:
// matched behind its copier header), either null: both named, it becomes
// "Not made for this image: the patch wants GAME, the image is GAME: another
// release of the same game." (or "another game"); one named, " The patch
// wants GAME." or " The image is GAME." is added. Returns how the two stand.
enum { PATCHWHOLE_NOT_BOTH, PATCHWHOLE_SAME_GAME, PATCHWHOLE_OTHER_GAME };
int patchwhole_names_text(const DatEntry* wants, const DatEntry* is, bool behind, char* text, std::size_t room);

// Before the run is laid: puts its patches in the order that fits, as above,
// when the order given does not.
void patchwhole_order(PatchRun* run);

#endif
