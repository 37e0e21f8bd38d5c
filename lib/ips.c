// ips.c -- IPS patches: the stream of records (open, read, write,
// close) and the whole patch in memory (check, lay, save and restore). The
// smallest patch between two images is ips_diff.c's, and IPS through the
// face (patch.h) ips_face.c's.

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
#include "marks.h"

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
#define IPS_SMALL ((unsigned)(16))
#define IPS_SMALL_RUN ((unsigned)(64))

// A data record longer than this is large; behind one, the reader reads
// ahead only IPS_LARGE_AHEAD bytes.
#define IPS_LARGE ((unsigned)(IPS_READ_AHEAD / 4))
#define IPS_LARGE_AHEAD ((unsigned)(4096))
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
        ips->pos += ((unsigned)(n));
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

// Reads the bytes after an end marker, as they come, as the rest of a
// record at 0x454F46 (whose offset the end marker was) and the records
// after it: whole records that end in "EOF", with nothing or a truncation
// field after that, are what a creator that wrote a record at that offset
// leaves.
typedef struct IpsAfter {
    unsigned char head[8];   // the record head being read
    unsigned have;           // bytes of it read
    uint64_t skip;      // data bytes of the record still to pass
    bool ended;              // read its own "EOF"
    bool broken;             // not records: a run of count 0
    uint64_t past;      // bytes after that "EOF"
} IpsAfter;

static void ips_after_begin(IpsAfter* a)
{
    *a = (IpsAfter){{'E', 'O', 'F'}, 3, 0, false, false, 0};
}

static void ips_after_add(IpsAfter* a, const unsigned char* p, size_t n)
{
    for (size_t k = 0; k < n && !a->broken; ++k) {
        if (a->ended) {
            a->past += n - k;
            return;
        }
        if (a->skip > 0) {
            const size_t pass = n - k < a->skip ? n - k : ((size_t)(a->skip));
            a->skip -= pass;
            k += pass - 1;
            continue;
        }
        a->head[a->have++] = p[k];
        if (a->have == 3 && a->head[0] == 'E' && a->head[1] == 'O' && a->head[2] == 'F') {
            a->ended = true;
        } else if (a->have == 5 && (a->head[3] | a->head[4]) != 0) {
            a->skip = (((unsigned)a->head[3]) << 8) | a->head[4];
            a->have = 0;
        } else if (a->have == 8) {
            a->broken = ((a->head[5] | a->head[6]) == 0);
            a->have = 0;
        }
    }
}

static bool ips_after_records(const IpsAfter* a)
{
    return a->ended && !a->broken && (a->past == 0 || a->past == 3);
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
        ips->len = ((unsigned)(n));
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
    ips_put(ips, ((const unsigned char*)(IPS_MAGIC)), 5);
    return ips;
}

int ips_read(unsigned char* buffer, uint32_t* addr, unsigned* size, Ips* ips)
{
    // Most records of a big patch are short, and lie wholly in the read-ahead:
    // those take this path, which asks only what it must. (A stopped handle
    // has nothing ready.)
    if (ips->len - ips->pos >= 8 + IPS_SMALL) {
        const unsigned char* h = ips->ahead + ips->pos;
        const uint32_t head = (((uint32_t)h[0]) << 24) | (((uint32_t)h[1]) << 16) |
                                   (((uint32_t)h[2]) << 8) | h[3];
        const unsigned length = (((unsigned)h[3]) << 8) | h[4];
        const unsigned count = (((unsigned)h[5]) << 8) | h[6];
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
                return ((int)(count));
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
    const uint32_t offset = (((uint32_t)h[0]) << 16) | (h[1] << 8) | h[2];
    const unsigned length = (((unsigned)h[3]) << 8) | h[4];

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
    const unsigned count = (((unsigned)h[5]) << 8) | h[6];
    ips->pos += 8;
    *addr = offset;
    *size = count;
    ips->run = true;
    ips->value = h[7];
    memset(buffer, h[7], count);
    if (count == 0)
        return ips_end(ips, IPS_STOP_ZERO_RUN);
    return ((int)(count));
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
        ((unsigned char)(addr >> 16)), ((unsigned char)(addr >> 8)),
        ((unsigned char)(addr)), ((unsigned char)(size >> 8)),
        ((unsigned char)(size))};
    return ips_put(ips, head, 5) && ips_put(ips, buffer, size) ? 1 : 0;
}

