// SPDX-License-Identifier: Zlib
// ips.c -- IPS patches as a stream of records (open, read, write, close),
// through stdio. The whole patch in memory (check, lay, save and restore) is
// ips_memory.c's, the smallest patch between two images ips_diff.c's, and IPS
// through the face (patch.h) ips_face.c's.

// fileno, for cartsys.h.
#define _POSIX_C_SOURCE 200809L

#include <cartkit/ips.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cartsys.h"
#include "ipsformat.h"

struct Ips {
    int mode;              // IPS_READ reads; any other value writes (IPS_WRITE also ends with "EOF")
    FILE* fp;         // the stream; standard output is never closed here
    bool owned;            // ips_close closes fp (not for ips_open_stream's)
    bool is_stdout;        // fp is standard output, chosen by "-"
    bool failed;           // a write to fp failed (write handle), or a read did (read handle)
    IpsStop stop;          // why the reader returned 0 (read handle)
    bool large;            // the last data record was large: read ahead little
    bool run;              // the last record delivered was a run-length record
    unsigned char value;   // and this was its value
    unsigned pos, len;     // unread bytes in ahead[pos .. len)
    unsigned kept;         // once stopped, len is pos, and the unread bytes end here
    bool truncates;        // ips_close writes a truncation field (write handle)
    uint32_t truncate_to;
    bool records_after;    // ips_trailing found whole records after the end marker
    unsigned char ahead[IPS_READ_AHEAD];
};

// On ips_read's quick path, records up to IPS_SMALL bytes are copied with one
// fixed-size move, and runs up to IPS_SMALL_RUN long filled with fixed-size
// stores: the caller's buffer always has room for them.
#define IPS_SMALL ((unsigned)16)
#define IPS_SMALL_RUN ((unsigned)64)

// A data record longer than this is large; behind one, the reader reads
// ahead only IPS_LARGE_AHEAD bytes.
#define IPS_LARGE ((unsigned)(IPS_READ_AHEAD / 4))
#define IPS_LARGE_AHEAD ((unsigned)4096)
// A record head fits.
typedef char ips_large_ahead_holds_a_head[IPS_LARGE_AHEAD >= 8 ? 1 : -1];

// Makes at least n bytes (n no more than the read-ahead) ready at
// ahead[pos] unless the stream ends first. Returns the number ready.
static unsigned ips_peek(Ips* ips, unsigned n)
{
    unsigned have = ips->len - ips->pos;
    if (have >= n)
        return have;
    memmove(ips->ahead, ips->ahead + ips->pos, have);
    ips->pos = 0;
    // Behind a large record another large one is likely, whose bytes are
    // better read straight into the caller's buffer than copied from here.
    const unsigned want = ips->large ? IPS_LARGE_AHEAD : IPS_READ_AHEAD - have;
    ips->len = have + ((unsigned)(fread(ips->ahead + have, 1, want, ips->fp)));
    if (ips->len < n && ferror(ips->fp))
        ips->failed = true;
    return ips->len;
}

// Delivers the next n bytes of the stream into dst: what is ready first, the
// rest straight from the stream. Returns the number delivered, less than n
// only at the end of the stream or on a read error.
static size_t ips_take(Ips* ips, unsigned char* dst, size_t n)
{
    size_t have = ips->len - ips->pos;
    if (have >= n) {
        memcpy(dst, ips->ahead + ips->pos, n);
        ips->pos += (unsigned)n;
        return n;
    }
    memcpy(dst, ips->ahead + ips->pos, have);
    ips->pos = ips->len = 0;
    size_t got = have + fread(dst + have, 1, n - have, ips->fp);
    if (got < n && ferror(ips->fp))
        ips->failed = true;
    return got;
}

static bool ips_put(Ips* ips, const unsigned char* bytes, size_t n)
{
    if (fwrite(bytes, 1, n, ips->fp) != n) {
        ips->failed = true;
        return false;
    }
    return true;
}

// Fills buffer[0 .. IPS_SMALL_RUN) with value, in 16-byte stores: a single
// memset of that size is not always expanded inline.
static void ips_fill_small(unsigned char* buffer, unsigned char value)
{
    for (unsigned k = 0; k < IPS_SMALL_RUN; k += 16)
        memset(buffer + k, value, 16);
}

// Ends reading: every later ips_read returns 0, and ips_stop tells why.
static int ips_end(Ips* ips, IpsStop why)
{
    ips->stop = ips->failed ? IPS_STOP_READ_ERROR : why;
    // ips_read's quick path then finds nothing ready; ips_trailing takes the
    // bytes back.
    ips->kept = ips->len;
    ips->len = ips->pos;
    return 0;
}

