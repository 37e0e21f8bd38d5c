// SPDX-License-Identifier: Zlib
// bps_diff.c -- the BPS creator: a match finder over the source and the
// target written so far, and a choice of actions by their cost in patch
// bytes over a window of the target.
//
// Each target position is reached at the least cost found by the actions
// that can end there: reading the source in place, reading bytes from the
// patch, or copying from the source or the target with the cursor moved by
// an offset whose length in bytes counts. The copies tried at a position are
// the ones hashes of its next 3 (and, on smaller images, 8) bytes name, and
// of where a run it starts ends; the continuation of the last copy of each
// kind; and the byte before (a run). Of those the tables name, the longest
// for each length of offset is offered. A long match is taken whole once a
// few more positions show none that serves better, ending the window; where
// the source in place or the last copy going on agrees for a while, no table
// is searched: those stretches hold most of a patched image.
//
// The target is made in parts of 1 MiB, each alone (so that threads may
// share them), after the tables of the source and of the target every few
// positions are filled; each part keeps its own table of the target as it
// goes.
//
// Memory: the two images, the patch, hash tables of at most 48 MiB (a few
// bytes per byte of small images), and for each part being made, a table of
// 2 MiB and a window of a few thousand positions.

#include <cartkit/bps.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cartkit/crc32.h>
#include "patchface.h"

enum { SOURCE_READ = 0, TARGET_READ = 1, SOURCE_COPY = 2, TARGET_COPY = 3 };

// Positions a window holds before its best path is written out.
#define WINDOW ((size_t)4096)
// A match this long is long: taken whole. Matches are compared up to it.
#define MATCH_LONG ((size_t)256)
// Every length up to this one is offered as an end of a match; past it only
// the whole match (an action's head is a byte longer there anyway).
#define MATCH_STEPS ((size_t)32)
// Positions searched past the first long match for one that serves better,
// and how many long matches a window remembers, so as not to measure one
// again from a later position.
#define LONG_AHEAD ((size_t)16)
#define LONG_KEPT ((unsigned)16)
// Offsets of one byte, two, three, four, and more.
#define OFFSET_CLASSES ((unsigned)5)
// Where the source in place, or the last copy going on, agrees this far,
// the match is long; and this far, no table is searched.
#define SAME_LONG ((size_t)96)
#define SAME_SKIP ((size_t)32)
// Bytes the first tables' hash covers, and the shortest copy they give.
#define HASH_BYTES ((size_t)3)
#define MATCH_MIN ((size_t)3)
// Bytes the second tables' hash covers, which finds long matches among
// bytes of few values, where the short hash names too many positions.
#define LONG_BYTES ((size_t)8)
// How far back from where it is found a copy the tables name may begin.
#define BACK_MOST ((size_t)24)
// A source read in place at least this long is taken at once: no copy found
// a few positions on serves better.
#define SR_TAKEN ((size_t)256)
// A run at least this long is also copied from the source's longest run of
// its value.
#define RUN_SOURCE ((size_t)8)
// In a run at least this long, the run's bytes are not looked up.
#define RUN_LONG ((size_t)64)
// A run at least this long is also looked up by where it ends.
#define RUN_HASHED ((size_t)3)
// How far ahead the tables' buckets are fetched into the cache.
#define PREFETCH ((size_t)16)
// The tables hold positions below this one, in 32 bits.
#define TABLE_LIMIT ((size_t)0xFFFFFFFEu)
#define COST_NONE ((uint64_t)(UINT64_MAX / 4))

// The bytes of a number in the variable-length encoding.
static inline unsigned number_bytes(uint64_t n)
{
    return ((unsigned)(patch_put_number(NULL, n)));
}

static inline unsigned head_bytes(size_t length, unsigned kind)
{
    return number_bytes(((uint64_t)(length - 1) << 2) | kind);
}

// A copy's offset from cursor to at, as the patch writes it: the distance
// doubled, with the low bit set for backwards.
static inline uint64_t offset_code(size_t cursor, size_t at)
{
    return at >= cursor ? (uint64_t)(at - cursor) << 1
                        : ((uint64_t)(cursor - at) << 1) | 1;
}

// The length of the common start of a and b, up to limit.
static inline size_t common(const unsigned char* a, const unsigned char* b, size_t limit)
{
    size_t k = 0;
    while (k + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + k, 8);
        memcpy(&y, b + k, 8);
        if (x != y)
            break;
        k += 8;
    }
    while (k < limit && a[k] == b[k])
        ++k;
    return k;
}

// The hash of the HASH_BYTES bytes at p, the bytes taken one by one so that
// the patch does not depend on the machine's byte order.
static inline uint64_t hash_at(const unsigned char* p)
{
    uint64_t v = 0;
    for (size_t k = 0; k < HASH_BYTES; ++k)
        v |= (uint64_t)p[k] << (8 * k);
    return v * 0x9E3779B97F4A7C15ull;
}

// The same over LONG_BYTES bytes.
static inline uint64_t hash_long_at(const unsigned char* p)
{
    uint64_t v = 0;
    for (size_t k = 0; k < LONG_BYTES; ++k)
        v |= (uint64_t)p[k] << (8 * k);
    v ^= v >> 29;
    return v * 0xBF58476D1CE4E5B9ull;
}

// Positions by the hash of their bytes: ways entries a bucket, newest first,
// each the position plus one (0 is empty) under 32 more bits of the hash,
// which spare a look at the bytes of most positions that do not match.
typedef struct Table {
    uint64_t* slot;
    unsigned bits;
    unsigned ways;
} Table;

static bool table_make_uncleared(Table* t, size_t positions, size_t most, unsigned ways)
{
    size_t buckets = 16;
    unsigned bits = 4;
    while (buckets * ways < positions && buckets * ways < most) {
        buckets <<= 1;
        ++bits;
    }
    t->bits = bits;
    t->ways = ways;
    t->slot = ((uint64_t*)(malloc(buckets * ways * sizeof(uint64_t))));
    return t->slot != NULL;
}