int ips_write_run(unsigned char value, uint32_t addr, unsigned count, Ips* ips)
{
    if (count == 0 || count > IPS_MAX_RECORD || addr > IPS_MAX_OFFSET || addr == IPS_EOF_OFFSET)
        return 0;
    const unsigned char record[8] = {
        ((unsigned char)(addr >> 16)), ((unsigned char)(addr >> 8)),
        ((unsigned char)(addr)),       0, 0,
        ((unsigned char)(count >> 8)), ((unsigned char)(count)),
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
            const unsigned char field[3] = {((unsigned char)(t >> 16)), ((unsigned char)(t >> 8)),
                                            ((unsigned char)(t))};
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

const char* ips_version(void)
{
    return IPS_VERSION;
}

// ---------------------------------------------------------------------------
// Whole patches and images in memory


// One record of a patch in memory.
typedef struct IpsRecord {
    uint32_t offset;
    unsigned size;
    const unsigned char* data;  // the record's bytes in the patch; null for a run
    unsigned char value;        // a run's byte
} IpsRecord;

// Reads the record at *pos of the patch, as ips_read reads one. Returns 1
// with *r filled and *pos past it; else 0, with *fault IPS_FAULT_NONE at the
// end marker (and *pos past it) or the fault that ends the patch there.
static int ips_next(const unsigned char* p, size_t size, size_t* pos, IpsRecord* r, int* fault)
{
    const unsigned char* h = p + *pos;
    const size_t have = size - *pos;
    if (have == 0) {
        *fault = IPS_FAULT_NO_EOF;
        return 0;
    }
    if (have >= 3 && h[0] == IPS_EOF[0] && h[1] == IPS_EOF[1] && h[2] == IPS_EOF[2]) {
        *pos += 3;
        *fault = IPS_FAULT_NONE;
        return 0;
    }
    *fault = IPS_FAULT_CUT;
    if (have < 5)
        return 0;
    r->offset = (((uint32_t)h[0]) << 16) | (((uint32_t)h[1]) << 8) | h[2];
    r->size = (((unsigned)h[3]) << 8) | h[4];
    if (r->size != 0) {
        if (have - 5 < r->size)
            return 0;
        r->data = h + 5;
        r->value = 0;
        *pos += 5 + r->size;
        return 1;
    }
    if (have < 8)
        return 0;
    r->size = (((unsigned)h[5]) << 8) | h[6];
    r->data = NULL;
    r->value = h[7];
    if (r->size == 0) {
        *fault = IPS_FAULT_ZERO_RUN;
        return 0;
    }
    *pos += 8;
    return 1;
}

// Where a record lands once shifted, or -1 outside the offsets a patch has.
static int64_t ips_shifted(uint32_t offset, int64_t shift)
{
    // A larger shift moves every offset out, and would overflow the sum.
    if (shift < -((int64_t)IPS_MAX_OFFSET) || shift > ((int64_t)IPS_MAX_OFFSET))
        return -1;
    const int64_t at = ((int64_t)offset) + shift;
    return at < 0 || at > ((int64_t)IPS_MAX_OFFSET) ? -1 : at;
}


int ips_check(const unsigned char* patch, size_t size, int64_t shift, IpsFacts* facts)
{
    *facts = (IpsFacts){0};
    if (size < 5 || memcmp(patch, IPS_MAGIC, 5) != 0) {
        const size_t n = size < 5 ? size : 5;
        facts->fault = n == 0 || memcmp(patch, IPS_MAGIC, n) == 0 ? IPS_FAULT_CUT : IPS_FAULT_MAGIC;
        return 0;
    }
    size_t pos = 5;
    IpsRecord r;
    int fault = IPS_FAULT_NONE;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const int64_t at = ips_shifted(r.offset, shift);
        if (at < 0) {
            facts->fault = IPS_FAULT_SHIFT;
            return 0;
        }
        ++facts->records;
        if (((uint64_t)(at)) + r.size > facts->end)
            facts->end = ((uint32_t)(at + r.size));
    }
    if (fault != IPS_FAULT_NONE) {
        facts->fault = fault;
        return 0;
    }
    const size_t after = size - pos;
    if (after == 3) {
        const uint32_t t = (((uint32_t)patch[pos]) << 16) | (((uint32_t)patch[pos + 1]) << 8) |
                                patch[pos + 2];
        const int64_t at = ips_shifted(t, shift);
        if (at < 0) {
            facts->fault = IPS_FAULT_SHIFT;
            return 0;
        }
        facts->truncates = 1;
        facts->truncate_to = ((uint32_t)(at));
        return 1;
    }
    facts->trailing = after;
    if (after > 3) {
        IpsAfter a;
        ips_after_begin(&a);
        ips_after_add(&a, patch + pos, after);
        if (ips_after_records(&a)) {
            facts->fault = IPS_FAULT_RECORD_AT_EOF;
            return 0;
        }
    }
    return 1;
}

uint64_t ips_laid_size(const IpsFacts* facts, uint64_t image_size)
{
    const uint64_t end = facts->end;
    if (!facts->truncates)
        return end > image_size ? end : image_size;
    const uint64_t t = facts->truncate_to;
    const uint64_t a = end < t ? end : t, b = image_size < t ? image_size : t;
    return a > b ? a : b;
}

int ips_lay(const unsigned char* patch, size_t size, int64_t shift, const IpsFacts* facts,
            unsigned char* image, size_t image_size, unsigned char* marks, int64_t* clash)
{
    // Records are cut to the result's length as they are laid: a truncation
    // would cut off what they wrote past it anyway.
    const uint64_t laid = ips_laid_size(facts, image_size);
    if (laid > image_size)
        memset(image + image_size, 0, ((size_t)(laid - image_size)));
    bool changed = laid != image_size;
    int64_t first = -1;
    size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at >= laid)
            continue;
        const size_t n = ((size_t)(laid - at < r.size ? laid - at : r.size));
        unsigned char* to = image + at;
        if (marks) {
            for (size_t k = 0; k < n; ++k) {
                const unsigned char v = r.data ? r.data[k] : r.value;
                if (to[k] != v && marks_test(marks, at + k)) {
                    if (first < 0 || ((int64_t)(at + k)) < first)
                        first = ((int64_t)(at + k));
                    break;
                }
            }
        }
        if (r.data) {
            if (!changed)
                changed = memcmp(to, r.data, n) != 0;
            memcpy(to, r.data, n);
        } else {
            for (size_t k = 0; k < n && !changed; ++k)
                changed = to[k] != r.value;
            memset(to, r.value, n);
        }
    }
    if (marks) {
        // Marked only now, so that a record overwriting an earlier one of
        // the same patch is no clash.
        pos = 5;
        while (ips_next(patch, size, &pos, &r, &fault)) {
            const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
            if (at < laid)
                marks_set(marks, at, at + r.size < laid ? at + r.size : laid, true);
        }
        if (laid < image_size && laid < IPS_REACH)
            marks_set(marks, laid, image_size < IPS_REACH ? image_size : IPS_REACH, false);
        *clash = first;
    }
    return changed ? 1 : 0;
}

