// SPDX-License-Identifier: Zlib

// ips_diff.c -- the smallest IPS patch between two images (ips_diff).
//
// A patch that writes each byte at most once is a set of disjoint records
// over [0, m), m the modified image's length; every byte that must be
// written (it differs, or lies past the original's end) lies in one. A data
// record of n bytes costs 5 + n, a run of equal bytes 8, whatever its count.
// F(j), the least cost of the bytes before j with no record crossing j, is a
// shortest path over the boundaries 0 .. m:
//   - past a byte that need not be written, F(j + 1) <= F(j);
//   - a data record [i, j): F(j) <= F(i) + 5 + (j - i), for j - i <= 65,535;
//   - a run [i, j) of one value: F(j) <= F(i) + 8, for j - i <= 65,535;
// and no record may start at 0x454F46. Cutting a solution for j at i < j
// solves i, so F never decreases: across a stretch of bytes that need not
// be written it stays the same, and the best start of a run ending at j is
// the first allowed byte of the window (j - 65,535, or where the value
// begins). The best start of a data record is the least F(i) - i in its
// window, which a queue of increasing keys keeps. Inside a stretch of equal
// bytes no data record need start but at its last byte or the one after, so
// that stretches are passed in one step. Every step is constant time apart
// from the queue's amortised pops, so the whole is linear.
//
// Over a stretch of bytes that must be written, with no more than eight
// equal in a row, no run pays, and once F has risen by one at such a byte
// that begins a value, it rises by one at each next while the start that
// makes the least key stays in the window: those bytes too are passed in one
// step. Where a run has become the cheapest way to a byte, F stays over the
// next bytes of its value that must be written: passed in one step as well.
//
// The path is found back from m, so only F is kept, and that in little
// room: for each byte that must be written, the increase F(j + 1) - F(j) in
// unary (as many 1 bits, then a 0); a byte that need not be written has no
// code, since F stays. Going back from j, the first boundary i whose F(i)
// plus the record's cost makes F(j) is taken; every byte is passed once,
// and plain bytes whose code is a rise of one in steps of many, since they
// leave F(i) + 5 + (j - i) as it is. The records come out last first, and
// are written from the patch's end, whose length is known: 5 + F(m) + 3
// (+ 3).

#include <cartkit/ips.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ipsformat.h"

// The window of record starts for an end: a record is at most this long.
#define DIFF_WINDOW ((int64_t)IPS_MAX_RECORD)

// A queue of entries within one window; the capacity is a power of two above
// the window, so that positions wrap by a mask.
#define DIFF_QUEUE ((size_t)((size_t)1 << 17))
// A window fits the queue.
typedef char diff_queue_holds_a_window[DIFF_QUEUE > DIFF_WINDOW + 2 ? 1 : -1];

// Positions are below 2^24 and F below 8 a byte, so 32 bits hold both.
typedef struct DiffEntry {
    int32_t pos;
    int32_t key;    // F(pos) - pos for a data start; F(pos) for a step of F
} DiffEntry;

typedef struct DiffQueue {
    DiffEntry* e;
    size_t head, tail;  // entries e[head .. tail), masked
} DiffQueue;

#define DIFF_MASK ((size_t)(DIFF_QUEUE - 1))

// Adds a data start, dropping those it beats: a later start with no larger key.
static inline void diff_push_start(DiffQueue* q, int64_t pos, int64_t f)
{
    const int32_t key = (int32_t)(f - pos);
    while (q->tail != q->head && q->e[(q->tail - 1) & DIFF_MASK].key >= key)
        --q->tail;
    q->e[q->tail++ & DIFF_MASK] = (DiffEntry){(int32_t)pos, key};
}

typedef struct DiffBits {
    unsigned char* bits;   // zero where not set
    size_t room;      // bytes
    uint64_t n;       // bits written
    bool failed;           // memory ran out
} DiffBits;

