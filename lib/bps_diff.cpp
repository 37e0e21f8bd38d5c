// bps_diff.cpp -- the BPS creator: a match finder over the source and the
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
// Memory: the two images, the patch, hash tables of at most 48 MiB (a few
// bytes per byte of small images), and a window of a few thousand positions.

#include <cartkit/bps.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cartkit/crc32.h>
#include "patchface.h"

namespace {

enum : unsigned { SOURCE_READ = 0, TARGET_READ = 1, SOURCE_COPY = 2, TARGET_COPY = 3 };

// Positions a window holds before its best path is written out.
constexpr std::size_t WINDOW = 4096;
// A match this long is long: taken whole. Matches are compared up to it.
constexpr std::size_t MATCH_LONG = 256;
// Every length up to this one is offered as an end of a match; past it only
// the whole match (an action's head is a byte longer there anyway).
constexpr std::size_t MATCH_STEPS = 32;
// Positions searched past the first long match for one that serves better,
// and how many long matches a window remembers, so as not to measure one
// again from a later position.
constexpr std::size_t LONG_AHEAD = 16;
constexpr unsigned LONG_KEPT = 16;
// Offsets of one byte, two, three, four, and more.
constexpr unsigned OFFSET_CLASSES = 5;
// Where the source in place, or the last copy going on, agrees this far,
// the match is long; and this far, no table is searched.
constexpr std::size_t SAME_LONG = 96;
constexpr std::size_t SAME_SKIP = 32;
// Bytes the first tables' hash covers, and the shortest copy they give.
constexpr std::size_t HASH_BYTES = 3;
constexpr std::size_t MATCH_MIN = 3;
// Bytes the second tables' hash covers, which finds long matches among
// bytes of few values, where the short hash names too many positions.
constexpr std::size_t LONG_BYTES = 8;
// How far back from where it is found a copy the tables name may begin.
constexpr std::size_t BACK_MOST = 24;
// A run at least this long is also looked up by where it ends.
constexpr std::size_t RUN_HASHED = 3;
// How far ahead the tables' buckets are fetched into the cache.
constexpr std::size_t PREFETCH = 16;
// The tables hold positions below this one, in 32 bits.
constexpr std::size_t TABLE_LIMIT = 0xFFFFFFFEu;
constexpr std::uint64_t COST_NONE = UINT64_MAX / 4;

// The bytes of a number in the variable-length encoding.
inline unsigned number_bytes(std::uint64_t n)
{
    return static_cast<unsigned>(patch_put_number(nullptr, n));
}

inline unsigned head_bytes(std::size_t length, unsigned kind)
{
    return number_bytes((static_cast<std::uint64_t>(length - 1) << 2) | kind);
}

// A copy's offset from cursor to at, as the patch writes it: the distance
// doubled, with the low bit set for backwards.
inline std::uint64_t offset_code(std::size_t cursor, std::size_t at)
{
    return at >= cursor ? static_cast<std::uint64_t>(at - cursor) << 1
                        : (static_cast<std::uint64_t>(cursor - at) << 1) | 1;
}

// The length of the common start of a and b, up to limit.
inline std::size_t common(const unsigned char* a, const unsigned char* b, std::size_t limit)
{
    std::size_t k = 0;
    while (k + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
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
inline std::uint64_t hash_at(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < HASH_BYTES; ++k)
        v |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    return v * 0x9E3779B97F4A7C15ull;
}

// The same over LONG_BYTES bytes.
inline std::uint64_t hash_long_at(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < LONG_BYTES; ++k)
        v |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    v ^= v >> 29;
    return v * 0xBF58476D1CE4E5B9ull;
}

// Positions by the hash of their bytes: ways entries a bucket, newest first,
// each the position plus one (0 is empty) under 32 more bits of the hash,
// which spare a look at the bytes of most positions that do not match.
struct Table {
    std::uint64_t* slot;
    unsigned bits;
    unsigned ways;
};

bool table_make(Table* t, std::size_t positions, std::size_t most, unsigned ways)
{
    std::size_t buckets = 16;
    unsigned bits = 4;
    while (buckets * ways < positions && buckets * ways < most) {
        buckets <<= 1;
        ++bits;
    }
    t->bits = bits;
    t->ways = ways;
    t->slot = static_cast<std::uint64_t*>(std::calloc(buckets * ways, sizeof(std::uint64_t)));
    return t->slot != nullptr;
}

inline std::uint64_t* table_bucket(const Table* t, std::uint64_t h)
{
    return t->slot + static_cast<std::size_t>(h >> (64 - t->bits)) * t->ways;
}

inline std::uint32_t table_tag(std::uint64_t h)
{
    return static_cast<std::uint32_t>(h >> 16);
}

inline void table_put(Table* t, std::uint64_t h, std::size_t pos)
{
    std::uint64_t* b = table_bucket(t, h);
    for (unsigned w = t->ways - 1; w > 0; --w)
        b[w] = b[w - 1];
    b[0] = static_cast<std::uint64_t>(table_tag(h)) << 32 | static_cast<std::uint32_t>(pos + 1);
}

// The position in slot e when it is one and its tag is tag's, else -1.
inline std::size_t table_entry(std::uint64_t e, std::uint32_t tag)
{
    if (static_cast<std::uint32_t>(e) == 0 || static_cast<std::uint32_t>(e >> 32) != tag)
        return SIZE_MAX;
    return static_cast<std::uint32_t>(e) - 1;
}

inline void table_prefetch(const Table* t, std::uint64_t h)
{
#if defined(__GNUC__)
    __builtin_prefetch(table_bucket(t, h));
#else
    (void)t;
    (void)h;
#endif
}

// The patch being written, in a buffer that grows.
struct Out {
    unsigned char* p;
    std::size_t n, cap;
    bool failed;
};

bool out_room(Out* o, std::size_t more)
{
    if (o->failed)
        return false;
    if (o->cap - o->n >= more)
        return true;
    std::size_t cap = o->cap ? o->cap : 4096;
    while (cap - o->n < more) {
        if (cap > SIZE_MAX / 2) {
            o->failed = true;
            return false;
        }
        cap *= 2;
    }
    unsigned char* p = static_cast<unsigned char*>(std::realloc(o->p, cap));
    if (!p) {
        o->failed = true;
        return false;
    }
    o->p = p;
    o->cap = cap;
    return true;
}

void out_number(Out* o, std::uint64_t n)
{
    if (out_room(o, 10))
        o->n += patch_put_number(o->p + o->n, n);
}

void out_bytes(Out* o, const unsigned char* bytes, std::size_t size)
{
    if (size == 0 || !out_room(o, size))
        return;
    std::memcpy(o->p + o->n, bytes, size);
    o->n += size;
}

void out_le32(Out* o, std::uint32_t v)
{
    if (out_room(o, 4))
        o->n += patch_put_le32(o->p + o->n, v);
}

// The cursors of both copies after a path, each with the target position
// where its last copy ended, from which a copy that goes on in step starts.
struct Cursors {
    std::size_t source, source_end;
    std::size_t target, target_end;
};

// Actions on their way into the patch: the last one is held back so that
// the next one extends it when it goes on where it stopped.
struct Emitter {
    Out* out;
    const unsigned char* target;
    Cursors at;             // the cursors as the patch has moved them
    bool held;
    unsigned kind;
    std::size_t start, length, from;
};

void emit_flush(Emitter* e)
{
    if (!e->held)
        return;
    e->held = false;
    out_number(e->out, (static_cast<std::uint64_t>(e->length - 1) << 2) | e->kind);
    if (e->kind == TARGET_READ) {
        out_bytes(e->out, e->target + e->start, e->length);
    } else if (e->kind == SOURCE_COPY) {
        out_number(e->out, offset_code(e->at.source, e->from));
        e->at.source = e->from + e->length;
    } else if (e->kind == TARGET_COPY) {
        out_number(e->out, offset_code(e->at.target, e->from));
        e->at.target = e->from + e->length;
    }
}

void emit(Emitter* e, unsigned kind, std::size_t start, std::size_t length, std::size_t from)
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
struct Node {
    std::uint64_t cost;
    std::uint32_t prev;
    std::uint8_t kind;
    std::size_t from;
    Cursors cur;
    std::uint64_t lit_cost;
    std::uint32_t lit_start;
};

struct Diff {
    const unsigned char* s;
    std::size_t n;
    const unsigned char* t;
    std::size_t m;
    Table source_table, target_table;             // by HASH_BYTES
    Table source_long_table, target_long_table;   // by LONG_BYTES, when long_hash
    bool long_hash;
    unsigned source_step;    // the source table holds every source_step-th position
    Node* node;              // WINDOW + MATCH_LONG + 1 of them
    std::size_t ready;       // node[0 .. ready] hold a path or none
    std::uint32_t* path;     // room for as many
    Emitter em;
};

// A match found at the window's position r: its kind, where it copies from,
// where it starts (at or before r) and its length from there.
struct Match {
    unsigned kind;
    std::size_t from, start, length;
    std::uint64_t cost;
};

// Bytes that a match ending short of another still costs to bring to the
// same place: an action, and a byte or two.
inline std::uint64_t catch_up(std::size_t bytes)
{
    return bytes == 0 ? 0 : bytes < 3 ? bytes + 1 : 3;
}

// Whether a long match, taken from its path, beats another.
inline bool match_better(const Match& a, const Match& b)
{
    const std::size_t ea = a.start + a.length, eb = b.start + b.length;
    return a.cost + catch_up(ea < eb ? eb - ea : 0) < b.cost + catch_up(eb < ea ? ea - eb : 0);
}

// Makes node[0 .. k] ready, the new ones with no path yet.
inline void node_ready(Diff* d, std::size_t k)
{
    while (d->ready < k) {
        Node& x = d->node[++d->ready];
        x.cost = COST_NONE;
        x.lit_cost = COST_NONE;
    }
}

// Offers the path through node[r0] and then kind from `from`, of each length
// that ends past r, up to length.
void relax(Diff* d, std::size_t ws, std::size_t r0, std::size_t r, unsigned kind, std::size_t from,
           std::size_t length)
{
    node_ready(d, r0 + length);
    Node* nd = d->node;
    const Cursors& c = nd[r0].cur;
    std::uint64_t base = nd[r0].cost;
    if (kind == SOURCE_COPY)
        base += number_bytes(offset_code(c.source, from));
    else if (kind == TARGET_COPY)
        base += number_bytes(offset_code(c.target, from));
    auto offer = [&](std::size_t l) {
        const std::uint64_t cost = base + head_bytes(l, kind);
        Node& x = nd[r0 + l];
        if (cost < x.cost) {
            x.cost = cost;
            x.prev = static_cast<std::uint32_t>(r0);
            x.kind = static_cast<std::uint8_t>(kind);
            x.from = from;
            x.cur = c;
            if (kind == SOURCE_COPY) {
                x.cur.source = from + l;
                x.cur.source_end = ws + r0 + l;
            } else if (kind == TARGET_COPY) {
                x.cur.target = from + l;
                x.cur.target_end = ws + r0 + l;
            }
        }
    };
    std::size_t l = r - r0 + 1;
    for (; l <= length && l <= MATCH_STEPS; ++l)
        offer(l);
    if (length >= l) {
        offer(length);
        // Where the window ends, so that a long-running match need not be
        // cut short there by the path that reaches it.
        if (r0 + length > WINDOW && WINDOW > r0 + l)
            offer(WINDOW - r0);
    }
}

// Writes out the path to node[r] of the window starting at ws.
void write_path(Diff* d, std::size_t ws, std::size_t r)
{
    std::size_t k = 0;
    for (std::size_t x = r; x != 0; x = d->node[x].prev)
        d->path[k++] = static_cast<std::uint32_t>(x);
    std::size_t at = 0;
    while (k > 0) {
        const std::size_t x = d->path[--k];
        const Node& nx = d->node[x];
        emit(&d->em, nx.kind, ws + at, x - at, nx.from);
        at = x;
    }
}

// Makes every action of the patch.
void diff_actions(Diff* d)
{
    const unsigned char* s = d->s;
    const unsigned char* t = d->t;
    const std::size_t n = d->n, m = d->m;
    Node* nd = d->node;
    Cursors cur{0, 0, 0, 0};
    std::size_t ws = 0;
    std::size_t same_end = 0;   // the source and target agree from where it was found to here
    while (ws < m && !d->em.out->failed) {
            d->ready = 0;
        nd[0].lit_cost = COST_NONE;
        nd[0].cost = 0;
        nd[0].prev = 0;
        nd[0].cur = cur;
        std::size_t r = 0;
        Match longest{0, 0, 0, 0, 0};
        std::size_t long_at = 0;
        // The long matches seen in the window, by kind and diagonal.
        unsigned long_kind[LONG_KEPT];
        std::size_t long_diagonal[LONG_KEPT];
        unsigned nlong = 0;
        std::size_t run = 0;    // the run of t[i]'s value from i on, up to cap
        bool run_full = false;  // run stopped at cap
        for (;; ++r) {
            const std::size_t i = ws + r;
            Node& x = nd[r];
            if (r > 0 && x.lit_cost < x.cost) {
                x.cost = x.lit_cost;
                x.prev = x.lit_start;
                x.kind = TARGET_READ;
                x.from = 0;
                x.cur = nd[x.lit_start].cur;
            }
            if (i == m || r == WINDOW)
                break;

            // Another byte from the patch: begun here, or the run going on.
            {
                node_ready(d, r + 1);
                Node& y = nd[r + 1];
                std::uint64_t c = x.cost + 2;
                std::uint32_t start = static_cast<std::uint32_t>(r);
                if (x.lit_cost < COST_NONE) {
                    const std::size_t len = r - x.lit_start;
                    const std::uint64_t on =
                        x.lit_cost + 1 + head_bytes(len + 1, TARGET_READ) - head_bytes(len, TARGET_READ);
                    if (on <= c) {
                        c = on;
                        start = x.lit_start;
                    }
                }
                if (c < y.lit_cost) {
                    y.lit_cost = c;
                    y.lit_start = start;
                }
            }

            const std::size_t rest = m - i;
            const std::size_t cap = rest < MATCH_LONG ? rest : MATCH_LONG;
            const std::uint64_t h = rest >= HASH_BYTES ? hash_at(t + i) : 0;
            const std::uint64_t hl = d->long_hash && rest >= LONG_BYTES ? hash_long_at(t + i) | 1 : 0;
            // In a run, the hash of where it ends names positions with the
            // same bytes after it, which the hash of the run alone (the same
            // at every position of every such run) loses among the others.
            if (run > 1 && !run_full && t[i] == t[i - 1]) {
                --run;
            } else {
                run = 1;
                while (run < cap && t[i + run] == t[i])
                    ++run;
                run_full = run == cap;
            }
            const std::uint64_t run_h =
                run >= RUN_HASHED && run < cap && rest - (run - 1) >= HASH_BYTES ? hash_at(t + i + run - 1) : 0;
            const std::uint64_t run_h2 = run_h != 0 ? hash_at(t + i + run - 2) : 0;
            if (rest >= HASH_BYTES + PREFETCH) {
                const std::uint64_t ahead = hash_at(t + i + PREFETCH);
                table_prefetch(&d->source_table, ahead);
                table_prefetch(&d->target_table, ahead);
                if (d->long_hash && rest >= LONG_BYTES + PREFETCH) {
                    const std::uint64_t ahead_long = hash_long_at(t + i + PREFETCH);
                    table_prefetch(&d->source_long_table, ahead_long);
                    table_prefetch(&d->target_long_table, ahead_long);
                }
            }
            bool steady = false;   // the match offered goes on as the path does
            auto consider = [&](unsigned kind, std::size_t from, std::size_t back, std::size_t length) {
                const std::size_t r0 = r - back;
                if ((length - back >= cap && cap == MATCH_LONG) ||
                    (steady && length >= SAME_LONG && (length < cap || cap == MATCH_LONG))) {
                    // Long: its whole length, taken once the next few
                    // positions' matches are seen too, the one that serves
                    // best. A later part of a long match already seen ends
                    // where it ends, and is passed over.
                    const std::size_t diagonal = ws + r0 - from;
                    for (unsigned k = 0; k < nlong; ++k)
                        if (long_kind[k] == kind && long_diagonal[k] == diagonal)
                            return;
                    if (nlong < LONG_KEPT) {
                        long_kind[nlong] = kind;
                        long_diagonal[nlong++] = diagonal;
                    }
                    const unsigned char* base = kind == TARGET_COPY ? t : s;
                    const std::size_t to_end = m - (ws + r0);
                    const std::size_t limit = kind == TARGET_COPY || n - from >= to_end ? to_end : n - from;
                    length = common(base + from, t + ws + r0, limit);
                    std::uint64_t cost = nd[r0].cost + head_bytes(length, kind);
                    if (kind == SOURCE_COPY)
                        cost += number_bytes(offset_code(nd[r0].cur.source, from));
                    else if (kind == TARGET_COPY)
                        cost += number_bytes(offset_code(nd[r0].cur.target, from));
                    const Match found{kind, from, ws + r0, length, cost};
                    if (longest.length == 0) {
                        longest = found;
                        long_at = r;
                    } else if (match_better(found, longest)) {
                        longest = found;
                    }
                    // Cut to what the window holds, for the paths that
                    // leave it early for a match that reaches further.
                    if (length > r + MATCH_LONG - r0)
                        length = r + MATCH_LONG - r0;
                }
                relax(d, ws, r0, r, kind, from, length);
            };

            // Of the copies the tables name, the longest for each length of
            // offset, offered once all are seen: the others cost as much or
            // more for less.
            struct Kept {
                std::size_t from, back, length;
            };
            Kept kept[2][OFFSET_CLASSES];
            for (unsigned k = 0; k < OFFSET_CLASSES; ++k)
                kept[0][k].length = kept[1][k].length = 0;
            auto keep = [&](unsigned kind, std::size_t from, std::size_t back, std::size_t length) {
                const std::size_t cursor = kind == SOURCE_COPY ? x.cur.source : x.cur.target;
                unsigned c = number_bytes(offset_code(cursor, from)) - 1;
                if (c >= OFFSET_CLASSES)
                    c = OFFSET_CLASSES - 1;
                Kept& k = kept[kind - SOURCE_COPY][c];
                if (length > k.length || (length == k.length && back > k.back))
                    k = Kept{from, back, length};
            };

            // The source in place, where it agrees from i to same_end.
            steady = true;
            if (i < n) {
                if (i >= same_end)
                    same_end = i + common(s + i, t + i, (n < m ? n : m) - i);
                const std::size_t l = same_end - i < MATCH_LONG ? same_end - i : MATCH_LONG;
                if (l > 0)
                    consider(SOURCE_READ, i, 0, l);
                steady = false;
            }
            // Where the source agrees SAME_SKIP bytes on, a copy found here
            // is worth more only past them, where it is found again.
            bool search = !(i < n && same_end - i >= SAME_SKIP);
            // The source: where the last copy would go on, where its cursor
            // stands, and what the hash names.
            {
                std::size_t tried[2] = {0, 0};
                unsigned ntried = 0;
                auto source_at = [&](std::size_t p) {
                    if (p >= n || p == i)
                        return;
                    for (unsigned k = 0; k < ntried; ++k)
                        if (tried[k] == p)
                            return;
                    tried[ntried++] = p;
                    const std::size_t limit = n - p < cap ? n - p : cap;
                    const std::size_t l = common(s + p, t + i, limit);
                    if (l > 0)
                        consider(SOURCE_COPY, p, 0, l);
                    if (steady && l >= SAME_SKIP)
                        search = false;
                };
                steady = true;
                source_at(x.cur.source + (i - x.cur.source_end));
                steady = false;
                source_at(x.cur.source);
                // Positions whose bytes hash as the ones shift bytes on.
                auto source_hashed = [&](const Table* tb, std::uint64_t hh, std::size_t shift) {
                    const std::uint64_t* b = table_bucket(tb, hh);
                    for (unsigned w = 0; w < tb->ways; ++w) {
                        const std::size_t q = table_entry(b[w], table_tag(hh));
                        if (q == SIZE_MAX || q < shift || q - shift == i)
                            continue;
                        const std::size_t p = q - shift;
                        const std::size_t limit = n - p < cap ? n - p : cap;
                        std::size_t l = common(s + p, t + i, limit);
                        if (l < MATCH_MIN)
                            continue;
                        // The match may begin a little before: the table
                        // lost its first positions to newer ones, or holds
                        // only every source_step-th.
                        std::size_t back = 0;
                        while (back < BACK_MOST && back < r && back < p && s[p - back - 1] == t[i - back - 1])
                            ++back;
                        if (back == 0) {
                            bool seen = false;
                            for (unsigned k = 0; k < ntried; ++k)
                                seen = seen || tried[k] == p;
                            if (seen)
                                continue;
                        }
                        if (p - back == i - back)
                            continue;
                        keep(SOURCE_COPY, p - back, back, l);
                    }
                };
                if (search && rest >= HASH_BYTES && n >= HASH_BYTES) {
                    source_hashed(&d->source_table, h, 0);
                    if (run_h != 0) {
                        source_hashed(&d->source_table, run_h, run - 1);
                        source_hashed(&d->source_table, run_h2, run - 2);
                    }
                }
                if (search && hl != 0 && n >= LONG_BYTES)
                    source_hashed(&d->source_long_table, hl, 0);
            }
            // The target written so far: the byte before, where the last copy
            // would go on, where its cursor stands, and what the hash names.
            if (i > 0) {
                std::size_t tried[3] = {0, 0, 0};
                unsigned ntried = 0;
                auto target_at = [&](std::size_t p) {
                    if (p >= i)
                        return;
                    for (unsigned k = 0; k < ntried; ++k)
                        if (tried[k] == p)
                            return;
                    tried[ntried++] = p;
                    const std::size_t l = common(t + p, t + i, cap);
                    if (l > 0)
                        consider(TARGET_COPY, p, 0, l);
                    if (steady && l >= SAME_SKIP)
                        search = false;
                };
                // The byte before: the run of t[i - 1]'s value.
                tried[ntried++] = i - 1;
                if (t[i] == t[i - 1])
                    consider(TARGET_COPY, i - 1, 0, run);
                steady = true;
                target_at(x.cur.target + (i - x.cur.target_end));
                steady = false;
                target_at(x.cur.target);
                auto target_hashed = [&](const Table* tb, std::uint64_t hh, std::size_t shift) {
                    const std::uint64_t* b = table_bucket(tb, hh);
                    for (unsigned w = 0; w < tb->ways; ++w) {
                        const std::size_t q = table_entry(b[w], table_tag(hh));
                        if (q == SIZE_MAX || q < shift)
                            continue;
                        const std::size_t p = q - shift;
                        bool seen = false;
                        for (unsigned k = 0; k < ntried; ++k)
                            seen = seen || tried[k] == p;
                        if (seen)
                            continue;
                        const std::size_t l = common(t + p, t + i, cap);
                        if (l < MATCH_MIN)
                            continue;
                        std::size_t back = 0;
                        while (back < BACK_MOST && back < r && back < p && t[p - back - 1] == t[i - back - 1])
                            ++back;
                        keep(TARGET_COPY, p - back, back, l);
                    }
                };
                if (search && rest >= HASH_BYTES) {
                    target_hashed(&d->target_table, h, 0);
                    if (run_h != 0) {
                        target_hashed(&d->target_table, run_h, run - 1);
                        target_hashed(&d->target_table, run_h2, run - 2);
                    }
                }
                if (search && hl != 0)
                    target_hashed(&d->target_long_table, hl, 0);
            }
            for (unsigned kind = SOURCE_COPY; kind <= TARGET_COPY; ++kind) {
                std::size_t longer = 0;
                for (unsigned c = 0; c < OFFSET_CLASSES; ++c) {
                    const Kept& k = kept[kind - SOURCE_COPY][c];
                    if (k.length > longer) {
                        consider(kind, k.from, k.back, k.back + k.length);
                        longer = k.length;
                    }
                }
            }
            if (rest >= HASH_BYTES && i < TABLE_LIMIT)
                table_put(&d->target_table, h, i);
            if (hl != 0 && i < TABLE_LIMIT)
                table_put(&d->target_long_table, hl, i);
            if (longest.length > 0 && r >= long_at + LONG_AHEAD)
                break;
        }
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

}  // namespace

extern "C" unsigned char* bps_diff(const unsigned char* source, std::size_t source_size, const unsigned char* target,
                                   std::size_t target_size, std::size_t* size)
{
    return bps_diff_with(source, source_size, target, target_size, nullptr, 0, size);
}

extern "C" unsigned char* bps_diff_with(const unsigned char* source, std::size_t source_size,
                                        const unsigned char* target, std::size_t target_size,
                                        const unsigned char* metadata, std::size_t metadata_size, std::size_t* size)
{
    *size = 0;
    Diff d{};
    d.s = source;
    d.n = source_size;
    d.t = target;
    d.m = target_size;
    // The tables hold every source position up to 4 Mi of them; past that,
    // every second, fourth, ... one, the matches found at them extended
    // backwards.
    const std::size_t most_entries = std::size_t(1) << 22;
    d.source_step = 1;
    while (source_size / d.source_step > most_entries)
        d.source_step *= 2;
    Out out{nullptr, 0, 0, false};
    // Deeper buckets, and a second hash, find more matches, at a cost in
    // time that grows with the images: both are spent where they are small.
    const std::size_t both = source_size / 2 + target_size / 2;
    const std::size_t mib = std::size_t(1) << 20;
    const unsigned ways = both <= 2 * mib ? 16 : both <= 8 * mib ? 8 : 4;
    d.long_hash = both <= 8 * mib;
    const unsigned long_ways = d.long_hash ? 4 : 1;
    const std::size_t share = d.long_hash ? 2 : 1;
    const std::size_t positions = source_size / d.source_step;
    bool ok = table_make(&d.source_table, positions, most_entries / share, ways) &&
              table_make(&d.target_table, target_size, most_entries / 2 / share, ways) &&
              table_make(&d.source_long_table, d.long_hash ? positions / 2 : 0, most_entries / 2, long_ways) &&
              table_make(&d.target_long_table, d.long_hash ? target_size / 2 : 0, most_entries / 4, long_ways);
    d.node = static_cast<Node*>(std::malloc((WINDOW + MATCH_LONG + 1) * sizeof(Node)));
    d.path = static_cast<std::uint32_t*>(std::malloc((WINDOW + MATCH_LONG + 1) * sizeof(std::uint32_t)));
    ok = ok && d.node && d.path;
    if (ok && source_size >= HASH_BYTES) {
        const std::size_t ahead = PREFETCH * d.source_step;
        for (std::size_t p = 0; p + HASH_BYTES <= source_size && p < TABLE_LIMIT; p += d.source_step) {
            if (p + ahead + HASH_BYTES <= source_size)
                table_prefetch(&d.source_table, hash_at(source + p + ahead));
            table_put(&d.source_table, hash_at(source + p), p);
            if (d.long_hash && p + LONG_BYTES <= source_size)
                table_put(&d.source_long_table, hash_long_at(source + p) | 1, p);
        }
    }
    if (ok && out_room(&out, 64)) {
        out_bytes(&out, reinterpret_cast<const unsigned char*>("BPS1"), 4);
        out_number(&out, source_size);
        out_number(&out, target_size);
        out_number(&out, metadata_size);
        out_bytes(&out, metadata, metadata_size);
        d.em = Emitter{&out, target, Cursors{0, 0, 0, 0}, false, 0, 0, 0, 0};
        diff_actions(&d);
        out_le32(&out, cartkit_crc32(0, source, source_size));
        out_le32(&out, cartkit_crc32(0, target, target_size));
        if (!out.failed)
            out_le32(&out, cartkit_crc32(0, out.p, out.n));
        ok = !out.failed;
    }
    std::free(d.source_table.slot);
    std::free(d.target_table.slot);
    std::free(d.source_long_table.slot);
    std::free(d.target_long_table.slot);
    std::free(d.node);
    std::free(d.path);
    if (!ok) {
        std::free(out.p);
        return nullptr;
    }
    *size = out.n;
    return out.p;
}
