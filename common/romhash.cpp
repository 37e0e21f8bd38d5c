// SPDX-License-Identifier: Zlib
// romhash.cpp -- the four hashes of an image at once, hex digits, the block
// loop the hashes share, and the choice between the portable compressions and
// the SHA extensions'.

#include "romhash.h"
#include "romhash_parts.h"

#include <cartkit/crc32.h>

#include <string.h>

#ifdef CARTKIT_THREADS
#include <pthread.h>
#endif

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
static int romhash_shani_known;
static int romhash_portable_only;

bool romhash_accelerated()
{
#ifdef ROMHASH_SHANI
    if (__atomic_load_n(&romhash_portable_only, __ATOMIC_RELAXED))
        return false;
    int known = __atomic_load_n(&romhash_shani_known, __ATOMIC_RELAXED);
    if (known == 0) {
        known = romhash_shani_present() ? 1 : 2;
        __atomic_store_n(&romhash_shani_known, known, __ATOMIC_RELAXED);
    }
    return known == 1;
#else
    return false;
#endif
}

void romhash_portable(bool on)
{
#ifdef ROMHASH_SHANI
    __atomic_store_n(&romhash_portable_only, on ? 1 : 0, __ATOMIC_RELAXED);
#else
    (void)on;
    (void)romhash_portable_only;
    (void)romhash_shani_known;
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

// The hashes a job computes, of the same bytes: each writes its own fields of
// out, so that jobs on several threads share one RomHashes.
enum { ROMHASH_CRC32 = 1, ROMHASH_MD5 = 2, ROMHASH_SHA1 = 4, ROMHASH_SHA256 = 8 };
struct RomHashJob {
    const unsigned char* data;
    size_t size;
    unsigned which;
    RomHashes* out;
};

static void romhash_run(const RomHashJob* job)
{
    RomHashMd5 md5;
    RomHashSha1 sha1;
    RomHashSha256 sha256;
    romhash_md5_begin(&md5);
    romhash_sha1_begin(&sha1);
    romhash_sha256_begin(&sha256);
    uint32_t crc = 0;
    // A piece at a time, so that each hash of the job reads it from the cache.
    const size_t piece = 64 * 1024;
    const unsigned char* data = job->data;
    for (size_t at = 0; at < job->size; at += piece) {
        const size_t n = job->size - at < piece ? job->size - at : piece;
        if (job->which & ROMHASH_CRC32)
            crc = cartkit_crc32(crc, data + at, n);
        if (job->which & ROMHASH_MD5)
            romhash_md5_add(&md5, data + at, n);
        if (job->which & ROMHASH_SHA1)
            romhash_sha1_add(&sha1, data + at, n);
        if (job->which & ROMHASH_SHA256)
            romhash_sha256_add(&sha256, data + at, n);
    }
    if (job->which & ROMHASH_CRC32)
        job->out->crc32 = crc;
    if (job->which & ROMHASH_MD5)
        romhash_md5_end(&md5, job->out->md5);
    if (job->which & ROMHASH_SHA1)
        romhash_sha1_end(&sha1, job->out->sha1);
    if (job->which & ROMHASH_SHA256)
        romhash_sha256_end(&sha256, job->out->sha256);
}

#ifdef CARTKIT_THREADS
static void* romhash_thread(void* job)
{
    romhash_run((const RomHashJob*)job);
    return nullptr;
}
#endif

void romhash_all(const unsigned char* data, size_t size, RomHashes* out)
{
    RomHashJob jobs[3];
    int count = 0;
#ifdef CARTKIT_THREADS
    // Threads pay once the bytes take far longer than starting one: a share
    // of the hashes each, about even. MD5 has no instructions of its own and
    // takes longest on the SHA extensions, SHA-256 without them; the CRC-32
    // goes with SHA-1, the quickest.
    if (size >= 256 * 1024) {
        jobs[count++] = {data, size, ROMHASH_MD5, out};
        jobs[count++] = {data, size, ROMHASH_CRC32 | ROMHASH_SHA1, out};
        jobs[count++] = {data, size, ROMHASH_SHA256, out};
    }
#endif
    if (count == 0)
        jobs[count++] = {data, size, ROMHASH_CRC32 | ROMHASH_MD5 | ROMHASH_SHA1 | ROMHASH_SHA256, out};
#ifdef CARTKIT_THREADS
    // Every job but the last on a thread of its own, the last here; a job
    // whose thread does not start is done here as well.
    pthread_t threads[3];
    bool started[3] = {false, false, false};
    for (int i = 0; i + 1 < count; i++)
        started[i] = pthread_create(&threads[i], nullptr, romhash_thread, &jobs[i]) == 0;
    for (int i = 0; i + 1 < count; i++)
        if (!started[i])
            romhash_run(&jobs[i]);
    romhash_run(&jobs[count - 1]);
    for (int i = 0; i + 1 < count; i++)
        if (started[i])
            pthread_join(threads[i], nullptr);
#else
    romhash_run(&jobs[0]);
#endif
}
