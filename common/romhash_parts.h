// SPDX-License-Identifier: Zlib
// romhash_parts.h -- what the romhash sources share and nothing else uses:
// the block loop every hash feeds its bytes through, and each hash's
// compression of whole 64-byte blocks.

#ifndef CARTKIT_ROMHASH_PARTS_H
#define CARTKIT_ROMHASH_PARTS_H

#include <stddef.h>
#include <stdint.h>

// Compresses n whole 64-byte blocks at blocks into the chaining words at state.
typedef void (*RomHashBlocks)(uint32_t* state, const unsigned char* blocks, size_t n);

// Feeds size bytes to a hash whose count bytes so far leave count % 64 of them
// in block: whole blocks go to compress straight from data, the rest waits in
// block.
void romhash_feed(uint32_t* state, uint64_t* count, unsigned char* block, const unsigned char* data, size_t size,
                  RomHashBlocks compress);
// Pads the last block as MD5 and the SHAs do (a 1 bit, zeros, the length in
// bits as 8 bytes, little-endian for MD5, big-endian for the SHAs) and
// compresses it.
void romhash_finish(uint32_t* state, uint64_t count, unsigned char* block, bool big_endian, RomHashBlocks compress);

// SHA-256's round constants.
extern const uint32_t romhash_sha256_k[64];

// The portable compressions.
void romhash_md5_blocks(uint32_t* state, const unsigned char* blocks, size_t n);
void romhash_sha1_blocks(uint32_t* state, const unsigned char* blocks, size_t n);
void romhash_sha256_blocks(uint32_t* state, const unsigned char* blocks, size_t n);

// The compressions on the SHA extensions, where the build has them (GCC or
// clang for x86-64): romhash_shani_present says whether the CPU runs them.
#if defined(__GNUC__) && defined(__x86_64__)
#define ROMHASH_SHANI 1
bool romhash_shani_present();
void romhash_shani_sha1(uint32_t* state, const unsigned char* blocks, size_t n);
void romhash_shani_sha256(uint32_t* state, const unsigned char* blocks, size_t n);
#endif

// The 32-bit words of a block, in each byte order, and back.
inline uint32_t romhash_load_le(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint32_t romhash_load_be(const unsigned char* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
inline void romhash_store_le(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}
inline void romhash_store_be(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
inline uint32_t romhash_rotl(uint32_t v, int n)
{
    return v << n | v >> (32 - n);
}
inline uint32_t romhash_rotr(uint32_t v, int n)
{
    return v >> n | v << (32 - n);
}

#endif
