// SPDX-License-Identifier: Zlib
// cartfile.h -- what the rooms of cartio (cartio.cpp, cartin.cpp and
// cartout.cpp) and cartzip.cpp share, which the programs do not call: what the system says
// of a file, and on Windows a name as the system takes it. cartio.cpp holds
// them.

#ifndef CARTKIT_CARTFILE_H
#define CARTKIT_CARTFILE_H

#include "cartio.h"

#ifdef _WIN32
#include <string>

// The UTF-8 (WTF-8) name in UTF-16, as Windows takes it; a byte that starts
// no sequence becomes U+FFFD.
std::wstring cart_wide(const char* name);
#endif

// Fills *info for the open stream fp. Returns 1, or 0 when the system cannot tell.
int cart_file_of(std::FILE* fp, CartFile* info);

// Fills *info for the file that name names, following links. Returns 1, or 0
// when there is no such file or it cannot be looked up.
int cart_file_named(const char* name, CartFile* info);

// 1 when name is taken: something of that name exists, a symbolic link to
// nothing included, which a new file must not be made through.
int cart_name_taken(const char* name);

// 1 when the have bytes at first begin with head (head_size bytes), or with
// one of the heads it holds, each ended by a zero byte. cartin.cpp holds it.
bool cart_head_matches(const unsigned char* first, std::size_t have, const unsigned char* head,
                       std::size_t head_size);

#endif
