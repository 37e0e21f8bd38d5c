// SPDX-License-Identifier: Zlib
// romhash.cpp -- the four hashes of an image at once, hex digits, the block
// loop the hashes share, and the choice between the portable compressions and
// the SHA extensions'.

#include "romhash.h"
#include "romhash_parts.h"

#include <cartkit/crc32.h>

#include <string.h>

void romhash_feed(uint32_t* state, uint64_t* count, unsigned char* block, const unsigned char* data, size_t size,
                  RomHashBlocks compress)
{
    if (size == 0)
        return;
    size_t held = (size_t)(*count % 64);
    *count += size;
    if (held > 0) {
        const size_t take = size < 64 - held ? size : 64 - held;
        memcpy(block + held, data, take);
        data += take;
        size -= take;
        held += take;
        if (held < 64)
            return;
        compress(state, block, 1);
    }
    if (size >= 64)
        compress(state, data, size / 64);
    if (size % 64 > 0)
        memcpy(block, data + size / 64 * 64, size % 64);
}

void romhash_finish(uint32_t* state, uint64_t count, unsigned char* block, bool big_endian, RomHashBlocks compress)
{
    size_t held = (size_t)(count % 64);
    block[held++] = 0x80;
    if (held > 56) {
        memset(block + held, 0, 64 - held);
        compress(state, block, 1);
        held = 0;
    }
    memset(block + held, 0, 56 - held);
    const uint64_t bits = count * 8;
    for (int i = 0; i < 8; i++)
        block[big_endian ? 63 - i : 56 + i] = (unsigned char)(bits >> (8 * i));
    compress(state, block, 1);
}

// Whether the CPU has the SHA extensions: 0 not asked yet, 1 yes, 2 no; and
// whether the portable code is asked for. Atomic, since threads may ask at
// once; each answer is the same whoever writes it.
static int shani_known;
static int portable_only;

bool romhash_accelerated()
{
#ifdef ROMHASH_SHANI
    if (__atomic_load_n(&portable_only, __ATOMIC_RELAXED))
        return false;
    int known = __atomic_load_n(&shani_known, __ATOMIC_RELAXED);
    if (known == 0) {
        known = romhash_shani_present() ? 1 : 2;
        __atomic_store_n(&shani_known, known, __ATOMIC_RELAXED);
    }
    return known == 1;
#else
    return false;
#endif
}

void romhash_portable(bool on)
{
#ifdef ROMHASH_SHANI
    __atomic_store_n(&portable_only, on ? 1 : 0, __ATOMIC_RELAXED);
#else
    (void)on;
    (void)portable_only;
    (void)shani_known;
#endif
}

void romhash_hex(const unsigned char* bytes, size_t n, char* out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

void romhash_all(const unsigned char* data, size_t size, RomHashes* out)
{
    RomHashMd5 md5;
    RomHashSha1 sha1;
    RomHashSha256 sha256;
    romhash_md5_begin(&md5);
    romhash_sha1_begin(&sha1);
    romhash_sha256_begin(&sha256);
    uint32_t crc = 0;
    // A piece at a time, so that each hash reads it from the cache.
    const size_t piece = 64 * 1024;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        crc = cartkit_crc32(crc, data + at, n);
        romhash_md5_add(&md5, data + at, n);
        romhash_sha1_add(&sha1, data + at, n);
        romhash_sha256_add(&sha256, data + at, n);
    }
    out->crc32 = crc;
    romhash_md5_end(&md5, out->md5);
    romhash_sha1_end(&sha1, out->sha1);
    romhash_sha256_end(&sha256, out->sha256);
}