// Clears share k of shares (a power of two) of the table's buckets: the
// ones whose hashes' top bits are k. Cleared by writing rather than by
// calloc: a page of a table read before it is written would be mapped
// twice, the second time with every thread of the program stopped to forget
// the first.
static void table_clear(Table* t, unsigned k, unsigned shares)
{
    const size_t slots = ((size_t)1 << t->bits) * t->ways / shares;
    memset(t->slot + k * slots, 0, slots * sizeof(uint64_t));
}

static bool table_make(Table* t, size_t positions, size_t most, unsigned ways)
{
    if (!table_make_uncleared(t, positions, most, ways))
        return false;
    table_clear(t, 0, 1);
    return true;
}

static inline uint64_t* table_bucket(const Table* t, uint64_t h)
{
    return t->slot + ((size_t)(h >> (64 - t->bits))) * t->ways;
}

static inline uint32_t table_tag(uint64_t h)
{
    return (uint32_t)(h >> 16);
}

// Puts pos in its bucket keeping the first `keep` ways' positions, the
// first ones put there: newest first after them.
static inline void table_put_keeping(Table* t, uint64_t h, size_t pos, unsigned keep)
{
    uint64_t* b = table_bucket(t, h);
    unsigned w = 0;
    while (w < keep && (uint32_t)b[w] != 0)
        ++w;
    if (w == keep)
        for (w = t->ways - 1; w > keep; --w)
            b[w] = b[w - 1];
    b[w] = ((uint64_t)(table_tag(h))) << 32 | (uint32_t)(pos + 1);
}

static inline void table_put(Table* t, uint64_t h, size_t pos)
{
    uint64_t* b = table_bucket(t, h);
    for (unsigned w = t->ways - 1; w > 0; --w)
        b[w] = b[w - 1];
    b[0] = ((uint64_t)(table_tag(h))) << 32 | (uint32_t)(pos + 1);
}

// The position in slot e when it is one and its tag is tag's, else -1.
static inline size_t table_entry(uint64_t e, uint32_t tag)
{
    if ((uint32_t)e == 0 || (uint32_t)(e >> 32) != tag)
        return SIZE_MAX;
    return (uint32_t)e - 1;
}

static inline void table_prefetch(const Table* t, uint64_t h)
{
#if defined(__GNUC__)
    __builtin_prefetch(table_bucket(t, h));
#else
    (void)t;
    (void)h;
#endif
}

// The patch being written, in a buffer that grows.
typedef struct Out {
    unsigned char* p;
    size_t n, cap;
    bool failed;
} Out;

static bool out_room(Out* o, size_t more)
{
    if (o->failed)
        return false;
    if (o->cap - o->n >= more)
        return true;
    size_t cap = o->cap ? o->cap : 4096;
    while (cap - o->n < more) {
        if (cap > SIZE_MAX / 2) {
            o->failed = true;
            return false;
        }
        cap *= 2;
    }
    unsigned char* p = ((unsigned char*)(realloc(o->p, cap)));
    if (!p) {
        o->failed = true;
        return false;
    }
    o->p = p;
    o->cap = cap;
    return true;
}

static void out_number(Out* o, uint64_t n)
{
    if (out_room(o, 10))
        o->n += patch_put_number(o->p + o->n, n);
}

static void out_bytes(Out* o, const unsigned char* bytes, size_t size)
{
    if (size == 0 || !out_room(o, size))
        return;
    memcpy(o->p + o->n, bytes, size);
    o->n += size;
}

static void out_le32(Out* o, uint32_t v)
{
    if (out_room(o, 4))
        o->n += patch_put_le32(o->p + o->n, v);
}

// The cursors of both copies after a path, each with the target position
// where its last copy ended, from which a copy that goes on in step starts.
typedef struct Cursors {
    size_t source, source_end;
    size_t target, target_end;
} Cursors;

// Actions on their way into the patch: the last one is held back so that
// the next one extends it when it goes on where it stopped.
typedef struct Emitter {
    Out* out;
    const unsigned char* target;
    Cursors at;             // the cursors as the patch has moved them
    bool record;            // a part's record: copies say where they copy from, reads hold no bytes
    bool held;
    unsigned kind;
    size_t start, length, from;
} Emitter;

static void emit_flush(Emitter* e)
{
    if (!e->held)
        return;
    e->held = false;
    out_number(e->out, ((uint64_t)(e->length - 1) << 2) | e->kind);
    if (e->record) {
        if (e->kind == SOURCE_COPY || e->kind == TARGET_COPY)
            out_number(e->out, e->from);
    } else if (e->kind == TARGET_READ) {
        out_bytes(e->out, e->target + e->start, e->length);
    } else if (e->kind == SOURCE_COPY) {
        out_number(e->out, offset_code(e->at.source, e->from));
        e->at.source = e->from + e->length;
    } else if (e->kind == TARGET_COPY) {
        out_number(e->out, offset_code(e->at.target, e->from));
        e->at.target = e->from + e->length;
    }
}

static void emit(Emitter* e, unsigned kind, size_t start, size_t length, size_t from)
{
    if (e->held && e->kind == kind && e->start + e->length == start &&
        (kind == SOURCE_READ || kind == TARGET_READ || e->from + e->length == from)) {
        e->length += length;
        return;
    }
    emit_flush(e);
    e->held = true;
    e->kind = kind;
    e->start = start;
    e->length = length;
    e->from = from;
}

// A position of the window: the cheapest path to it found so far, how it
// arrived, and the cursors after it. lit_* is the cheapest path that ends
// inside a run of patch bytes begun at lit_start.
typedef struct Node {
    uint64_t cost;
    uint32_t prev;
    uint8_t kind;
    size_t from;
    Cursors cur;
    uint64_t lit_cost;
    uint32_t lit_start;
} Node;

