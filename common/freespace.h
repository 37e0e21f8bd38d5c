// SPDX-License-Identifier: Zlib
// freespace.h -- the free space of a cartridge image: every stretch that
// holds only the fill byte and ends on a 4 KiB page of the ROM data.
//
// A free range is a run of the fill byte that starts on a 16-byte boundary,
// is at least 32 bytes long and, cut back to its last 16-byte boundary, ends
// on the last byte of a 4 KiB page of the ROM data (a file offset ending in
// 0xFFF, or in 0x1FF behind a copier header, whose own bytes are never free).
// The scan takes the image a piece at a time, in memory, allocates nothing
// and reads each byte once.

#ifndef CARTKIT_FREESPACE_H
#define CARTKIT_FREESPACE_H

#include <cstdint>

struct FreeRange {
    std::int32_t start;  // first byte, a multiple of 16
    std::int32_t end;    // last byte, inclusive; 15 more than a multiple of 16
    std::int32_t size;   // end - start + 1
};

// Scan state between pieces of the image. Start with a zeroed FreeScan.
struct FreeScan {
    std::int32_t pos;    // image offset of the next byte to be scanned
    std::int32_t run;    // 16-byte blocks of fill just before pos: a run that may go on
    std::int32_t total;  // sum of the sizes reported
};

// The scan steps through the image in 16-byte blocks; a range needs at least
// FREESPACE_PROBE bytes of fill from the block where it starts.
constexpr std::int32_t FREESPACE_STEP = 16;
constexpr std::int32_t FREESPACE_PROBE = 32;

// The most ranges that a piece of n bytes can complete: their last bytes are
// distinct and all lie at the same place in a 4 KiB page. However an image
// of n bytes is cut into pieces, it holds no more ranges than this.
constexpr std::int32_t freespace_room(std::int32_t n)
{
    return n / 4096 + 2;
}

// Which of the four 16-byte blocks at p hold only the byte zero: bit k is
// set when block k does. The plain form, which every machine runs and the
// tests compare the fast one with, and the same with SSE2 where the machine
// has it: one compare per block.
unsigned freespace_fill_mask_plain(const unsigned char* p, unsigned char zero);
unsigned freespace_fill_mask(const unsigned char* p, unsigned char zero);

// Scans the next size bytes of the image, which follow those of the previous
// call on the same scan; every piece but the last (last true) must be a
// multiple of 16 bytes long. With copier set, the image's first
// SNES_COPIER_SIZE bytes are the copier header, which holds no free space.
// Stores the free ranges that end in the piece, in ascending order, in out,
// which must have room for freespace_room(size), adds their sizes to
// scan->total, and returns their number. A zero outside 0..255 matches no
// byte. plain picks freespace_fill_mask_plain over freespace_fill_mask.
int freespace_scan(const unsigned char* bytes, std::int32_t size, std::int32_t zero, int copier, bool last,
                    FreeScan* scan, FreeRange* out, bool plain = false);

#endif
