// ips.cpp -- IPS patches: the stream of records (open, read, write,
// close) and the whole patch in memory (check, lay, save and restore). The
// smallest patch between two images is ips_diff.cpp's, and IPS through the
// face (patch.h) ips_face.cpp's.

#include <cartkit/ips.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartsys.h"
#include "ipsformat.h"
#include "marks.h"

struct Ips {
    int mode;              // IPS_READ reads; any other value writes (IPS_WRITE also ends with "EOF")
    std::FILE* fp;         // the stream; standard output is never closed here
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
    std::uint32_t truncate_to;
    bool records_after;    // ips_trailing found whole records after the end marker
    unsigned char ahead[IPS_READ_AHEAD];
};

namespace {

// On ips_read's quick path, records up to IPS_SMALL bytes are copied with one
// fixed-size move, and runs up to IPS_SMALL_RUN long filled with fixed-size
// stores: the caller's buffer always has room for them.
constexpr unsigned IPS_SMALL = 16;
constexpr unsigned IPS_SMALL_RUN = 64;

// A data record longer than this is large; behind one, the reader reads
// ahead only IPS_LARGE_AHEAD bytes.
constexpr unsigned IPS_LARGE = IPS_READ_AHEAD / 4;
constexpr unsigned IPS_LARGE_AHEAD = 4096;
static_assert(IPS_LARGE_AHEAD >= 8, "a record head fits");

// Makes at least n bytes (n no more than the read-ahead) ready at
// ahead[pos] unless the stream ends first. Returns the number ready.
unsigned ips_peek(Ips* ips, unsigned n)
{
    unsigned have = ips->len - ips->pos;
    if (have >= n)
        return have;
    std::memmove(ips->ahead, ips->ahead + ips->pos, have);
    ips->pos = 0;
    // Behind a large record another large one is likely, whose bytes are
    // better read straight into the caller's buffer than copied from here.
    const unsigned want = ips->large ? IPS_LARGE_AHEAD : IPS_READ_AHEAD - have;
    ips->len = have + static_cast<unsigned>(std::fread(ips->ahead + have, 1, want, ips->fp));
    if (ips->len < n && std::ferror(ips->fp))
        ips->failed = true;
    return ips->len;
}

// Delivers the next n bytes of the stream into dst: what is ready first, the
// rest straight from the stream. Returns the number delivered, less than n
// only at the end of the stream or on a read error.
std::size_t ips_take(Ips* ips, unsigned char* dst, std::size_t n)
{
    std::size_t have = ips->len - ips->pos;
    if (have >= n) {
        std::memcpy(dst, ips->ahead + ips->pos, n);
        ips->pos += static_cast<unsigned>(n);
        return n;
    }
    std::memcpy(dst, ips->ahead + ips->pos, have);
    ips->pos = ips->len = 0;
    std::size_t got = have + std::fread(dst + have, 1, n - have, ips->fp);
    if (got < n && std::ferror(ips->fp))
        ips->failed = true;
    return got;
}

bool ips_put(Ips* ips, const unsigned char* bytes, std::size_t n)
{
    if (std::fwrite(bytes, 1, n, ips->fp) != n) {
        ips->failed = true;
        return false;
    }
    return true;
}

// Fills buffer[0 .. IPS_SMALL_RUN) with value, in 16-byte stores: a single
// memset of that size is not always expanded inline.
void ips_fill_small(unsigned char* buffer, unsigned char value)
{
    for (unsigned k = 0; k < IPS_SMALL_RUN; k += 16)
        std::memset(buffer + k, value, 16);
}

// Reads the bytes after an end marker, as they come, as the rest of a
// record at 0x454F46 (whose offset the end marker was) and the records
// after it: whole records that end in "EOF", with nothing or a truncation
// field after that, are what a creator that wrote a record at that offset
// leaves.
struct IpsAfter {
    unsigned char head[8];   // the record head being read
    unsigned have;           // bytes of it read
    std::uint64_t skip;      // data bytes of the record still to pass
    bool ended;              // read its own "EOF"
    bool broken;             // not records: a run of count 0
    std::uint64_t past;      // bytes after that "EOF"
};

void ips_after_begin(IpsAfter* a)
{
    *a = IpsAfter{{'E', 'O', 'F'}, 3, 0, false, false, 0};
}

void ips_after_add(IpsAfter* a, const unsigned char* p, std::size_t n)
{
    for (std::size_t k = 0; k < n && !a->broken; ++k) {
        if (a->ended) {
            a->past += n - k;
            return;
        }
        if (a->skip > 0) {
            const std::size_t pass = n - k < a->skip ? n - k : static_cast<std::size_t>(a->skip);
            a->skip -= pass;
            k += pass - 1;
            continue;
        }
        a->head[a->have++] = p[k];
        if (a->have == 3 && a->head[0] == 'E' && a->head[1] == 'O' && a->head[2] == 'F') {
            a->ended = true;
        } else if (a->have == 5 && (a->head[3] | a->head[4]) != 0) {
            a->skip = (unsigned{a->head[3]} << 8) | a->head[4];
            a->have = 0;
        } else if (a->have == 8) {
            a->broken = ((a->head[5] | a->head[6]) == 0);
            a->have = 0;
        }
    }
}

bool ips_after_records(const IpsAfter* a)
{
    return a->ended && !a->broken && (a->past == 0 || a->past == 3);
}

// Ends reading: every later ips_read returns 0, and ips_stop tells why.
int ips_end(Ips* ips, IpsStop why)
{
    ips->stop = ips->failed ? IPS_STOP_READ_ERROR : why;
    // ips_read's quick path then finds nothing ready; ips_trailing takes the
    // bytes back.
    ips->kept = ips->len;
    ips->len = ips->pos;
    return 0;
}

}  // namespace