// Grows the bits to need bytes at least.
static bool diff_grow(DiffBits* b, uint64_t need)
{
    size_t room = b->room + b->room / 2;
    if (room < need)
        room = (size_t)need;
    // The first room comes zeroed from the system, a page at a time as it
    // is used, rather than cleared whole.
    unsigned char* grown = ((unsigned char*)(b->bits ? realloc(b->bits, room) : calloc(room, 1)));
    if (!grown) {
        b->failed = true;
        return false;
    }
    if (b->bits)
        memset(grown + b->room, 0, room - b->room);
    b->bits = grown;
    b->room = room;
    return true;
}

// Makes room for more bits past the n written.
static inline bool diff_room(DiffBits* b, uint64_t more)
{
    const uint64_t need = (b->n + more) / 8 + 1;
    return need <= b->room || diff_grow(b, need);
}

static uint64_t diff_load(const unsigned char* p)
{
    uint64_t x;
    memcpy(&x, p, 8);
    return x;
}

// The first byte at or after k (below end) that must be written, or end.
static size_t diff_next_must(const unsigned char* o, size_t n, const unsigned char* mod, size_t k,
                           size_t end)
{
    const size_t same = n < end ? n : end;
    // Four words at a time over long equal stretches, then one.
    while (k + 32 <= same && (diff_load(o + k) ^ diff_load(mod + k)) == 0 &&
           ((diff_load(o + k + 8) ^ diff_load(mod + k + 8)) | (diff_load(o + k + 16) ^ diff_load(mod + k + 16)) |
            (diff_load(o + k + 24) ^ diff_load(mod + k + 24))) == 0)
        k += 32;
    while (k + 8 <= same) {
        uint64_t a, b;
        memcpy(&a, o + k, 8);
        memcpy(&b, mod + k, 8);
        if (a != b)
            break;
        k += 8;
    }
    while (k < same && o[k] == mod[k])
        ++k;
    return k < same ? k : same < end ? same : end;
}

// The end of the stretch before k of bytes that need not be written: the
// first byte at or after which none must be, down to 0.
static size_t diff_prev_must(const unsigned char* o, size_t n, const unsigned char* mod, size_t k)
{
    if (k > n)
        return k;
    while (k >= 32 && (diff_load(o + k - 8) ^ diff_load(mod + k - 8)) == 0 &&
           ((diff_load(o + k - 16) ^ diff_load(mod + k - 16)) | (diff_load(o + k - 24) ^ diff_load(mod + k - 24)) |
            (diff_load(o + k - 32) ^ diff_load(mod + k - 32))) == 0)
        k -= 32;
    while (k >= 8) {
        uint64_t a, b;
        memcpy(&a, o + k - 8, 8);
        memcpy(&b, mod + k - 8, 8);
        if (a != b)
            break;
        k -= 8;
    }
    while (k > 0 && o[k - 1] == mod[k - 1])
        --k;
    return k;
}

// Where the bytes equal to mod[k] that end at k begin, looking no further
// back than lo.
static size_t diff_value_start(const unsigned char* mod, size_t lo, size_t k)
{
    const uint64_t all = 0x0101010101010101u * mod[k];
    while (k >= lo + 8) {
        uint64_t a;
        memcpy(&a, mod + k - 8, 8);
        if (a != all)
            break;
        k -= 8;
    }
    while (k > lo && mod[k - 1] == mod[k])
        --k;
    return k;
}

static bool diff_must(const unsigned char* o, size_t n, const unsigned char* mod, size_t k)
{
    return k >= n || o[k] != mod[k];
}

// 1 when no byte of the eight in x is zero.
static bool diff_no_zero_byte(uint64_t x)
{
    return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0;
}

// The first byte at or after k (k > 0, below end) that a data record
// holding the bytes before it cannot go on over for one more each: one that
// need not be written, or the ninth of equal bytes (a run of eight or fewer
// costs no less than the data). *value_start is where the value of byte
// k - 1 begins, and becomes that of the byte before the one returned. Plain
// bytes (each must be written and differs from the one before) are taken
// eight at a time.
static size_t diff_data_end(const unsigned char* o, size_t n, const unsigned char* mod, size_t k, size_t end,
                            size_t* value_start)
{
    size_t start = *value_start;
    for (;;) {
        // Plain bytes first, as many as there are.
        const size_t from = k;
        while (k + 8 <= end) {
            const uint64_t b = diff_load(mod + k);
            if (!diff_no_zero_byte(b ^ diff_load(mod + k - 1)) ||
                (k + 8 <= n ? !diff_no_zero_byte(b ^ diff_load(o + k)) : k < n))
                break;
            k += 8;
        }
        while (k < end && mod[k] != mod[k - 1] && diff_must(o, n, mod, k))
            ++k;
        if (k > from)
            start = k - 1;
        // Then a byte equal to the one before, while the row is short enough.
        if (k >= end || !diff_must(o, n, mod, k) || k + 1 - start > 8)
            break;
        ++k;
    }
    *value_start = start;
    return k;
}

