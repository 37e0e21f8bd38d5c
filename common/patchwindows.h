// SPDX-License-Identifier: Zlib
// patchwindows.h -- rompatch's run (patchrun.h) for one IPS patch on an
// image that is mapped, written to a file: the patch is laid a window at a
// time as the result is written (ips_lay_window), each window summed for the
// checksum's evidence (patchevidence.h) on the way, so that the image is
// copied once, into the output, never held whole. The same result, words
// and status as the run in memory.

#ifndef CARTKIT_PATCHWINDOWS_H
#define CARTKIT_PATCHWINDOWS_H

#include "patchrun.h"

// Lays run's one patch on image, writing the result to out_name, for the run
// of nearly every use: an output replaced through a temporary file, no
// --fix, a patch with nothing to warn of in its fields, and nothing that the
// wrong-image check may have to lay again (patchshift_may_retry). Returns
// the exit status, or -1 when the run is not such, with nothing printed and
// nothing written.
int patchwindows_write(PatchRun* run, const CartView* image, std::int64_t shift, bool strict, const char* out_name);

#endif
