// SPDX-License-Identifier: Zlib
// gapdraw.h -- a free-space listing drawn as one standalone SVG picture: a
// heading, then one row per bank of ROM data (32 KiB for LoROM, 64 KiB for
// HiROM) with a cell per 4 KiB page, the free ranges drawn to the byte, each
// with a tooltip, and the copier header and the internal header's place
// marked.

#ifndef CARTKIT_GAPDRAW_H
#define CARTKIT_GAPDRAW_H

#include <cstdio>

#include "listing.h"

// Writes the picture of a parsed listing to out.
void gapdraw_svg(std::FILE* out, const Listing& l);

#endif