// A new handle on fp, or null when there is no memory for it.
static Ips* ips_new(FILE* fp, int mode, bool owned)
{
    Ips* ips = ((Ips*)(malloc(sizeof(Ips))));
    if (!ips)
        return NULL;
    ips->fp = fp;
    ips->owned = owned;
    ips->mode = mode;
    ips->is_stdout = false;
    ips->failed = false;
    ips->stop = IPS_READING;
    ips->large = false;
    ips->run = false;
    ips->value = 0;
    ips->pos = ips->len = ips->kept = 0;
    ips->truncates = false;
    ips->truncate_to = 0;
    ips->records_after = false;
    return ips;
}

// A read handle on fp once its first bytes (the n at head, then fp's) are
// "PATCH", or null (fp left open).
static Ips* ips_start_reading(FILE* fp, bool owned, const unsigned char* head, size_t n)
{
    Ips* ips = ips_new(fp, 0, owned);
    if (ips && n != 0) {
        memcpy(ips->ahead, head, n);
        ips->len = (unsigned)n;
    }
    if (ips && ips_peek(ips, 5) >= 5 && memcmp(ips->ahead, IPS_MAGIC, 5) == 0) {
        ips->pos = 5;
        return ips;
    }
    free(ips);
    return NULL;
}

Ips* ips_open_stream(FILE* fp)
{
    // The read-ahead is the stream's buffer: a buffered stream would split
    // each refill into a read for it and one for the rest.
    setvbuf(fp, NULL, _IONBF, 0);
    return ips_start_reading(fp, false, NULL, 0);
}

Ips* ips_open_stream_after(FILE* fp, const unsigned char* head, size_t n)
{
    if (n > IPS_READ_AHEAD)
        return NULL;
    return ips_start_reading(fp, false, head, n);
}

Ips* ips_open(const char* filename, int mode)
{
    const bool standard = strcmp(filename, "-") == 0;
    if (mode == IPS_READ) {
        FILE* fp = standard ? stdin : cartsys_fopen(filename, "rb");
        if (standard)
            cartsys_binary(stdin);
        else if (fp)
            setvbuf(fp, NULL, _IONBF, 0);
        Ips* ips = fp ? ips_start_reading(fp, true, NULL, 0) : NULL;
        if (!ips && fp && !standard)
            fclose(fp);
        return ips;
    }

    // The handle first, so that a file is made only for a handle.
    Ips* ips = ips_new(NULL, mode, true);
    if (!ips)
        return NULL;
    ips->fp = standard ? stdout : cartsys_fopen(filename, "wb");
    if (!ips->fp) {
        free(ips);
        return NULL;
    }
    if (standard) {
        ips->is_stdout = true;
        cartsys_binary(stdout);
    }
    ips_put(ips, (const unsigned char*)IPS_MAGIC, 5);
    return ips;
}

int ips_read(unsigned char* buffer, uint32_t* addr, unsigned* size, Ips* ips)
{
    // Most records of a big patch are short, and lie wholly in the read-ahead:
    // those take this path, which asks only what it must. (A stopped handle
    // has nothing ready.)
    if (ips->len - ips->pos >= 8 + IPS_SMALL) {
        const unsigned char* h = ips->ahead + ips->pos;
        const uint32_t head = ((uint32_t)h[0] << 24) | ((uint32_t)h[1] << 16) |
                                   ((uint32_t)h[2] << 8) | h[3];
        const unsigned length = ((unsigned)h[3] << 8) | h[4];
        const unsigned count = ((unsigned)h[5] << 8) | h[6];
        if (h[0] != IPS_EOF[0] || (head >> 8) != IPS_EOF_OFFSET) {
            if (length - 1 < IPS_SMALL) {
                *addr = head >> 8;
                *size = length;
                memcpy(buffer, h + 5, IPS_SMALL);
                ips->pos += 5 + length;
                ips->run = false;
                ips->large = false;
                return 1;
            }
            if (length == 0 && count - 1 < IPS_SMALL_RUN) {
                *addr = head >> 8;
                *size = count;
                ips->value = h[7];
                ips_fill_small(buffer, h[7]);
                ips->pos += 8;
                ips->run = true;
                return (int)count;
            }
        }
    }
    if (ips->stop != IPS_READING)
        return 0;
    // Enough for the longest record head: offset, size 0, count and value.
    const unsigned have = ips_peek(ips, 8);
    const unsigned char* h = ips->ahead + ips->pos;
    if (have == 0)
        return ips_end(ips, IPS_STOP_NO_EOF);
    // Byte by byte: a call to memcmp costs more than the rest of a short record.
    if (have >= 3 && h[0] == IPS_EOF[0] && h[1] == IPS_EOF[1] && h[2] == IPS_EOF[2]) {
        ips->pos += 3;
        return ips_end(ips, IPS_STOP_EOF);
    }
    if (have < 5)
        return ips_end(ips, IPS_STOP_CUT);
    const uint32_t offset = ((uint32_t)h[0] << 16) | (h[1] << 8) | h[2];
    const unsigned length = ((unsigned)h[3] << 8) | h[4];

    if (length != 0) {
        ips->pos += 5;
        *addr = offset;
        *size = length;
        ips->run = false;
        ips->large = length > IPS_LARGE;
        if (ips_take(ips, buffer, length) != length)
            return ips_end(ips, IPS_STOP_CUT);
        return 1;
    }

    if (have < 8)
        return ips_end(ips, IPS_STOP_CUT);
    const unsigned count = ((unsigned)h[5] << 8) | h[6];
    ips->pos += 8;
    *addr = offset;
    *size = count;
    ips->run = true;
    ips->value = h[7];
    memset(buffer, h[7], count);
    if (count == 0)
        return ips_end(ips, IPS_STOP_ZERO_RUN);
    return (int)count;
}