// The longest run of a byte value in the source.
typedef struct SourceRun {
    size_t start, length;
} SourceRun;

typedef struct Diff {
    const unsigned char* s;
    size_t n;
    const unsigned char* t;
    size_t m;                // where the part ends
    Table source_table, target_table;             // by HASH_BYTES
    Table source_run_ends;                        // the same, where runs end
    Table source_long_table, target_long_table;   // by LONG_BYTES, when long_hash
    bool long_hash;
    // The target before the part (from before on), every few positions,
    // when the target is made in more than one part.
    Table target_far;
    bool far;
    size_t before;
    const SourceRun* runs;   // 256 of them
    Node* node;              // WINDOW + MATCH_LONG + 1 of them
    size_t ready;       // node[0 .. ready] hold a path or none
    uint32_t* path;     // room for as many
    Emitter em;
} Diff;

// A match found at the window's position r: its kind, where it copies from,
// where it starts (at or before r) and its length from there.
typedef struct Match {
    unsigned kind;
    size_t from, start, length;
    uint64_t cost;
    Cursors cur;              // the cursors where it starts
} Match;

// What b, ending short of a, costs to reach where a ends by a's own bytes:
// the action that goes on as a does, from the cursors b leaves.
static inline uint64_t catch_up_by(const Match* b, const Match* a)
{
    const size_t ea = a->start + a->length, eb = b->start + b->length;
    if (eb >= ea)
        return 0;
    uint64_t cost = head_bytes(ea - eb, a->kind);
    const size_t from = a->from + (eb - a->start);
    if (a->kind == SOURCE_COPY)
        cost += number_bytes(offset_code(b->kind == SOURCE_COPY ? b->from + b->length : b->cur.source, from));
    else if (a->kind == TARGET_COPY)
        cost += number_bytes(offset_code(b->kind == TARGET_COPY ? b->from + b->length : b->cur.target, from));
    return cost;
}

static inline bool match_better(const Match* a, const Match* b)
{
    return a->cost + catch_up_by(a, b) < b->cost + catch_up_by(b, a);
}

// Makes node[0 .. k] ready, the new ones with no path yet.
static inline void node_ready(Diff* d, size_t k)
{
    while (d->ready < k) {
        Node* x = &d->node[++d->ready];
        x->cost = COST_NONE;
        x->lit_cost = COST_NONE;
    }
}

// Offers the path through node[r0] (whose cursors are *c and cost, with
// the copy's offset, base) and then kind from `from` of length l.
static inline void relax_offer(Node* nd, size_t ws, size_t r0, unsigned kind, size_t from, const Cursors* c,
                               uint64_t base, size_t l)
{
    const uint64_t cost = base + head_bytes(l, kind);
    Node* x = &nd[r0 + l];
    if (cost < x->cost) {
        x->cost = cost;
        x->prev = (uint32_t)r0;
        x->kind = (uint8_t)kind;
        x->from = from;
        x->cur = *c;
        if (kind == SOURCE_COPY) {
            x->cur.source = from + l;
            x->cur.source_end = ws + r0 + l;
        } else if (kind == TARGET_COPY) {
            x->cur.target = from + l;
            x->cur.target_end = ws + r0 + l;
        }
    }
}

// Offers the path through node[r0] and then kind from `from`, of each length
// that ends past r, up to length.
static void relax(Diff* d, size_t ws, size_t r0, size_t r, unsigned kind, size_t from,
           size_t length)
{
    node_ready(d, r0 + length);
    Node* nd = d->node;
    const Cursors* c = &nd[r0].cur;
    uint64_t base = nd[r0].cost;
    if (kind == SOURCE_COPY)
        base += number_bytes(offset_code(c->source, from));
    else if (kind == TARGET_COPY)
        base += number_bytes(offset_code(c->target, from));
    size_t l = r - r0 + 1;
    for (; l <= length && l <= MATCH_STEPS; ++l)
        relax_offer(nd, ws, r0, kind, from, c, base, l);
    if (length >= l) {
        relax_offer(nd, ws, r0, kind, from, c, base, length);
        // Where the window ends, so that a long-running match need not be
        // cut short there by the path that reaches it.
        if (r0 + length > WINDOW && WINDOW > r0 + l)
            relax_offer(nd, ws, r0, kind, from, c, base, WINDOW - r0);
    }
}

// Writes out the path to node[r] of the window starting at ws.
static void write_path(Diff* d, size_t ws, size_t r)
{
    size_t k = 0;
    for (size_t x = r; x != 0; x = d->node[x].prev)
        d->path[k++] = (uint32_t)x;
    size_t at = 0;
    while (k > 0) {
        const size_t x = d->path[--k];
        const Node* nx = &d->node[x];
        emit(&d->em, nx->kind, ws + at, x - at, nx->from);
        at = x;
    }
}

// Of the copies the tables name, the longest for each length of offset,
// offered once all are seen: the others cost as much or more for less.
typedef struct Kept {
    size_t from, back, length;
} Kept;

// What one position of a window weighs: the window at ws, its position r
// (i in the target), the matches found there so far and those kept for it.
typedef struct Step {
    Diff* d;
    const unsigned char* s;
    const unsigned char* t;
    size_t n, m;
    size_t ws, r, i;
    Node* x;                  // node[r]
    size_t cap;               // the longest match compared here
    bool steady;              // the match offered goes on as the path does
    bool search;              // the tables are asked
    size_t run;               // the run of the target's byte from i on
    Match longest;
    size_t long_at;
    // The long matches seen in the window, by kind and diagonal.
    unsigned long_kind[LONG_KEPT];
    size_t long_diagonal[LONG_KEPT];
    unsigned nlong;
    Kept kept[2][OFFSET_CLASSES];
    size_t tried[3];          // the positions tried already, of the copy being searched
    unsigned ntried;
} Step;