int ips_lay_window(const unsigned char* patch, size_t size, int64_t shift, const IpsFacts* facts,
                   size_t image_size, unsigned char* window, uint64_t lo, size_t n, IpsWindows* walk)
{
    // As ips_lay lays the whole: the bytes the patch adds start as zeros,
    // and records are cut to the result's length.
    const uint64_t laid = ips_laid_size(facts, image_size);
    const uint64_t hi = laid < lo + n ? laid : lo + n;
    if (hi <= lo)
        return 0;
    if (laid > image_size && image_size < hi) {
        const uint64_t from = image_size > lo ? image_size : lo;
        memset(window + (from - lo), 0, ((size_t)(hi - from)));
    }
    bool changed = false;
    // Records before walk->next end before this window; with their offsets
    // in ascending order, the walk ends at the first past it.
    size_t pos = walk && walk->next > 5 ? walk->next : 5;
    const bool ordered = walk && walk->order > 0;
    bool before = true;   // every record so far ends by hi
    uint64_t last = 0;
    int order = 1;
    IpsRecord r;
    int fault;
    size_t at_record = pos;
    for (; ips_next(patch, size, &pos, &r, &fault); at_record = pos) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at < last)
            order = 0;
        last = at;
        if (before && at + r.size > hi) {
            before = false;
            if (walk)
                walk->next = at_record;
        }
        if (ordered && at >= hi) {
            if (walk && before)
                walk->next = at_record;
            before = false;
            break;
        }
        const uint64_t from = at > lo ? at : lo, to = at + r.size < hi ? at + r.size : hi;
        if (from >= to)
            continue;
        unsigned char* w = window + (from - lo);
        const size_t m = ((size_t)(to - from));
        if (r.data) {
            const unsigned char* d = r.data + (from - at);
            if (!changed)
                changed = memcmp(w, d, m) != 0;
            memcpy(w, d, m);
        } else {
            for (size_t k = 0; k < m && !changed; ++k)
                changed = w[k] != r.value;
            memset(w, r.value, m);
        }
    }
    // Every record ended by hi: the next walk starts at the end marker.
    if (walk && before)
        walk->next = at_record;
    // The first walk that starts at the patch's first record and reads it
    // to its end tells whether its offsets ascend.
    if (walk && walk->order == 0 && !ordered)
        walk->order = order ? 1 : -1;
    return changed ? 1 : 0;
}