IpsStop ips_stop(const Ips* ips)
{
    return ips->stop;
}

int ips_last_run(const Ips* ips, unsigned char* value)
{
    if (!ips->run)
        return 0;
    *value = ips->value;
    return 1;
}

int ips_trailing(Ips* ips, unsigned char first[3], uint64_t* count)
{
    *count = 0;
    if (ips->stop != IPS_STOP_EOF)
        return 0;
    ips->len = ips->kept;
    uint64_t total = 0;
    IpsAfter after;
    ips_after_begin(&after);
    for (;;) {
        const unsigned have = ips->len - ips->pos;
        for (unsigned k = 0; k < have && total + k < 3; ++k)
            first[total + k] = ips->ahead[ips->pos + k];
        ips_after_add(&after, ips->ahead + ips->pos, have);
        total += have;
        ips->pos = ips->len = 0;
        if (ips_peek(ips, 1) == 0)
            break;
    }
    ips->kept = 0;
    *count = total;
    ips->records_after = total > 3 && ips_after_records(&after);
    return ips->failed ? 0 : 1;
}

int ips_trailing_records(const Ips* ips)
{
    return ips->records_after ? 1 : 0;
}

int ips_same_file(const Ips* ips, const char* name)
{
    if (strcmp(name, "-") == 0)
        return cartsys_same_file(ips->fp, stdout);
    return cartsys_same_file_named(ips->fp, name);
}

int ips_write(const unsigned char* buffer, uint32_t addr, unsigned size, Ips* ips)
{
    if (size == 0 || size > IPS_MAX_RECORD || addr > IPS_MAX_OFFSET || addr == IPS_EOF_OFFSET)
        return 0;
    const unsigned char head[5] = {
        (unsigned char)(addr >> 16), (unsigned char)(addr >> 8),
        (unsigned char)addr, (unsigned char)(size >> 8),
        (unsigned char)size};
    return ips_put(ips, head, 5) && ips_put(ips, buffer, size) ? 1 : 0;
}

int ips_write_run(unsigned char value, uint32_t addr, unsigned count, Ips* ips)
{
    if (count == 0 || count > IPS_MAX_RECORD || addr > IPS_MAX_OFFSET || addr == IPS_EOF_OFFSET)
        return 0;
    const unsigned char record[8] = {
        (unsigned char)(addr >> 16), (unsigned char)(addr >> 8),
        (unsigned char)addr,       0, 0,
        (unsigned char)(count >> 8), (unsigned char)count,
        value};
    return ips_put(ips, record, 8) ? 1 : 0;
}

int ips_truncate(uint32_t size, Ips* ips)
{
    if (ips->mode != IPS_WRITE || size > IPS_MAX_OFFSET)
        return 0;
    ips->truncates = true;
    ips->truncate_to = size;
    return 1;
}

int ips_close(Ips* ips)
{
    if (!ips)
        return 1;
    bool ok = true;
    if (ips->mode != IPS_READ) {
        if (ips->mode == IPS_WRITE)
            ips_put(ips, IPS_EOF, 3);
        if (ips->mode == IPS_WRITE && ips->truncates) {
            const uint32_t t = ips->truncate_to;
            const unsigned char field[3] = {(unsigned char)(t >> 16), (unsigned char)(t >> 8),
                                            (unsigned char)t};
            ips_put(ips, field, 3);
        }
        ok = !ips->failed;
        if (ips->is_stdout)
            ok = fflush(ips->fp) == 0 && !ferror(ips->fp) && ok;
        else
            ok = fclose(ips->fp) == 0 && ok;
    } else {
        ok = (ips->owned ? fclose(ips->fp) == 0 : !ferror(ips->fp)) && !ips->failed;
    }
    free(ips);
    return ok ? 1 : 0;
}