static inline void step_consider(Step* st, unsigned kind, size_t from, size_t back, size_t length)
{
    Node* nd = st->d->node;
    const size_t r = st->r, ws = st->ws, cap = st->cap;
    const size_t r0 = r - back;
    if ((length - back >= cap && cap == MATCH_LONG) ||
        (st->steady && length >= SAME_LONG && (length < cap || cap == MATCH_LONG))) {
        // Long: its whole length, taken once the next few positions'
        // matches are seen too, the one that serves best. A later part of a
        // long match already seen ends where it ends, and is passed over.
        const size_t diagonal = ws + r0 - from;
        for (unsigned k = 0; k < st->nlong; ++k)
            if (st->long_kind[k] == kind && st->long_diagonal[k] == diagonal)
                return;
        if (st->nlong < LONG_KEPT) {
            st->long_kind[st->nlong] = kind;
            st->long_diagonal[st->nlong++] = diagonal;
        }
        const unsigned char* base = kind == TARGET_COPY ? st->t : st->s;
        const size_t to_end = st->m - (ws + r0);
        const size_t limit = kind == TARGET_COPY || st->n - from >= to_end ? to_end : st->n - from;
        length = common(base + from, st->t + ws + r0, limit);
        uint64_t cost = nd[r0].cost + head_bytes(length, kind);
        if (kind == SOURCE_COPY)
            cost += number_bytes(offset_code(nd[r0].cur.source, from));
        else if (kind == TARGET_COPY)
            cost += number_bytes(offset_code(nd[r0].cur.target, from));
        const Match found = {kind, from, ws + r0, length, cost, nd[r0].cur};
        if (st->longest.length == 0) {
            st->longest = found;
            st->long_at = r;
        } else if (match_better(&found, &st->longest)) {
            st->longest = found;
        }
        // Cut to what the window holds, for the paths that leave it early
        // for a match that reaches further.
        if (length > r + MATCH_LONG - r0)
            length = r + MATCH_LONG - r0;
    }
    relax(st->d, ws, r0, r, kind, from, length);
}

static inline void step_keep(Step* st, unsigned kind, size_t from, size_t back, size_t length)
{
    const size_t cursor = kind == SOURCE_COPY ? st->x->cur.source : st->x->cur.target;
    unsigned c = number_bytes(offset_code(cursor, from)) - 1;
    if (c >= OFFSET_CLASSES)
        c = OFFSET_CLASSES - 1;
    Kept* k = &st->kept[kind - SOURCE_COPY][c];
    if (length > k->length || (length == k->length && back > k->back)) {
        k->from = from;
        k->back = back;
        k->length = length;
    }
}

// Whether p is among the positions tried.
static inline bool step_tried(const Step* st, size_t p)
{
    bool seen = false;
    for (unsigned k = 0; k < st->ntried; ++k)
        seen = seen || st->tried[k] == p;
    return seen;
}

// A copy of kind from p, the source's or the target's written already: where
// the last copy would go on, or where its cursor stands.
static inline void step_copy_at(Step* st, unsigned kind, size_t p)
{
    const bool source = kind == SOURCE_COPY;
    if (source ? p >= st->n || p == st->i : p >= st->i)
        return;
    for (unsigned k = 0; k < st->ntried; ++k)
        if (st->tried[k] == p)
            return;
    st->tried[st->ntried++] = p;
    const size_t limit = source && st->n - p < st->cap ? st->n - p : st->cap;
    const size_t l = common((source ? st->s : st->t) + p, st->t + st->i, limit);
    if (l > 0)
        step_consider(st, kind, p, 0, l);
    if (st->steady && l >= SAME_SKIP && l > st->run)
        st->search = false;
}

// Source positions whose bytes hash as the ones shift bytes on.
static inline void step_source_hashed(Step* st, const Table* tb, uint64_t hh, size_t shift)
{
    const unsigned char* s = st->s;
    const unsigned char* t = st->t;
    const size_t i = st->i, n = st->n;
    const uint64_t* b = table_bucket(tb, hh);
    for (unsigned w = 0; w < tb->ways; ++w) {
        const size_t q = table_entry(b[w], table_tag(hh));
        if (q == SIZE_MAX || q < shift || q - shift == i)
            continue;
        const size_t p = q - shift;
        const size_t limit = n - p < st->cap ? n - p : st->cap;
        size_t l = common(s + p, t + i, limit);
        if (l < MATCH_MIN)
            continue;
        // The match may begin a little before: the table lost its first
        // positions to newer ones, or holds only every source_step-th.
        size_t back = 0;
        while (back < BACK_MOST && back < st->r && back < p && s[p - back - 1] == t[i - back - 1])
            ++back;
        if (back == 0 && step_tried(st, p))
            continue;
        if (p - back == i - back)
            continue;
        step_keep(st, SOURCE_COPY, p - back, back, l);
    }
}

static inline void step_target_hashed(Step* st, const Table* tb, uint64_t hh, size_t shift, size_t below)
{
    const unsigned char* t = st->t;
    const size_t i = st->i;
    const uint64_t* b = table_bucket(tb, hh);
    for (unsigned w = 0; w < tb->ways; ++w) {
        const size_t q = table_entry(b[w], table_tag(hh));
        if (q == SIZE_MAX || q < shift)
            continue;
        const size_t p = q - shift;
        if (p >= below || step_tried(st, p))
            continue;
        const size_t l = common(t + p, t + i, st->cap);
        if (l < MATCH_MIN)
            continue;
        size_t back = 0;
        while (back < BACK_MOST && back < st->r && back < p && t[p - back - 1] == t[i - back - 1])
            ++back;
        step_keep(st, TARGET_COPY, p - back, back, l);
    }
}

