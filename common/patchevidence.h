// SPDX-License-Identifier: Zlib
// patchevidence.h -- what the result's checksum pair says of the image the
// patches were made for, and --fix. IPS carries no hash, but most hacks
// rewrite the cartridge's checksum pair: when the patches write a consistent
// pair (a checksum and its complement) at the result's header (found by the
// evidence, as romsum finds it) and the result's checksum is wrong, they
// were probably made for another image: a warning (patchshift.h first tries
// them 0x200 bytes the other way). Not where every patch is BPS or UPS and
// their CRC-32s prove the image and the result: the pair is then what the
// patches' author made. --fix sets the result's pair right, as romsum --fix
// would on the written file.
//
// Where the pair says nothing (the patches write none at the result's
// header), an IPS patch still tells a little by where it writes: laid on an
// image with a copier header, it may have been made for the image without
// one; writing nothing below 0x200 and ending 0x200 past the end of an image
// without one, it was likely made for the image with one. Each is a note that
// names the --shift that would lay it the other way. And an IPS patch that
// grows the image past the ROM data its result's own cartridge header names
// (by its ROM size code), or to more than twice its size, was likely made for
// another image, a game of another console too: a warning; growing it less,
// as a hack expands its ROM, it gets a note. Under the old name, none of these.

#ifndef CARTKIT_PATCHEVIDENCE_H
#define CARTKIT_PATCHEVIDENCE_H

#include "patchrun.h"

// The warning of a run whose result the checksum pair does not fit.
constexpr char PATCHEVIDENCE_NOT_FIT[] =
    "The checksum the patches write does not fit the result: a patch for another image?";

// Finds the result's header: *h filled (h->layout -1 when no place shows
// one), *right telling whether its pair holds the checksum, *checksum that
// checksum. A record that cannot be read in the image counts as none.
void patchevidence_header(const PatchRun* run, SnesHeader* h, bool* right, std::uint16_t* checksum);

// The last IPS patch before below that, shifted by shift, writes a byte of
// the pair at offset, or -1.
int patchevidence_ips_writer(const PatchRun* run, int below, std::int64_t shift, std::int64_t offset);

// Warns, on out_name, when the result (read through result, its header h,
// right whether that header's pair holds its checksum) holds a consistent
// pair the patches, shifted by shift, write at h, which is not its checksum;
// where they write none, the notes on the copier header (without a shift
// given).
void patchevidence_warn(PatchRun* run, const SnesSource* result, const SnesHeader* h, bool right, std::int64_t shift,
                        const char* out_name);

// After IPS patch k grew the result from before bytes to result's size: the
// warning or the note on how far.
void patchevidence_growth(PatchRun* run, int k, std::uint64_t before, const SnesSource* result);

// After the patches are laid: the warning, and with fix the pair set right.
// Returns 1, or 0 after the message ("No cartridge header.").
int patchevidence_check(PatchRun* run, std::int64_t shift, bool fix, const char* out_name);

// What the checksum pair an IPS patch writes shows of the image it was made
// for, laid alone on an image as rompatch lays it (patchevidence_made_for).
enum PatchEvidenceMade {
    PATCHEVIDENCE_NO_PAIR,         // it writes no consistent pair at the result's header: nothing shows
    PATCHEVIDENCE_THIS,            // the result's checksum holds: made for the image
    PATCHEVIDENCE_WITHOUT_HEADER,  // it holds laid 0x200 further: made for the image without its copier header
    PATCHEVIDENCE_WITH_HEADER,     // it holds laid 0x200 nearer: made for the image with a copier header
    PATCHEVIDENCE_OTHER,           // it writes a pair that does not hold at any of them: for another image
    PATCHEVIDENCE_NO_MEMORY,
    PATCHEVIDENCE_UNCHANGED,       // laid as it is, it changes nothing: the image is patched already
};

// Lays the IPS patch (patch_size bytes at patch, which ips_check accepts) on
// a copy of the size bytes at image, quietly, as it is and 0x200 bytes either
// way, and tells which of them gives a result whose header holds its right
// checksum in a pair the patch writes (or that, laid as it is, it changes
// nothing).
int patchevidence_made_for(const unsigned char* image, std::size_t size, const unsigned char* patch,
                           std::size_t patch_size);

// The places (bit layout * 2 + 1 behind a copier header, as SnesLayout
// counts them) where the IPS patch writes a whole consistent checksum pair.
unsigned patchevidence_pair_places(const unsigned char* patch, std::size_t patch_size);

#endif