// The first byte at or after k (below end) that is not one of a stretch of
// bytes equal to value that must be written, or end.
static size_t diff_value_must_end(const unsigned char* o, size_t n, const unsigned char* mod, size_t k,
                                  size_t end, unsigned char value)
{
    const uint64_t all = 0x0101010101010101u * value;
    while (k + 8 <= end && diff_load(mod + k) == all && (k + 8 <= n ? diff_no_zero_byte(all ^ diff_load(o + k)) : k >= n))
        k += 8;
    while (k < end && mod[k] == value && diff_must(o, n, mod, k))
        ++k;
    return k;
}

// How many bytes before k (no more than most) are bytes equal to value that
// must be written, counting back from k - 1.
static size_t diff_value_must_back(const unsigned char* o, size_t n, const unsigned char* mod, size_t k,
                                   size_t most, unsigned char value)
{
    const uint64_t all = 0x0101010101010101u * value;
    size_t count = 0;
    while (count + 8 <= most && k >= 8 && diff_load(mod + k - 8) == all &&
           (k <= n ? diff_no_zero_byte(all ^ diff_load(o + k - 8)) : k - 8 >= n)) {
        k -= 8;
        count += 8;
    }
    while (count < most && k > 0 && mod[k - 1] == value && diff_must(o, n, mod, k - 1)) {
        --k;
        ++count;
    }
    return count;
}

// How many bytes before k (no more than most, and none below lo) must be
// written, counting back from k - 1.
static size_t diff_must_back(const unsigned char* o, size_t n, const unsigned char* mod, size_t k,
                           size_t most)
{
    size_t count = 0;
    while (count < most && k > n) {
        --k;
        ++count;
    }
    while (count + 8 <= most && k >= 8 && diff_no_zero_byte(diff_load(o + k - 8) ^ diff_load(mod + k - 8))) {
        k -= 8;
        count += 8;
    }
    while (count < most && k > 0 && o[k - 1] != mod[k - 1]) {
        --k;
        ++count;
    }
    return count;
}

// The 64 bits of the codes before bit hi (hi >= 64), bit hi - 1 the highest.
static uint64_t diff_bits_before(const unsigned char* bits, uint64_t hi)
{
    const uint64_t lo = hi - 64;
    const unsigned shift = (unsigned)(lo & 7);
    uint64_t w = diff_load(bits + (lo >> 3)) >> shift;
    if (shift != 0)
        w |= ((uint64_t)bits[(lo >> 3) + 8]) << (64 - shift);
    return w;
}

// The leading zero bits of x, 64 for 0.
static unsigned diff_leading_zeros(uint64_t x)
{
#if defined(__GNUC__) || defined(__clang__)
    return x == 0 ? 64 : ((unsigned)(__builtin_clzll(x)));
#else
    unsigned z = 0;
    for (uint64_t top = (uint64_t)1 << 63; z < 64 && !(x & top); top >>= 1)
        ++z;
    return z;
#endif
}

// How many codes "10" (a rise of one) end at bit hi, going back: at most 31
// at a time, since the code before the last must be seen to end there.
static unsigned diff_rises_of_one(const unsigned char* bits, uint64_t hi)
{
    if (hi < 64)
        return 0;
    const unsigned z = diff_leading_zeros(diff_bits_before(bits, hi) ^ 0x5555555555555555u);
    // z / 2 pairs "10" from the top; the bit below the last must be a 0
    // that ends the code before it, which an odd z has seen.
    const unsigned pairs = z == 64 ? 31 : z / 2;
    return z == 64 || (z & 1) ? pairs : pairs == 0 ? 0 : pairs - 1;
}