// Makes every action of the patch from the target's position start to d->m,
// the patch's cursors taken to stand at start.
static void diff_actions(Diff* d, size_t start)
{
    const unsigned char* s = d->s;
    const unsigned char* t = d->t;
    const size_t n = d->n, m = d->m;
    Node* nd = d->node;
    Cursors cur = {start, start, start, start};
    size_t ws = start;
    size_t same_end = 0;   // the source and target agree from where it was found to here
    Step st;
    st.d = d;
    st.s = s;
    st.t = t;
    st.n = n;
    st.m = m;
    while (ws < m && !d->em.out->failed) {
        d->ready = 0;
        nd[0].lit_cost = COST_NONE;
        nd[0].cost = 0;
        nd[0].prev = 0;
        nd[0].cur = cur;
        size_t r = 0;
        st.ws = ws;
        st.longest = (Match){0, 0, 0, 0, 0, cur};
        st.long_at = 0;
        st.nlong = 0;
        size_t run_all = 0;   // the run of t[i]'s value from i on, to the part's end
        for (;; ++r) {
            const size_t i = ws + r;
            Node* x = &nd[r];
            if (r > 0 && x->lit_cost < x->cost) {
                x->cost = x->lit_cost;
                x->prev = x->lit_start;
                x->kind = TARGET_READ;
                x->from = 0;
                x->cur = nd[x->lit_start].cur;
            }
            if (i == m || r == WINDOW)
                break;

            // Another byte from the patch: begun here, or the run going on.
            {
                node_ready(d, r + 1);
                Node* y = &nd[r + 1];
                uint64_t c = x->cost + 2;
                uint32_t start = (uint32_t)r;
                if (x->lit_cost < COST_NONE) {
                    const size_t len = r - x->lit_start;
                    const uint64_t on =
                        x->lit_cost + 1 + head_bytes(len + 1, TARGET_READ) - head_bytes(len, TARGET_READ);
                    if (on <= c) {
                        c = on;
                        start = x->lit_start;
                    }
                }
                if (c < y->lit_cost) {
                    y->lit_cost = c;
                    y->lit_start = start;
                }
            }

            const size_t rest = m - i;
            const size_t cap = rest < MATCH_LONG ? rest : MATCH_LONG;
            const uint64_t h = rest >= HASH_BYTES ? hash_at(t + i) : 0;
            const uint64_t hl = d->long_hash && rest >= LONG_BYTES ? hash_long_at(t + i) | 1 : 0;
            // In a run, the hash of where it ends names positions with the
            // same bytes after it, which the hash of the run alone (the same
            // at every position of every such run) loses among the others.
            // However long the run: a block that begins with one is found
            // by where it ends.
            if (run_all > 1 && t[i] == t[i - 1])
                --run_all;
            else
                run_all = 1 + common(t + i, t + i + 1, rest - 1);
            const size_t run = run_all < cap ? run_all : cap;   // up to cap
            const uint64_t run_h = run_all >= RUN_HASHED && run_all < rest && rest - (run_all - 1) >= HASH_BYTES
                                       ? hash_at(t + i + run_all - 1)
                                       : 0;
            const uint64_t run_h2 = run_h != 0 ? hash_at(t + i + run_all - 2) : 0;
            // In a long run, the bytes alone name any run of the value: the
            // run's end, the byte before and the source's longest run serve.
            const bool long_run = run_all >= RUN_LONG;
            if (rest >= HASH_BYTES + PREFETCH) {
                const uint64_t ahead = hash_at(t + i + PREFETCH);
                table_prefetch(&d->source_table, ahead);
                table_prefetch(&d->target_table, ahead);
                if (d->long_hash && rest >= LONG_BYTES + PREFETCH) {
                    const uint64_t ahead_long = hash_long_at(t + i + PREFETCH);
                    table_prefetch(&d->source_long_table, ahead_long);
                    table_prefetch(&d->target_long_table, ahead_long);
                }
            }
            st.r = r;
            st.i = i;
            st.x = x;
            st.cap = cap;
            st.steady = false;
            for (unsigned k = 0; k < OFFSET_CLASSES; ++k)
                st.kept[0][k].length = st.kept[1][k].length = 0;

            // The source in place, where it agrees from i to same_end.
            st.steady = true;
            if (i < n) {
                if (i >= same_end)
                    same_end = i + common(s + i, t + i, (n < m ? n : m) - i);
                const size_t l = same_end - i < MATCH_LONG ? same_end - i : MATCH_LONG;
                if (l > 0)
                    step_consider(&st, SOURCE_READ, i, 0, l);
                st.steady = false;
            }
            // Where the source agrees SAME_SKIP bytes on, a copy found here
            // is worth more only past them, where it is found again.
            // Not where they agree over a run alone, which a block moved
            // or copied may begin with.
            st.run = run_all;
            st.search = !(i < n && same_end - i >= SAME_SKIP && same_end - i > run_all);
            // The source: where the last copy would go on, where its cursor
            // stands, and what the hash names.
            {
                st.tried[0] = st.tried[1] = 0;
                st.ntried = 0;
                st.steady = true;
                step_copy_at(&st, SOURCE_COPY, x->cur.source + (i - x->cur.source_end));
                st.steady = false;
                step_copy_at(&st, SOURCE_COPY, x->cur.source);
                // A run: in the source's longest of its value, as near the
                // cursor as it may stand and still hold the run.
                if (run_all >= RUN_SOURCE && d->runs[t[i]].length > 0) {
                    const SourceRun* sr = &d->runs[t[i]];
                    const size_t k = run_all < sr->length ? run_all : sr->length;
                    const size_t last = sr->start + sr->length - k;
                    const size_t c = x->cur.source;
                    step_copy_at(&st, SOURCE_COPY, c < sr->start ? sr->start : c > last ? last : c);
                }
                if (st.search && rest >= HASH_BYTES && n >= HASH_BYTES) {
                    if (!long_run)
                        step_source_hashed(&st, &d->source_table, h, 0);
                    if (run_h != 0) {
                        step_source_hashed(&st, &d->source_table, run_h, run_all - 1);
                        step_source_hashed(&st, &d->source_table, run_h2, run_all - 2);
                        step_source_hashed(&st, &d->source_run_ends, run_h, run_all - 1);
                    }
                }
                if (st.search && !long_run && hl != 0 && n >= LONG_BYTES)
                    step_source_hashed(&st, &d->source_long_table, hl, 0);
            }
            // The target written so far: the byte before, where the last copy
            // would go on, where its cursor stands, and what the hash names.
            if (i > 0) {
                st.tried[0] = st.tried[1] = st.tried[2] = 0;
                st.ntried = 0;
                // The byte before: the run of t[i - 1]'s value.
                st.tried[st.ntried++] = i - 1;
                if (t[i] == t[i - 1])
                    step_consider(&st, TARGET_COPY, i - 1, 0, run);
                st.steady = true;
                step_copy_at(&st, TARGET_COPY, x->cur.target + (i - x->cur.target_end));
                st.steady = false;
                step_copy_at(&st, TARGET_COPY, x->cur.target);
                if (st.search && rest >= HASH_BYTES) {
                    if (!long_run)
                        step_target_hashed(&st, &d->target_table, h, 0, i);
                    if (run_h != 0) {
                        step_target_hashed(&st, &d->target_table, run_h, run_all - 1, i);
                        step_target_hashed(&st, &d->target_table, run_h2, run_all - 2, i);
                    }
                    if (d->far && !long_run)
                        step_target_hashed(&st, &d->target_far, h, 0, d->before);
                }
                if (st.search && !long_run && hl != 0)
                    step_target_hashed(&st, &d->target_long_table, hl, 0, i);
            }
            for (unsigned kind = SOURCE_COPY; kind <= TARGET_COPY; ++kind) {
                size_t longer = 0;
                for (unsigned c = 0; c < OFFSET_CLASSES; ++c) {
                    const Kept* k = &st.kept[kind - SOURCE_COPY][c];
                    if (k->length > longer || (k->length == st.cap && st.cap == MATCH_LONG)) {
                        step_consider(&st, kind, k->from, k->back, k->back + k->length);
                        longer = k->length;
                    }
                }
            }
            if (rest >= HASH_BYTES && i < TABLE_LIMIT)
                table_put(&d->target_table, h, i);
            if (hl != 0 && i < TABLE_LIMIT)
                table_put(&d->target_long_table, hl, i);
            if (st.longest.length > 0 &&
                (r >= st.long_at + LONG_AHEAD || (st.longest.kind == SOURCE_READ && st.longest.length >= SR_TAKEN)))
                break;
        }
        const Match longest = st.longest;
        if (longest.length > 0)
            r = longest.start - ws;
        write_path(d, ws, r);
        cur = nd[r].cur;
        ws += r;
        if (longest.length > 0) {
            emit(&d->em, longest.kind, longest.start, longest.length, longest.from);
            if (longest.kind == SOURCE_COPY) {
                cur.source = longest.from + longest.length;
                cur.source_end = longest.start + longest.length;
            } else if (longest.kind == TARGET_COPY) {
                cur.target = longest.from + longest.length;
                cur.target_end = longest.start + longest.length;
            }
            ws = longest.start + longest.length;
        }
    }
    emit_flush(&d->em);
}