// A new handle on fp, or null when there is no memory for it.
static Ips* ips_new(std::FILE* fp, int mode, bool owned)
{
    Ips* ips = static_cast<Ips*>(std::malloc(sizeof(Ips)));
    if (!ips)
        return nullptr;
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
static Ips* ips_start_reading(std::FILE* fp, bool owned, const unsigned char* head = nullptr, std::size_t n = 0)
{
    Ips* ips = ips_new(fp, 0, owned);
    if (ips && n != 0) {
        std::memcpy(ips->ahead, head, n);
        ips->len = static_cast<unsigned>(n);
    }
    if (ips && ips_peek(ips, 5) >= 5 && std::memcmp(ips->ahead, IPS_MAGIC, 5) == 0) {
        ips->pos = 5;
        return ips;
    }
    std::free(ips);
    return nullptr;
}

Ips* ips_open_stream(std::FILE* fp)
{
    // The read-ahead is the stream's buffer: a buffered stream would split
    // each refill into a read for it and one for the rest.
    std::setvbuf(fp, nullptr, _IONBF, 0);
    return ips_start_reading(fp, false);
}

Ips* ips_open_stream_after(std::FILE* fp, const unsigned char* head, std::size_t n)
{
    if (n > IPS_READ_AHEAD)
        return nullptr;
    return ips_start_reading(fp, false, head, n);
}

Ips* ips_open(const char* filename, int mode)
{
    const bool standard = std::strcmp(filename, "-") == 0;
    if (mode == IPS_READ) {
        std::FILE* fp = standard ? stdin : cartsys_fopen(filename, "rb");
        if (standard)
            cartsys_binary(stdin);
        else if (fp)
            std::setvbuf(fp, nullptr, _IONBF, 0);
        Ips* ips = fp ? ips_start_reading(fp, true) : nullptr;
        if (!ips && fp && !standard)
            std::fclose(fp);
        return ips;
    }

    // The handle first, so that a file is made only for a handle.
    Ips* ips = ips_new(nullptr, mode, true);
    if (!ips)
        return nullptr;
    ips->fp = standard ? stdout : cartsys_fopen(filename, "wb");
    if (!ips->fp) {
        std::free(ips);
        return nullptr;
    }
    if (standard) {
        ips->is_stdout = true;
        cartsys_binary(stdout);
    }
    ips_put(ips, reinterpret_cast<const unsigned char*>(IPS_MAGIC), 5);
    return ips;
}

int ips_read(unsigned char* buffer, std::uint32_t* addr, unsigned* size, Ips* ips)
{
    // Most records of a big patch are short, and lie wholly in the read-ahead:
    // those take this path, which asks only what it must. (A stopped handle
    // has nothing ready.)
    if (ips->len - ips->pos >= 8 + IPS_SMALL) {
        const unsigned char* h = ips->ahead + ips->pos;
        const std::uint32_t head = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                   (std::uint32_t{h[2]} << 8) | h[3];
        const unsigned length = (unsigned{h[3]} << 8) | h[4];
        const unsigned count = (unsigned{h[5]} << 8) | h[6];
        if (h[0] != IPS_EOF[0] || (head >> 8) != IPS_EOF_OFFSET) {
            if (length - 1 < IPS_SMALL) {
                *addr = head >> 8;
                *size = length;
                std::memcpy(buffer, h + 5, IPS_SMALL);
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
                return static_cast<int>(count);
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
    const std::uint32_t offset = (std::uint32_t{h[0]} << 16) | (h[1] << 8) | h[2];
    const unsigned length = (unsigned{h[3]} << 8) | h[4];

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
    const unsigned count = (unsigned{h[5]} << 8) | h[6];
    ips->pos += 8;
    *addr = offset;
    *size = count;
    ips->run = true;
    ips->value = h[7];
    std::memset(buffer, h[7], count);
    if (count == 0)
        return ips_end(ips, IPS_STOP_ZERO_RUN);
    return static_cast<int>(count);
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

int ips_trailing(Ips* ips, unsigned char first[3], std::uint64_t* count)
{
    *count = 0;
    if (ips->stop != IPS_STOP_EOF)
        return 0;
    ips->len = ips->kept;
    std::uint64_t total = 0;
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
    if (std::strcmp(name, "-") == 0)
        return cartsys_same_file(ips->fp, stdout);
    return cartsys_same_file_named(ips->fp, name);
}

int ips_write(const unsigned char* buffer, std::uint32_t addr, unsigned size, Ips* ips)
{
    if (size == 0 || size > IPS_MAX_RECORD || addr > IPS_MAX_OFFSET || addr == IPS_EOF_OFFSET)
        return 0;
    const unsigned char head[5] = {
        static_cast<unsigned char>(addr >> 16), static_cast<unsigned char>(addr >> 8),
        static_cast<unsigned char>(addr), static_cast<unsigned char>(size >> 8),
        static_cast<unsigned char>(size)};
    return ips_put(ips, head, 5) && ips_put(ips, buffer, size) ? 1 : 0;
}

int ips_write_run(unsigned char value, std::uint32_t addr, unsigned count, Ips* ips)
{
    if (count == 0 || count > IPS_MAX_RECORD || addr > IPS_MAX_OFFSET || addr == IPS_EOF_OFFSET)
        return 0;
    const unsigned char record[8] = {
        static_cast<unsigned char>(addr >> 16), static_cast<unsigned char>(addr >> 8),
        static_cast<unsigned char>(addr),       0, 0,
        static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count),
        value};
    return ips_put(ips, record, 8) ? 1 : 0;
}

int ips_truncate(std::uint32_t size, Ips* ips)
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
            const std::uint32_t t = ips->truncate_to;
            const unsigned char field[3] = {static_cast<unsigned char>(t >> 16), static_cast<unsigned char>(t >> 8),
                                            static_cast<unsigned char>(t)};
            ips_put(ips, field, 3);
        }
        ok = !ips->failed;
        if (ips->is_stdout)
            ok = std::fflush(ips->fp) == 0 && !std::ferror(ips->fp) && ok;
        else
            ok = std::fclose(ips->fp) == 0 && ok;
    } else {
        ok = (ips->owned ? std::fclose(ips->fp) == 0 : !std::ferror(ips->fp)) && !ips->failed;
    }
    std::free(ips);
    return ok ? 1 : 0;
}

const char* ips_version(void)
{
    return IPS_VERSION;
}

// ---------------------------------------------------------------------------
// Whole patches and images in memory

namespace {

// One record of a patch in memory.
struct IpsRecord {
    std::uint32_t offset;
    unsigned size;
    const unsigned char* data;  // the record's bytes in the patch; null for a run
    unsigned char value = 0;    // a run's byte
};

// Reads the record at *pos of the patch, as ips_read reads one. Returns 1
// with *r filled and *pos past it; else 0, with *fault IPS_FAULT_NONE at the
// end marker (and *pos past it) or the fault that ends the patch there.
int ips_next(const unsigned char* p, std::size_t size, std::size_t* pos, IpsRecord* r, int* fault)
{
    const unsigned char* h = p + *pos;
    const std::size_t have = size - *pos;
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
    r->offset = (std::uint32_t{h[0]} << 16) | (std::uint32_t{h[1]} << 8) | h[2];
    r->size = (unsigned{h[3]} << 8) | h[4];
    if (r->size != 0) {
        if (have - 5 < r->size)
            return 0;
        r->data = h + 5;
        *pos += 5 + r->size;
        return 1;
    }
    if (have < 8)
        return 0;
    r->size = (unsigned{h[5]} << 8) | h[6];
    r->data = nullptr;
    r->value = h[7];
    if (r->size == 0) {
        *fault = IPS_FAULT_ZERO_RUN;
        return 0;
    }
    *pos += 8;
    return 1;
}

// Where a record lands once shifted, or -1 outside the offsets a patch has.
std::int64_t ips_shifted(std::uint32_t offset, std::int64_t shift)
{
    // A larger shift moves every offset out, and would overflow the sum.
    if (shift < -std::int64_t{IPS_MAX_OFFSET} || shift > std::int64_t{IPS_MAX_OFFSET})
        return -1;
    const std::int64_t at = std::int64_t{offset} + shift;
    return at < 0 || at > std::int64_t{IPS_MAX_OFFSET} ? -1 : at;
}

}  // namespace

int ips_check(const unsigned char* patch, std::size_t size, std::int64_t shift, IpsFacts* facts)
{
    *facts = IpsFacts{};
    if (size < 5 || std::memcmp(patch, IPS_MAGIC, 5) != 0) {
        const std::size_t n = size < 5 ? size : 5;
        facts->fault = n == 0 || std::memcmp(patch, IPS_MAGIC, n) == 0 ? IPS_FAULT_CUT : IPS_FAULT_MAGIC;
        return 0;
    }
    std::size_t pos = 5;
    IpsRecord r;
    int fault = IPS_FAULT_NONE;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const std::int64_t at = ips_shifted(r.offset, shift);
        if (at < 0) {
            facts->fault = IPS_FAULT_SHIFT;
            return 0;
        }
        ++facts->records;
        if (static_cast<std::uint64_t>(at) + r.size > facts->end)
            facts->end = static_cast<std::uint32_t>(at + r.size);
    }
    if (fault != IPS_FAULT_NONE) {
        facts->fault = fault;
        return 0;
    }
    const std::size_t after = size - pos;
    if (after == 3) {
        const std::uint32_t t = (std::uint32_t{patch[pos]} << 16) | (std::uint32_t{patch[pos + 1]} << 8) |
                                patch[pos + 2];
        const std::int64_t at = ips_shifted(t, shift);
        if (at < 0) {
            facts->fault = IPS_FAULT_SHIFT;
            return 0;
        }
        facts->truncates = 1;
        facts->truncate_to = static_cast<std::uint32_t>(at);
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

std::uint64_t ips_laid_size(const IpsFacts* facts, std::uint64_t image_size)
{
    const std::uint64_t end = facts->end;
    if (!facts->truncates)
        return end > image_size ? end : image_size;
    const std::uint64_t t = facts->truncate_to;
    const std::uint64_t a = end < t ? end : t, b = image_size < t ? image_size : t;
    return a > b ? a : b;
}

int ips_lay(const unsigned char* patch, std::size_t size, std::int64_t shift, const IpsFacts* facts,
            unsigned char* image, std::size_t image_size, unsigned char* marks, std::int64_t* clash)
{
    // Records are cut to the result's length as they are laid: a truncation
    // would cut off what they wrote past it anyway.
    const std::uint64_t laid = ips_laid_size(facts, image_size);
    if (laid > image_size)
        std::memset(image + image_size, 0, static_cast<std::size_t>(laid - image_size));
    bool changed = laid != image_size;
    std::int64_t first = -1;
    std::size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const std::uint64_t at = static_cast<std::uint64_t>(std::int64_t{r.offset} + shift);
        if (at >= laid)
            continue;
        const std::size_t n = static_cast<std::size_t>(laid - at < r.size ? laid - at : r.size);
        unsigned char* to = image + at;
        if (marks) {
            for (std::size_t k = 0; k < n; ++k) {
                const unsigned char v = r.data ? r.data[k] : r.value;
                if (to[k] != v && marks_test(marks, at + k)) {
                    if (first < 0 || static_cast<std::int64_t>(at + k) < first)
                        first = static_cast<std::int64_t>(at + k);
                    break;
                }
            }
        }
        if (r.data) {
            if (!changed)
                changed = std::memcmp(to, r.data, n) != 0;
            std::memcpy(to, r.data, n);
        } else {
            for (std::size_t k = 0; k < n && !changed; ++k)
                changed = to[k] != r.value;
            std::memset(to, r.value, n);
        }
    }
    if (marks) {
        // Marked only now, so that a record overwriting an earlier one of
        // the same patch is no clash.
        pos = 5;
        while (ips_next(patch, size, &pos, &r, &fault)) {
            const std::uint64_t at = static_cast<std::uint64_t>(std::int64_t{r.offset} + shift);
            if (at < laid)
                marks_set(marks, at, at + r.size < laid ? at + r.size : laid, true);
        }
        if (laid < image_size && laid < IPS_REACH)
            marks_set(marks, laid, image_size < IPS_REACH ? image_size : IPS_REACH, false);
        *clash = first;
    }
    return changed ? 1 : 0;
}

int ips_lay_window(const unsigned char* patch, std::size_t size, std::int64_t shift, const IpsFacts* facts,
                   std::size_t image_size, unsigned char* window, std::uint64_t lo, std::size_t n, IpsWindows* walk)
{
    // As ips_lay lays the whole: the bytes the patch adds start as zeros,
    // and records are cut to the result's length.
    const std::uint64_t laid = ips_laid_size(facts, image_size);
    const std::uint64_t hi = laid < lo + n ? laid : lo + n;
    if (hi <= lo)
        return 0;
    if (laid > image_size && image_size < hi) {
        const std::uint64_t from = image_size > lo ? image_size : lo;
        std::memset(window + (from - lo), 0, static_cast<std::size_t>(hi - from));
    }
    bool changed = false;
    // Records before walk->next end before this window; with their offsets
    // in ascending order, the walk ends at the first past it.
    std::size_t pos = walk && walk->next > 5 ? walk->next : 5;
    const bool ordered = walk && walk->order > 0;
    bool before = true;   // every record so far ends by hi
    std::uint64_t last = 0;
    int order = 1;
    IpsRecord r;
    int fault;
    std::size_t at_record = pos;
    for (; ips_next(patch, size, &pos, &r, &fault); at_record = pos) {
        const std::uint64_t at = static_cast<std::uint64_t>(std::int64_t{r.offset} + shift);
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
        const std::uint64_t from = at > lo ? at : lo, to = at + r.size < hi ? at + r.size : hi;
        if (from >= to)
            continue;
        unsigned char* w = window + (from - lo);
        const std::size_t m = static_cast<std::size_t>(to - from);
        if (r.data) {
            const unsigned char* d = r.data + (from - at);
            if (!changed)
                changed = std::memcmp(w, d, m) != 0;
            std::memcpy(w, d, m);
        } else {
            for (std::size_t k = 0; k < m && !changed; ++k)
                changed = w[k] != r.value;
            std::memset(w, r.value, m);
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

int ips_writes(const unsigned char* patch, std::size_t size, std::int64_t shift, std::uint64_t offset)
{
    return ips_covers(patch, size, shift, offset);
}

int ips_covers(const unsigned char* patch, std::size_t size, std::int64_t shift, std::uint64_t offset)
{
    return ips_covers_range(patch, size, shift, offset, offset + 1);
}

std::size_t ips_values_at(const unsigned char* patch, std::size_t size, std::int64_t shift,
                          const std::uint64_t* offsets, std::size_t count, unsigned char* values,
                          unsigned char* covered)
{
    std::size_t pos = 5, found = 0;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const std::uint64_t at = static_cast<std::uint64_t>(std::int64_t{r.offset} + shift);
        // The first offset at or past the record's start, by halves.
        std::size_t lo = 0, hi = count;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (offsets[mid] < at)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (std::size_t k = lo; k < count && offsets[k] - at < r.size; ++k) {
            values[k] = r.data ? r.data[offsets[k] - at] : r.value;
            found += covered[k] == 0;
            covered[k] = 1;
        }
    }
    return found;
}

int ips_covers_range(const unsigned char* patch, std::size_t size, std::int64_t shift, std::uint64_t lo,
                     std::uint64_t hi)
{
    std::size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const std::uint64_t at = static_cast<std::uint64_t>(std::int64_t{r.offset} + shift);
        if (at < hi && at + r.size > lo)
            return 1;
    }
    return 0;
}

// Walks the records of the patch inside an image of image_size bytes: at
// each, copies from the image to saved (save) or back. Returns the bytes.
static std::uint64_t ips_copy_under(const unsigned char* patch, std::size_t size, std::int64_t shift,
                                    unsigned char* image, std::size_t image_size, unsigned char* saved,
                                    bool save)
{
    std::uint64_t total = 0;
    std::size_t pos = 5;
    IpsRecord r;
    int fault;
    while (ips_next(patch, size, &pos, &r, &fault)) {
        const std::uint64_t at = static_cast<std::uint64_t>(std::int64_t{r.offset} + shift);
        if (at >= image_size)
            continue;
        const std::size_t n = static_cast<std::size_t>(image_size - at < r.size ? image_size - at : r.size);
        if (saved && save)
            std::memcpy(saved + total, image + at, n);
        else if (saved)
            std::memcpy(image + at, saved + total, n);
        total += n;
    }
    return total;
}

std::uint64_t ips_save(const unsigned char* patch, std::size_t size, std::int64_t shift, const unsigned char* image,
                       std::size_t image_size, unsigned char* saved)
{
    // Saving only reads the image.
    return ips_copy_under(patch, size, shift, const_cast<unsigned char*>(image), image_size, saved, true);
}

void ips_restore(const unsigned char* patch, std::size_t size, std::int64_t shift, unsigned char* image,
                 std::size_t image_size, const unsigned char* saved)
{
    ips_copy_under(patch, size, shift, image, image_size, const_cast<unsigned char*>(saved), false);
}
