// SPDX-License-Identifier: Zlib
// romhash.h -- the hashes that name an image: the CRC-32 (the library's),
// MD5, SHA-1 and SHA-256, whole or fed in pieces.
//
// Each hash is a plain structure that begin starts, add feeds any number of
// times with pieces of any size, and end finishes into its digest (the
// structure is then spent: begin it again to reuse it). SHA-1 and SHA-256 use
// the CPU's SHA extensions where it has them (x86-64, found at run time), the
// portable code otherwise; both give the same digests.

#ifndef CARTKIT_ROMHASH_H
#define CARTKIT_ROMHASH_H

#include <stddef.h>
#include <stdint.h>

struct RomHashes {
    uint32_t crc32;  // the library's CRC-32 (cartkit/crc32.h)
    unsigned char md5[16];
    unsigned char sha1[20];
    unsigned char sha256[32];
};

// All four hashes of size bytes at data (size 0 allowed; data may then be
// null). The native programs hash on several threads where that is faster.
void romhash_all(const unsigned char* data, size_t size, RomHashes* out);

// The n bytes at bytes as 2n lower-case hex digits and a NUL, at out (which
// holds 2n + 1 bytes).
void romhash_hex(const unsigned char* bytes, size_t n, char* out);

// The state of one hash part-way: the chaining words, the count of bytes
// fed, and the bytes of a block not yet full.
struct RomHashMd5 {
    uint32_t state[4];
    uint64_t count;
    unsigned char block[64];
};
struct RomHashSha1 {
    uint32_t state[5];
    uint64_t count;
    unsigned char block[64];
};
struct RomHashSha256 {
    uint32_t state[8];
    uint64_t count;
    unsigned char block[64];
};

void romhash_md5_begin(RomHashMd5* h);
void romhash_md5_add(RomHashMd5* h, const unsigned char* data, size_t size);
void romhash_md5_end(RomHashMd5* h, unsigned char digest[16]);

void romhash_sha1_begin(RomHashSha1* h);
void romhash_sha1_add(RomHashSha1* h, const unsigned char* data, size_t size);
void romhash_sha1_end(RomHashSha1* h, unsigned char digest[20]);

void romhash_sha256_begin(RomHashSha256* h);
void romhash_sha256_add(RomHashSha256* h, const unsigned char* data, size_t size);
void romhash_sha256_end(RomHashSha256* h, unsigned char digest[32]);

// Whether SHA-1 and SHA-256 run on the CPU's SHA extensions: the CPU has
// them, this build has their code, and romhash_portable has not turned them
// off.
bool romhash_accelerated();
// With on true, SHA-1 and SHA-256 use the portable code alone from then on
// (the tests check both ways); false lets them use the extensions again.
void romhash_portable(bool on);

#endif