// The target is made in parts of this many bytes, each from the patch's
// cursors taken to stand at its start; where one part's actions end and the
// next's begin, the actions are joined as one where they go on.
#define PART ((size_t)1 << 20)
// Entries of a part's own target table where there are several parts (as
// many parts as are made at once have one), and of the table of the target
// before the parts.
#define PART_TABLE_MOST ((size_t)1 << 18)
#define FAR_MOST ((size_t)1 << 20)
// Entries of the table of where the source's runs end.
#define RUN_ENDS_MOST ((size_t)1 << 18)
// The index steps that clear and fill the tables, each the buckets of one
// share of the hashes, on larger images.
#define TABLE_SPLIT ((unsigned)8)
#define TABLE_SPLIT_FROM ((size_t)4 << 20)

struct BpsMaking {
    const unsigned char* s;
    size_t n;
    const unsigned char* t;
    size_t m;
    const unsigned char* metadata;
    size_t metadata_size;
    Table source_table, source_long_table, target_far;
    Table source_run_ends;    // every position where a run of RUN_HASHED or more ends
    SourceRun runs[256];
    bool long_hash;
    unsigned ways, long_ways;
    size_t share, most;
    size_t source_step, far_step;
    unsigned table_steps;     // after the two CRC-32s, the steps that fill the tables; then the parts
    size_t parts;
    Out* part;                // each part's actions, as a record
    unsigned char* done;      // each step's, once done
    uint32_t source_crc, target_crc;
};