// Appends count codes "10" to the bits.
static void diff_put_rises_of_one(DiffBits* b, uint64_t count)
{
    for (; count > 0 && (b->n & 6) != 0; --count, b->n += 2)
        b->bits[b->n >> 3] = ((unsigned char)(b->bits[b->n >> 3] | (1u << (b->n & 7))));
    // Four codes a byte, the ones on even bits or on odd ones.
    const unsigned char pattern = (b->n & 1) ? 0xAA : 0x55;
    const uint64_t whole = count / 4;
    unsigned char* p = b->bits + (b->n >> 3);
    for (uint64_t k = 0; k < whole; ++k)
        p[k] = (unsigned char)(p[k] | pattern);
    b->n += 8 * whole;
    for (count -= 4 * whole; count > 0; --count, b->n += 2)
        b->bits[b->n >> 3] = ((unsigned char)(b->bits[b->n >> 3] | (1u << (b->n & 7))));
}

static unsigned char* diff_put_head(unsigned char* w, uint32_t offset, unsigned size)
{
    w[0] = (unsigned char)(offset >> 16);
    w[1] = (unsigned char)(offset >> 8);
    w[2] = (unsigned char)offset;
    w[3] = (unsigned char)(size >> 8);
    w[4] = (unsigned char)size;
    return w + 5;
}

