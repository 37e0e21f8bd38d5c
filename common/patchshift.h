// SPDX-License-Identifier: Zlib
// patchshift.h -- the search for a better shift, when the result's checksum
// is wrong: rompatch's run (patchrun.h) laid again, quietly, with the IPS
// patches moved to each other shift (the image with a copier header or
// without, and, when a shift was given, none and 0x200 either way). Where
// the result's header then holds its right checksum in a pair an IPS patch
// writes, they were made for that image, and the run stops with the --shift
// that lays them right.
//
// The run is laid again from IMAGE as it was read. With IPS patches alone,
// that is the result undone in place: the image's bytes under the patches
// are kept beforehand (patchshift_keep), only when, moved, they would write
// a consistent pair where a header's pair lies, so that the image never
// needs a second copy. With a BPS or UPS patch among several, it is the copy
// of IMAGE the run keeps (PatchRun's source).

#ifndef CARTKIT_PATCHSHIFT_H
#define CARTKIT_PATCHSHIFT_H

#include "patchrun.h"

// 1 when the IPS patches, moved from shift to another, would write a
// consistent pair where a header's pair lies, laid on run->image as it is
// before any is laid: then they may have to be undone to try them there.
// (Most patches, and every one laid right on an image whose checksum then
// holds, need not be tried: their bytes cost no second copy.)
bool patchshift_may_retry(const PatchRun* run, std::int64_t shift);

// Between patchrun_check and patchrun_lay, with IPS patches alone: keeps
// the image's bytes under them when patchshift_may_retry says so. Returns
// 1, or 0 after the message when memory runs out.
int patchshift_keep(PatchRun* run, std::int64_t shift);

// After patchrun_lay: the search. Returns 1 (the result left as it was), or
// 0 after "NAME: Made for ..." on the last IPS patch that writes the pair.
int patchshift_search(PatchRun* run, std::int64_t shift);

// After patchrun_lay refused a BPS or UPS patch in a run with IPS patches:
// where the whole run, the IPS patches moved to another shift, lays and the
// result's header then holds its right checksum in a pair an IPS patch
// writes, "NAME: Made for ..." names that shift, after the refusal. Returns
// 1 when it did, else 0 (nothing said).
int patchshift_after_refusal(PatchRun* run, std::int64_t shift);

#endif