BpsMaking* bps_making_begin(const unsigned char* source, size_t source_size, const unsigned char* target,
                            size_t target_size, const unsigned char* metadata, size_t metadata_size)
{
    BpsMaking* mk = ((BpsMaking*)(calloc(1, sizeof(BpsMaking))));
    if (!mk)
        return NULL;
    mk->s = source;
    mk->n = source_size;
    mk->t = target;
    mk->m = target_size;
    mk->metadata = metadata;
    mk->metadata_size = metadata_size;
    // Deeper buckets, and a second hash, find more matches, at a cost in
    // time that grows with the images: both are spent where they are small.
    const size_t both = source_size / 2 + target_size / 2;
    const size_t mib = (size_t)1 << 20;
    mk->ways = both <= 2 * mib ? 16 : both <= 8 * mib ? 8 : 4;
    mk->long_hash = both <= 8 * mib;
    mk->long_ways = mk->long_hash ? 4 : 1;
    mk->share = mk->long_hash ? 2 : 1;
    // The tables hold every source position up to 4 Mi of them (2 Mi on
    // larger images); past that, every second, fourth, ... one, the matches
    // found at them extended backwards.
    mk->most = both <= 8 * mib ? (size_t)1 << 22 : (size_t)1 << 21;
    mk->source_step = 1;
    while (source_size / mk->source_step > mk->most)
        mk->source_step *= 2;
    mk->parts = (target_size + PART - 1) / PART;
    mk->far_step = 1;
    while (target_size / mk->far_step > FAR_MOST)
        mk->far_step *= 2;
    mk->table_steps = source_size + target_size > TABLE_SPLIT_FROM ? TABLE_SPLIT : 1;
    const size_t positions = source_size / mk->source_step;
    // The index steps clear them, each its share.
    bool ok =
        table_make_uncleared(&mk->source_table, positions, mk->most / mk->share, mk->ways) &&
        table_make_uncleared(&mk->source_long_table, mk->long_hash ? positions / 2 : 0, mk->most / 2, mk->long_ways) &&
        table_make_uncleared(&mk->target_far, mk->parts > 1 ? target_size / mk->far_step : 0, FAR_MOST, mk->ways) &&
        table_make_uncleared(&mk->source_run_ends, source_size / 16, RUN_ENDS_MOST, 4);
    mk->part = ((Out*)(calloc(mk->parts + 1, sizeof(Out))));
    mk->done = ((unsigned char*)(calloc(bps_making_steps(mk), 1)));
    if (!ok || !mk->part || !mk->done) {
        bps_making_end(mk, NULL);
        return NULL;
    }
    return mk;
}

size_t bps_making_steps(const BpsMaking* mk)
{
    return mk->table_steps + 2 + mk->parts;
}

size_t bps_making_index_steps(const BpsMaking* mk)
{
    return mk->table_steps + 2;
}

// The hash of the `bytes` bytes at p (HASH_BYTES or LONG_BYTES), as the
// table of that length keeps it.
static inline uint64_t table_hash(const unsigned char* p, size_t bytes)
{
    return bytes == HASH_BYTES ? hash_at(p) : hash_long_at(p) | 1;
}

// Puts the positions p = 0, step, 2 step, ... of the n bytes at s (p +
// bytes <= n, below TABLE_LIMIT) whose hashes of `bytes` bytes lie in share
// `want` (their bits from shift on; shift 64: all) in t, keeping `keep`
// ways. The positions of a run of one value all have the same hash: once a
// bucket has taken its first `ways` of them, only its last `ways` are
// kept, so the ones between are passed over, leaving the bucket as it
// would be.
static void table_fill(Table* t, const unsigned char* s, size_t n, size_t step, size_t bytes, unsigned shift,
                       uint64_t want, unsigned keep)
{
    const size_t ahead = PREFETCH * step;
    const size_t ways = t->ways;
    for (size_t p = 0; p + bytes <= n && p < TABLE_LIMIT;) {
        const uint64_t h = table_hash(s + p, bytes);
        const bool ours = shift == 64 || h >> shift == want;
        if (s[p] == s[p + 1] && common(s + p, s + p + 1, bytes - 1) == bytes - 1) {
            // The run's last position that the hash's bytes fit in, and the
            // number of positions taken in it from p.
            const size_t end = p + 1 + common(s + p, s + p + 1, n - p - 1);
            size_t count = (end - bytes - p) / step + 1;
            const size_t below = (TABLE_LIMIT - p + step - 1) / step;
            count = count < below ? count : below;
            if (ours)
                for (size_t k = 0; k < count; ++k) {
                    if (count > 2 * ways && k == ways)
                        k = count - ways;
                    table_put_keeping(t, h, p + k * step, keep);
                }
            p += count * step;
            continue;
        }
        if (p + ahead + bytes <= n) {
            const uint64_t later = table_hash(s + p + ahead, bytes);
            if (shift == 64 || later >> shift == want)
                table_prefetch(t, later);
        }
        if (ours)
            table_put_keeping(t, h, p, keep);
        p += step;
    }
}

// Fills the tables' buckets of one share (of table_steps) of the hashes.
static void making_tables(BpsMaking* mk, unsigned share)
{
    unsigned shift = 64;
    for (unsigned k = mk->table_steps; k > 1; k >>= 1)
        --shift;
    const uint64_t want = share;
    table_clear(&mk->source_table, share, mk->table_steps);
    table_clear(&mk->source_long_table, share, mk->table_steps);
    table_clear(&mk->target_far, share, mk->table_steps);
    table_fill(&mk->source_table, mk->s, mk->n, mk->source_step, HASH_BYTES, shift, want, mk->ways / 4);
    if (mk->long_hash)
        table_fill(&mk->source_long_table, mk->s, mk->n, mk->source_step, LONG_BYTES, shift, want,
                   mk->long_ways / 4);
    if (mk->parts > 1)
        table_fill(&mk->target_far, mk->t, mk->m, mk->far_step, HASH_BYTES, shift, want, 0);
}