int ips_diff(const unsigned char* original, size_t original_size, const unsigned char* modified,
             size_t modified_size, unsigned char** patch, size_t* patch_size)
{
    *patch = NULL;
    *patch_size = 0;
    const size_t n = original_size, m = modified_size;
    if (m > IPS_MAX_IMAGE || (m == IPS_MAX_IMAGE && n > m))
        return 0;
    const unsigned char* o = original;
    const unsigned char* mod = modified;
    const int64_t eof_at = IPS_EOF_OFFSET;

    DiffEntry* space = ((DiffEntry*)(malloc(2 * DIFF_QUEUE * sizeof(DiffEntry))));
    DiffBits b = {NULL, 0, 0, false};
    if (!space || !diff_room(&b, m / 2 + 64)) {
        free(space);
        free(b.bits);
        return -1;
    }
    DiffQueue starts = {space, 0, 0};               // data starts, keys increasing
    DiffQueue steps = {space + DIFF_QUEUE, 0, 0};   // where F rises, and to what
    const size_t mask = DIFF_MASK;
    steps.e[steps.tail++ & mask] = (DiffEntry){0, 0};

    // The forward pass: f is F(pos).
    int64_t f = 0;
    size_t pos = 0;
    size_t run_start = 0;   // where the value of byte pos - 1 begins
    while (pos < m) {
        if (!diff_must(o, n, mod, pos)) {
            const size_t end = diff_next_must(o, n, mod, pos, m);
            // The value run holding byte end - 1.
            const size_t k = diff_value_start(mod, pos, end - 1);
            if (k > pos || pos == 0 || mod[pos - 1] != mod[end - 1])
                run_start = k;
            if ((int64_t)end == eof_at && end - 1 >= pos)
                diff_push_start(&starts, (int64_t)(end - 1), f);
            pos = end;
            continue;
        }
        const int64_t i = (int64_t)pos;
        if (i != eof_at)
            diff_push_start(&starts, i, f);
        const int64_t j = i + 1;
        while (starts.head != starts.tail && starts.e[starts.head & mask].pos < j - DIFF_WINDOW)
            ++starts.head;
        int64_t best = INT64_MAX;
        if (starts.head != starts.tail)
            best = j + 5 + starts.e[starts.head & mask].key;
        if (pos == 0 || mod[pos] != mod[pos - 1])
            run_start = pos;
        int64_t lo = (int64_t)run_start;
        if (lo < j - DIFF_WINDOW)
            lo = j - DIFF_WINDOW;
        if (lo == eof_at)
            ++lo;
        int64_t run = INT64_MAX;
        if (lo < j) {
            while (steps.tail - steps.head >= 2 && steps.e[(steps.head + 1) & mask].pos <= lo)
                ++steps.head;
            run = steps.e[steps.head & mask].key + 8;
            if (run < best)
                best = run;
        }
        const int64_t rise = best - f;
        if (best == INT64_MAX || !diff_room(&b, (uint64_t)rise + 64)) {
            b.failed = true;
            break;
        }
        if (rise <= 8) {
            // The ones fall in two bytes at most.
            const unsigned ones = ((1u << rise) - 1) << (b.n & 7);
            b.bits[b.n >> 3] = (unsigned char)(b.bits[b.n >> 3] | ones);
            b.bits[(b.n >> 3) + 1] = (unsigned char)(b.bits[(b.n >> 3) + 1] | (ones >> 8));
            b.n += (uint64_t)rise;
        } else {
            for (int64_t k = 0; k < rise; ++k, ++b.n)
                b.bits[b.n >> 3] = ((unsigned char)(b.bits[b.n >> 3] | (1u << (b.n & 7))));
        }
        ++b.n;
        if (rise > 0) {
            f = best;
            steps.e[steps.tail++ & mask] = (DiffEntry){(int32_t)j, (int32_t)f};
        }
        pos = (size_t)j;
        if (best == run && (size_t)lo == run_start + (run_start == (size_t)eof_at) && pos < m &&
            mod[pos] == mod[i] && diff_must(o, n, mod, pos)) {
            // A run that has become the cheapest way to the bytes of its
            // value: over the next of them that must be written, F stays,
            // since a data record would cost more than the run, which costs
            // the same while its start stays in the window. Those bytes are
            // passed in one step; of the data starts among them only the
            // last counts, its key below theirs.
            size_t limit = run_start + (size_t)DIFF_WINDOW;
            if (limit > m)
                limit = m;
            if (eof_at >= j && (size_t)eof_at < limit)
                limit = (size_t)eof_at;
            const size_t end = pos < limit ? diff_value_must_end(o, n, mod, pos, limit, mod[i]) : pos;
            if (end > pos) {
                if (!diff_room(&b, end - pos + 64)) {
                    b.failed = true;
                    break;
                }
                b.n += end - pos;
                diff_push_start(&starts, (int64_t)(end - 1), f);
                pos = end;
            }
            continue;
        }
        if (rise != 1 || run_start != (size_t)i || i == eof_at || pos >= m)
            continue;
        // A data record that goes on over bytes that must be written, with
        // no more than eight equal bytes in a row: no run pays there (F(x)
        // rises by one a byte, so a run of the value that begins at x costs
        // F(x) + 8, no less than the data), and while the start that makes
        // the best key stays in the window, F rises by one a byte and the
        // last start moves along with the same key. Those bytes are passed in
        // one step.
        size_t limit = (size_t)(starts.e[starts.head & mask].pos + DIFF_WINDOW);
        if (limit > m)
            limit = m;
        if (eof_at >= j && (size_t)eof_at < limit)
            limit = (size_t)eof_at;
        size_t value_start = run_start;
        const size_t end = diff_data_end(o, n, mod, pos, limit, &value_start);
        if (end == pos)
            continue;
        const uint64_t count = end - pos;
        if (!diff_room(&b, 2 * count + 64)) {
            b.failed = true;
            break;
        }
        diff_put_rises_of_one(&b, count);
        starts.e[(starts.tail - 1) & mask].pos = (int32_t)(end - 1);
        // F rose at every byte, but a run can start no earlier than where
        // the value of the last of them begins, at most eight bytes back, so
        // only the steps from there to end are ever looked up again.
        const size_t from = value_start > pos ? value_start : pos + 1;
        for (size_t x = from; x <= end; ++x)
            steps.e[steps.tail++ & mask] = (DiffEntry){(int32_t)x, (int32_t)(f + (int64_t)(x - pos))};
        if (value_start > pos)
            steps.head = steps.tail - (end - value_start + 1);
        f += (int64_t)count;
        run_start = value_start;
        pos = end;
    }
    free(space);
    if (b.failed) {
        free(b.bits);
        return -1;
    }

    const bool truncates = m < n;
    const size_t total = 5 + (size_t)f + 3 + (truncates ? 3 : 0);
    unsigned char* out = ((unsigned char*)(malloc(total)));
    if (!out) {
        free(b.bits);
        return -1;
    }
    memcpy(out, IPS_MAGIC, 5);
    unsigned char* w = out + total;
    if (truncates) {
        w -= 3;
        w[0] = (unsigned char)(m >> 16);
        w[1] = (unsigned char)(m >> 8);
        w[2] = (unsigned char)m;
    }
    w -= 3;
    memcpy(w, IPS_EOF, 3);

    // Back from m: fj is F(j), and bit is where the codes of the bytes
    // before j end.
    int64_t j = (int64_t)m, fj = f;
    uint64_t bit = b.n;
    bool sound = true;
    while (j > 0 && sound) {
        if (!diff_must(o, n, mod, (size_t)(j - 1))) {
            // Bytes that need not be written: F stays, and they have no code.
            j = ((int64_t)(diff_prev_must(o, n, mod, (size_t)(j - 1))));
            continue;
        }
        const unsigned char value = mod[j - 1];
        bool same = true;
        int64_t i = j, fi = fj;
        for (;;) {
            if (i == 0 || j - i >= DIFF_WINDOW) {
                sound = false;
                break;
            }
            if (diff_must(o, n, mod, (size_t)(i - 1))) {
                --bit;
                while (bit > 0 && ((b.bits[(bit - 1) >> 3] >> ((bit - 1) & 7)) & 1)) {
                    --bit;
                    --fi;
                }
            }
            --i;
            same = same && mod[i] == value;
            if (i != eof_at && !same && fi + 5 + (j - i) != fj) {
                // Bytes before that must be written and rose F by one leave
                // fi + 5 + (j - i) as it is: no record of the path starts
                // there, and they are passed in one step.
                for (;;) {
                    size_t most = ((size_t)(DIFF_WINDOW - (j - i)));
                    const unsigned ones = diff_rises_of_one(b.bits, bit);
                    if (ones < most)
                        most = ones;
                    const size_t t = diff_must_back(o, n, mod, (size_t)i, most);
                    if (t == 0)
                        break;
                    bit -= 2 * t;
                    fi -= (int64_t)t;
                    i -= (int64_t)t;
                    if (t < 31)
                        break;
                }
                continue;
            }
            if (i == eof_at)
                continue;
            const unsigned size = (unsigned)(j - i);
            if (same && fi + 8 == fj) {
                if (w - out < 5 + 8) {
                    sound = false;
                    break;
                }
                w -= 8;
                diff_put_head(w, (uint32_t)i, 0);
                w[5] = (unsigned char)(size >> 8);
                w[6] = (unsigned char)size;
                w[7] = value;
                break;
            }
            if (fi + 5 + (j - i) == fj) {
                if (w - out < ((ptrdiff_t)(5 + 5 + size))) {
                    sound = false;
                    break;
                }
                w -= 5 + size;
                memcpy(diff_put_head(w, (uint32_t)i, size), mod + i, size);
                break;
            }
            if (same && fi == fj && bit >= 64) {
                // Bytes of the value before that must be written and left F
                // as it was (their codes are rises of nought, each with the
                // 0 of the code before under it) leave fi as it is too: no
                // record of the path starts there, and they are passed in
                // one step.
                size_t most = (size_t)(DIFF_WINDOW - (j - i));
                const unsigned zeros = diff_leading_zeros(diff_bits_before(b.bits, bit));
                const size_t codes = zeros == 0 ? 0 : zeros - 1;
                if (codes < most)
                    most = codes;
                const size_t t = diff_value_must_back(o, n, mod, (size_t)i, most, value);
                bit -= t;
                i -= (int64_t)t;
            }
        }
        j = i;
        fj = fi;
    }
    free(b.bits);
    if (!sound || w != out + 5 || fj != 0) {
        // The path does not add up: a fault of this code, never of the images.
        free(out);
        return -1;
    }
    *patch = out;
    *patch_size = total;
    return 1;
}