int ips_writes(const unsigned char* patch, size_t size, int64_t shift, uint64_t offset)
{
    return ips_covers(patch, size, shift, offset);
}

int ips_covers(const unsigned char* patch, size_t size, int64_t shift, uint64_t offset)
{
    return ips_covers_range(patch, size, shift, offset, offset + 1);
}

size_t ips_values_at(const unsigned char* patch, size_t size, int64_t shift,
                          const uint64_t* offsets, size_t count, unsigned char* values,
                          unsigned char* covered)
{
    size_t pos = 5, found = 0;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        // The first offset at or past the record's start, by halves.
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (offsets[mid] < at)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (size_t k = lo; k < count && offsets[k] - at < r.size; ++k) {
            values[k] = r.data ? r.data[offsets[k] - at] : r.value;
            found += covered[k] == 0;
            covered[k] = 1;
        }
    }
    return found;
}

int ips_covers_range(const unsigned char* patch, size_t size, int64_t shift, uint64_t lo,
                     uint64_t hi)
{
    size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at < hi && at + r.size > lo)
            return 1;
    }
    return 0;
}

// Walks the records of the patch inside an image of image_size bytes: at
// each, copies from the image to saved (save) or back. Returns the bytes.
static uint64_t ips_copy_under(const unsigned char* patch, size_t size, int64_t shift,
                                    unsigned char* image, size_t image_size, unsigned char* saved,
                                    bool save)
{
    uint64_t total = 0;
    size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const uint64_t at = ((uint64_t)(((int64_t)r.offset) + shift));
        if (at >= image_size)
            continue;
        const size_t n = ((size_t)(image_size - at < r.size ? image_size - at : r.size));
        if (saved && save)
            memcpy(saved + total, image + at, n);
        else if (saved)
            memcpy(image + at, saved + total, n);
        total += n;
    }
    return total;
}

uint64_t ips_save(const unsigned char* patch, size_t size, int64_t shift, const unsigned char* image,
                       size_t image_size, unsigned char* saved)
{
    // Saving only reads the image.
    return ips_copy_under(patch, size, shift, ((unsigned char*)(image)), image_size, saved, true);
}

void ips_restore(const unsigned char* patch, size_t size, int64_t shift, unsigned char* image,
                 size_t image_size, const unsigned char* saved)
{
    ips_copy_under(patch, size, shift, image, image_size, ((unsigned char*)(saved)), false);
}