// Finds the source's longest run of each value (the first of them), and
// puts where each run of RUN_HASHED bytes or more ends in its table.
static void making_runs(BpsMaking* mk)
{
    const unsigned char* s = mk->s;
    const size_t n = mk->n;
    table_clear(&mk->source_run_ends, 0, 1);
    for (size_t p = 0; p < n;) {
        // Eight bytes at a time are passed over where no two next to each
        // other are the same: runs of one byte alone.
        if (p + 9 <= n) {
            uint64_t x, y;
            memcpy(&x, s + p, 8);
            memcpy(&y, s + p + 1, 8);
            const uint64_t v = x ^ y;
            if (((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const size_t l = 1 + common(s + p, s + p + 1, n - p - 1);
        SourceRun* r = &mk->runs[s[p]];
        if (l > r->length && l > 1) {
            r->start = p;
            r->length = l;
        }
        const size_t end = p + l - 1;
        if (l >= RUN_HASHED && end + HASH_BYTES <= n && end < TABLE_LIMIT)
            table_put(&mk->source_run_ends, hash_at(s + end), end);
        p += l;
    }
}

// Makes part k's actions into its record.
static bool making_part(BpsMaking* mk, size_t k)
{
    const size_t start = k * PART;
    const size_t end = mk->m - start > PART ? start + PART : mk->m;
    Diff d;
    memset(&d, 0, sizeof d);
    d.s = mk->s;
    d.n = mk->n;
    d.t = mk->t;
    d.m = end;
    d.source_table = mk->source_table;
    d.source_long_table = mk->source_long_table;
    d.source_run_ends = mk->source_run_ends;
    d.long_hash = mk->long_hash;
    d.target_far = mk->target_far;
    d.far = mk->parts > 1 && k > 0;
    d.before = start;
    d.runs = mk->runs;
    // One part: the table as large as the target wants; several: each its
    // own smaller one, beside the table of the target before them.
    const size_t length = end - start;
    const size_t most = mk->parts > 1 ? PART_TABLE_MOST : mk->most / 2;
    bool ok = table_make(&d.target_table, length, most / mk->share, mk->ways) &&
              table_make(&d.target_long_table, mk->long_hash ? length / 2 : 0, most / 2, mk->long_ways);
    d.node = ((Node*)(malloc((WINDOW + MATCH_LONG + 1) * sizeof(Node))));
    d.path = ((uint32_t*)(malloc((WINDOW + MATCH_LONG + 1) * sizeof(uint32_t))));
    Out* out = &mk->part[k];
    if (ok && d.node && d.path) {
        d.em = (Emitter){out, mk->t, (Cursors){start, start, start, start}, true, false, 0, 0, 0, 0};
        diff_actions(&d, start);
    } else {
        out->failed = true;
    }
    free(d.target_table.slot);
    free(d.target_long_table.slot);
    free(d.node);
    free(d.path);
    return !out->failed;
}

int bps_making_step(BpsMaking* mk, size_t k)
{
    bool ok = true;
    // The two longest index steps first, so that threads taking the steps
    // in order begin them first.
    if (k == 0) {
        mk->source_crc = cartkit_crc32(0, mk->s, mk->n);
        making_runs(mk);
    } else if (k == 1) {
        mk->target_crc = cartkit_crc32(0, mk->t, mk->m);
    } else if (k < (size_t)mk->table_steps + 2)
        making_tables(mk, (unsigned)(k - 2));
    else if (k < bps_making_steps(mk))
        ok = making_part(mk, k - mk->table_steps - 2);
    else
        return 0;
    if (ok)
        mk->done[k] = 1;
    return ok;
}

unsigned char* bps_making_end(BpsMaking* mk, size_t* size)
{
    if (size)
        *size = 0;
    if (!mk)
        return NULL;
    bool ok = size != NULL && mk->done != NULL && mk->part != NULL;
    for (size_t k = 0; ok && k < bps_making_steps(mk); ++k)
        ok = mk->done[k] != 0;
    // The tables are done with: their room goes to the patch.
    free(mk->source_table.slot);
    free(mk->source_long_table.slot);
    free(mk->target_far.slot);
    free(mk->source_run_ends.slot);
    Out out = {NULL, 0, 0, false};
    if (ok && out_room(&out, 64)) {
        out_bytes(&out, (const unsigned char*)("BPS1"), 4);
        out_number(&out, mk->n);
        out_number(&out, mk->m);
        out_number(&out, mk->metadata_size);
        out_bytes(&out, mk->metadata, mk->metadata_size);
        Emitter em = {&out, mk->t, (Cursors){0, 0, 0, 0}, false, false, 0, 0, 0, 0};
        size_t at = 0;
        for (size_t k = 0; k < mk->parts && !out.failed; ++k) {
            const unsigned char* p = mk->part[k].p;
            const unsigned char* end = p + mk->part[k].n;
            while (p < end) {
                uint64_t head = 0, from = 0;
                int fault = 0;
                p += patch_read_number(p, end, &head, &fault);
                const unsigned kind = (unsigned)(head & 3);
                if (kind == SOURCE_COPY || kind == TARGET_COPY)
                    p += patch_read_number(p, end, &from, &fault);
                const size_t length = (size_t)(head >> 2) + 1;
                emit(&em, kind, at, length, (size_t)from);
                at += length;
            }
        }
        emit_flush(&em);
        out_le32(&out, mk->source_crc);
        out_le32(&out, mk->target_crc);
        if (!out.failed)
            out_le32(&out, cartkit_crc32(0, out.p, out.n));
        ok = !out.failed;
    }
    if (mk->part)
        for (size_t k = 0; k < mk->parts; ++k)
            free(mk->part[k].p);
    free(mk->part);
    free(mk->done);
    free(mk);
    if (!ok) {
        free(out.p);
        return NULL;
    }
    *size = out.n;
    return out.p;
}

unsigned char* bps_diff(const unsigned char* source, size_t source_size, const unsigned char* target,
                        size_t target_size, size_t* size)
{
    return bps_diff_with(source, source_size, target, target_size, NULL, 0, size);
}

unsigned char* bps_diff_with(const unsigned char* source, size_t source_size, const unsigned char* target,
                             size_t target_size, const unsigned char* metadata, size_t metadata_size,
                             size_t* size)
{
    *size = 0;
    BpsMaking* mk = bps_making_begin(source, source_size, target, target_size, metadata, metadata_size);
    if (!mk)
        return NULL;
    const size_t steps = bps_making_steps(mk);
    for (size_t k = 0; k < steps; ++k)
        if (!bps_making_step(mk, k))
            break;
    return bps_making_end(mk, size);
}
