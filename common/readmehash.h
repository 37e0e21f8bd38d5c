// SPDX-License-Identifier: Zlib
// readmehash.h -- stand-in until the dat branch is merged.
#ifndef CARTKIT_READMEHASH_H
#define CARTKIT_READMEHASH_H
#include <cstddef>
enum { READMEHASH_CRC32, READMEHASH_MD5, READMEHASH_SHA1, READMEHASH_SHA256 };
enum { READMEHASH_FORM_UNKNOWN, READMEHASH_FORM_FILE, READMEHASH_FORM_ROM };
enum { READMEHASH_OF_SOURCE, READMEHASH_OF_RESULT };
struct ReadmeHash { int kind; unsigned char value[32]; int form; int of; unsigned line; };
std::size_t readmehash_scan(const char* text, std::size_t size, ReadmeHash* out, std::size_t max);
#endif
