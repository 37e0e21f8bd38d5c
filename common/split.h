// SPDX-License-Identifier: Zlib
// split.h -- the work over a large image done in two parts at once, each
// reading its own part of the file, so that the reading, which the system
// does by copying, and the work on the bytes read are shared by two
// processors. The second part runs in a thread of its own (a pthread)
// elsewhere than on Windows and the web; there, and when no thread can be
// had, the parts are done one after the other, with the same result.

#ifndef CARTKIT_SPLIT_H
#define CARTKIT_SPLIT_H

#include <cstddef>
#include <cstdint>

// An image smaller than this is worked on in one part.
constexpr std::int64_t SPLIT_LEAST = std::int64_t{8} << 20;

// Where an image of size bytes, read in pieces of piece bytes, is cut in
// two: the multiple of piece nearest below its middle, or size itself when
// the image is smaller than SPLIT_LEAST.
std::int64_t split_point(std::int64_t size, std::size_t piece);

// Does work(first) and, when both is set, work(second) beside it: returns
// once both are done.
void split_run(void* (*work)(void*), void* first, void* second, bool both);

#endif
