// ips.cpp -- IPS patches: the stream of records (open, read, write,
// close), the whole patch in memory (check, lay, save and restore), and the
// smallest patch between two images (diff).

#include <cartkit/ips.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartsys.h"
#include "marks.h"
#include "patchface.h"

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

constexpr unsigned char IPS_EOF[3] = {'E', 'O', 'F'};

// The offset whose three bytes spell the end marker.
constexpr std::uint32_t IPS_EOF_OFFSET = 0x454F46;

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

// Record offsets are three bytes wide.
constexpr std::uint32_t IPS_MAX_OFFSET = 0xFFFFFF;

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

const char* ips_fault_name(int fault)
{
    switch (fault) {
    case IPS_FAULT_NONE: return "No fault.";
    case IPS_FAULT_MAGIC: return "Not an IPS patch.";
    case IPS_FAULT_CUT: return "Patch cut short.";
    case IPS_FAULT_NO_EOF: return "Patch cut short: no end marker.";
    case IPS_FAULT_ZERO_RUN: return "Run-length record of count 0.";
    case IPS_FAULT_SHIFT: return "Offset shifted out of range.";
    case IPS_FAULT_RECORD_AT_EOF: return "Records after the end marker: a record at 0x454F46 reads as the end marker.";
    default: return "Unknown fault.";
    }
}

int ips_stop_fault(IpsStop stop)
{
    switch (stop) {
    case IPS_STOP_CUT: return IPS_FAULT_CUT;
    case IPS_STOP_ZERO_RUN: return IPS_FAULT_ZERO_RUN;
    case IPS_STOP_NO_EOF: return IPS_FAULT_NO_EOF;
    case IPS_STOP_READ_ERROR: return -1;
    default: return IPS_FAULT_NONE;
    }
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

// ---------------------------------------------------------------------------
// The smallest patch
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
// Over a stretch of plain bytes (each must be written and differs from the
// one before) no run pays, and once F has risen by one at such a byte, it
// rises by one at each next while the start that makes the least key stays
// in the window: those bytes too are passed in one step.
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

namespace {

// The window of record starts for an end: a record is at most this long.
constexpr std::int64_t DIFF_WINDOW = IPS_MAX_RECORD;

// A queue of entries within one window; the capacity is a power of two above
// the window, so that positions wrap by a mask.
constexpr std::size_t DIFF_QUEUE = std::size_t{1} << 17;
static_assert(DIFF_QUEUE > DIFF_WINDOW + 2, "a window fits the queue");

// Positions are below 2^24 and F below 8 a byte, so 32 bits hold both.
struct DiffEntry {
    std::int32_t pos;
    std::int32_t key;    // F(pos) - pos for a data start; F(pos) for a step of F
};

struct DiffQueue {
    DiffEntry* e;
    std::size_t head, tail;  // entries e[head .. tail), masked
};

constexpr std::size_t DIFF_MASK = DIFF_QUEUE - 1;

// Adds a data start, dropping those it beats: a later start with no larger key.
void diff_push_start(DiffQueue* q, std::int64_t pos, std::int64_t f)
{
    const std::int32_t key = static_cast<std::int32_t>(f - pos);
    while (q->tail != q->head && q->e[(q->tail - 1) & DIFF_MASK].key >= key)
        --q->tail;
    q->e[q->tail++ & DIFF_MASK] = DiffEntry{static_cast<std::int32_t>(pos), key};
}

struct DiffBits {
    unsigned char* bits;   // zero where not set
    std::size_t room;      // bytes
    std::uint64_t n;       // bits written
    bool failed;           // memory ran out
};

// Makes room for more bits past the n written.
bool diff_room(DiffBits* b, std::uint64_t more)
{
    const std::uint64_t need = (b->n + more) / 8 + 1;
    if (need <= b->room)
        return true;
    std::size_t room = b->room + b->room / 2;
    if (room < need)
        room = static_cast<std::size_t>(need);
    unsigned char* grown = static_cast<unsigned char*>(std::realloc(b->bits, room));
    if (!grown) {
        b->failed = true;
        return false;
    }
    std::memset(grown + b->room, 0, room - b->room);
    b->bits = grown;
    b->room = room;
    return true;
}

// The first byte at or after k (below end) that must be written, or end.
std::size_t diff_next_must(const unsigned char* o, std::size_t n, const unsigned char* mod, std::size_t k,
                           std::size_t end)
{
    const std::size_t same = n < end ? n : end;
    while (k + 8 <= same) {
        std::uint64_t a, b;
        std::memcpy(&a, o + k, 8);
        std::memcpy(&b, mod + k, 8);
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
std::size_t diff_prev_must(const unsigned char* o, std::size_t n, const unsigned char* mod, std::size_t k)
{
    if (k > n)
        return k;
    while (k >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, o + k - 8, 8);
        std::memcpy(&b, mod + k - 8, 8);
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
std::size_t diff_value_start(const unsigned char* mod, std::size_t lo, std::size_t k)
{
    const std::uint64_t all = 0x0101010101010101u * mod[k];
    while (k >= lo + 8) {
        std::uint64_t a;
        std::memcpy(&a, mod + k - 8, 8);
        if (a != all)
            break;
        k -= 8;
    }
    while (k > lo && mod[k - 1] == mod[k])
        --k;
    return k;
}

bool diff_must(const unsigned char* o, std::size_t n, const unsigned char* mod, std::size_t k)
{
    return k >= n || o[k] != mod[k];
}

// 1 when no byte of the eight in x is zero.
bool diff_no_zero_byte(std::uint64_t x)
{
    return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0;
}

std::uint64_t diff_load(const unsigned char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

// The first byte at or after k (k > 0, below end) that is not plain, or
// end: plain bytes must be written and differ from the byte before them.
std::size_t diff_plain_end(const unsigned char* o, std::size_t n, const unsigned char* mod, std::size_t k,
                           std::size_t end)
{
    while (k + 8 <= end) {
        const std::uint64_t b = diff_load(mod + k);
        if (!diff_no_zero_byte(b ^ diff_load(mod + k - 1)) || (k + 8 <= n ? !diff_no_zero_byte(b ^ diff_load(o + k)) : k < n))
            break;
        k += 8;
    }
    while (k < end && mod[k] != mod[k - 1] && diff_must(o, n, mod, k))
        ++k;
    return k;
}

// How many bytes before k (no more than most, and none below lo) must be
// written, counting back from k - 1.
std::size_t diff_must_back(const unsigned char* o, std::size_t n, const unsigned char* mod, std::size_t k,
                           std::size_t most)
{
    std::size_t count = 0;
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
std::uint64_t diff_bits_before(const unsigned char* bits, std::uint64_t hi)
{
    const std::uint64_t lo = hi - 64;
    const unsigned shift = static_cast<unsigned>(lo & 7);
    std::uint64_t w = diff_load(bits + (lo >> 3)) >> shift;
    if (shift != 0)
        w |= std::uint64_t{bits[(lo >> 3) + 8]} << (64 - shift);
    return w;
}

// The leading zero bits of x, 64 for 0.
unsigned diff_leading_zeros(std::uint64_t x)
{
#if defined(__GNUC__) || defined(__clang__)
    return x == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(x));
#else
    unsigned z = 0;
    for (std::uint64_t top = std::uint64_t{1} << 63; z < 64 && !(x & top); top >>= 1)
        ++z;
    return z;
#endif
}

// How many codes "10" (a rise of one) end at bit hi, going back: at most 31
// at a time, since the code before the last must be seen to end there.
unsigned diff_rises_of_one(const unsigned char* bits, std::uint64_t hi)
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
void diff_put_rises_of_one(DiffBits* b, std::uint64_t count)
{
    for (; count > 0 && (b->n & 6) != 0; --count, b->n += 2)
        b->bits[b->n >> 3] = static_cast<unsigned char>(b->bits[b->n >> 3] | (1u << (b->n & 7)));
    // Four codes a byte, the ones on even bits or on odd ones.
    const unsigned char pattern = (b->n & 1) ? 0xAA : 0x55;
    const std::uint64_t whole = count / 4;
    unsigned char* p = b->bits + (b->n >> 3);
    for (std::uint64_t k = 0; k < whole; ++k)
        p[k] = static_cast<unsigned char>(p[k] | pattern);
    b->n += 8 * whole;
    for (count -= 4 * whole; count > 0; --count, b->n += 2)
        b->bits[b->n >> 3] = static_cast<unsigned char>(b->bits[b->n >> 3] | (1u << (b->n & 7)));
}

unsigned char* diff_put_head(unsigned char* w, std::uint32_t offset, unsigned size)
{
    w[0] = static_cast<unsigned char>(offset >> 16);
    w[1] = static_cast<unsigned char>(offset >> 8);
    w[2] = static_cast<unsigned char>(offset);
    w[3] = static_cast<unsigned char>(size >> 8);
    w[4] = static_cast<unsigned char>(size);
    return w + 5;
}

}  // namespace

int ips_diff(const unsigned char* original, std::size_t original_size, const unsigned char* modified,
             std::size_t modified_size, unsigned char** patch, std::size_t* patch_size)
{
    *patch = nullptr;
    *patch_size = 0;
    const std::size_t n = original_size, m = modified_size;
    if (m > IPS_MAX_IMAGE || (m == IPS_MAX_IMAGE && n > m))
        return 0;
    const unsigned char* o = original;
    const unsigned char* mod = modified;
    const std::int64_t eof_at = IPS_EOF_OFFSET;

    DiffEntry* space = static_cast<DiffEntry*>(std::malloc(2 * DIFF_QUEUE * sizeof(DiffEntry)));
    DiffBits b{nullptr, 0, 0, false};
    if (!space || !diff_room(&b, m / 2 + 64)) {
        std::free(space);
        std::free(b.bits);
        return -1;
    }
    DiffQueue starts{space, 0, 0};               // data starts, keys increasing
    DiffQueue steps{space + DIFF_QUEUE, 0, 0};   // where F rises, and to what
    const std::size_t mask = DIFF_MASK;
    steps.e[steps.tail++ & mask] = DiffEntry{0, 0};

    // The forward pass: f is F(pos).
    std::int64_t f = 0;
    std::size_t pos = 0;
    std::size_t run_start = 0;   // where the value of byte pos - 1 begins
    while (pos < m) {
        if (!diff_must(o, n, mod, pos)) {
            const std::size_t end = diff_next_must(o, n, mod, pos, m);
            // The value run holding byte end - 1.
            const std::size_t k = diff_value_start(mod, pos, end - 1);
            if (k > pos || pos == 0 || mod[pos - 1] != mod[end - 1])
                run_start = k;
            if (static_cast<std::int64_t>(end) == eof_at && end - 1 >= pos)
                diff_push_start(&starts, static_cast<std::int64_t>(end - 1), f);
            pos = end;
            continue;
        }
        const std::int64_t i = static_cast<std::int64_t>(pos);
        if (i != eof_at)
            diff_push_start(&starts, i, f);
        const std::int64_t j = i + 1;
        while (starts.head != starts.tail && starts.e[starts.head & mask].pos < j - DIFF_WINDOW)
            ++starts.head;
        std::int64_t best = INT64_MAX;
        if (starts.head != starts.tail)
            best = j + 5 + starts.e[starts.head & mask].key;
        if (pos == 0 || mod[pos] != mod[pos - 1])
            run_start = pos;
        std::int64_t lo = static_cast<std::int64_t>(run_start);
        if (lo < j - DIFF_WINDOW)
            lo = j - DIFF_WINDOW;
        if (lo == eof_at)
            ++lo;
        if (lo < j) {
            while (steps.tail - steps.head >= 2 && steps.e[(steps.head + 1) & mask].pos <= lo)
                ++steps.head;
            const std::int64_t run = steps.e[steps.head & mask].key + 8;
            if (run < best)
                best = run;
        }
        const std::int64_t rise = best - f;
        if (best == INT64_MAX || !diff_room(&b, static_cast<std::uint64_t>(rise) + 64)) {
            b.failed = true;
            break;
        }
        for (std::int64_t k = 0; k < rise; ++k, ++b.n)
            b.bits[b.n >> 3] = static_cast<unsigned char>(b.bits[b.n >> 3] | (1u << (b.n & 7)));
        ++b.n;
        if (rise > 0) {
            f = best;
            steps.e[steps.tail++ & mask] = DiffEntry{static_cast<std::int32_t>(j), static_cast<std::int32_t>(f)};
        }
        pos = static_cast<std::size_t>(j);
        if (rise != 1 || run_start != static_cast<std::size_t>(i) || i == eof_at || pos >= m)
            continue;
        // A data record that goes on over bytes that must be written and
        // differ from the byte before: no run pays there, and while the
        // start that makes the best key stays in the window, F rises by
        // one a byte and the last start moves along with the same key. Those
        // bytes are passed in one step.
        std::size_t limit = static_cast<std::size_t>(starts.e[starts.head & mask].pos + DIFF_WINDOW);
        if (limit > m)
            limit = m;
        if (eof_at >= j && static_cast<std::size_t>(eof_at) < limit)
            limit = static_cast<std::size_t>(eof_at);
        const std::size_t end = diff_plain_end(o, n, mod, pos, limit);
        if (end == pos)
            continue;
        const std::uint64_t count = end - pos;
        if (!diff_room(&b, 2 * count + 64)) {
            b.failed = true;
            break;
        }
        diff_put_rises_of_one(&b, count);
        starts.e[(starts.tail - 1) & mask].pos = static_cast<std::int32_t>(end - 1);
        // F rose at every byte, but a run can start no earlier than the
        // last of them (end - 1, where the next value begins), so only the
        // steps at end - 1 and end are ever looked up again.
        f += static_cast<std::int64_t>(count);
        if (count > 1)
            steps.e[steps.tail++ & mask] = DiffEntry{static_cast<std::int32_t>(end - 1), static_cast<std::int32_t>(f - 1)};
        steps.e[steps.tail++ & mask] = DiffEntry{static_cast<std::int32_t>(end), static_cast<std::int32_t>(f)};
        if (steps.head < steps.tail - 2)
            steps.head = steps.tail - 2;
        run_start = end - 1;
        pos = end;
    }
    std::free(space);
    if (b.failed) {
        std::free(b.bits);
        return -1;
    }

    const bool truncates = m < n;
    const std::size_t total = 5 + static_cast<std::size_t>(f) + 3 + (truncates ? 3 : 0);
    unsigned char* out = static_cast<unsigned char*>(std::malloc(total));
    if (!out) {
        std::free(b.bits);
        return -1;
    }
    std::memcpy(out, IPS_MAGIC, 5);
    unsigned char* w = out + total;
    if (truncates) {
        w -= 3;
        w[0] = static_cast<unsigned char>(m >> 16);
        w[1] = static_cast<unsigned char>(m >> 8);
        w[2] = static_cast<unsigned char>(m);
    }
    w -= 3;
    std::memcpy(w, IPS_EOF, 3);

    // Back from m: fj is F(j), and bit is where the codes of the bytes
    // before j end.
    std::int64_t j = static_cast<std::int64_t>(m), fj = f;
    std::uint64_t bit = b.n;
    bool sound = true;
    while (j > 0 && sound) {
        if (!diff_must(o, n, mod, static_cast<std::size_t>(j - 1))) {
            // Bytes that need not be written: F stays, and they have no code.
            j = static_cast<std::int64_t>(diff_prev_must(o, n, mod, static_cast<std::size_t>(j - 1)));
            continue;
        }
        const unsigned char value = mod[j - 1];
        bool same = true;
        std::int64_t i = j, fi = fj;
        for (;;) {
            if (i == 0 || j - i >= DIFF_WINDOW) {
                sound = false;
                break;
            }
            if (diff_must(o, n, mod, static_cast<std::size_t>(i - 1))) {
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
                    std::size_t most = static_cast<std::size_t>(DIFF_WINDOW - (j - i));
                    const unsigned ones = diff_rises_of_one(b.bits, bit);
                    if (ones < most)
                        most = ones;
                    const std::size_t t = diff_must_back(o, n, mod, static_cast<std::size_t>(i), most);
                    if (t == 0)
                        break;
                    bit -= 2 * t;
                    fi -= static_cast<std::int64_t>(t);
                    i -= static_cast<std::int64_t>(t);
                    if (t < 31)
                        break;
                }
                continue;
            }
            if (i == eof_at)
                continue;
            const unsigned size = static_cast<unsigned>(j - i);
            if (same && fi + 8 == fj) {
                if (w - out < 5 + 8) {
                    sound = false;
                    break;
                }
                w -= 8;
                diff_put_head(w, static_cast<std::uint32_t>(i), 0);
                w[5] = static_cast<unsigned char>(size >> 8);
                w[6] = static_cast<unsigned char>(size);
                w[7] = value;
                break;
            }
            if (fi + 5 + (j - i) == fj) {
                if (w - out < static_cast<std::ptrdiff_t>(5 + 5 + size)) {
                    sound = false;
                    break;
                }
                w -= 5 + size;
                std::memcpy(diff_put_head(w, static_cast<std::uint32_t>(i), size), mod + i, size);
                break;
            }
        }
        j = i;
        fj = fi;
    }
    std::free(b.bits);
    if (!sound || w != out + 5 || fj != 0) {
        // The path does not add up: a fault of this code, never of the images.
        std::free(out);
        return -1;
    }
    *patch = out;
    *patch_size = total;
    return 1;
}

// ---------------------------------------------------------------------------
// IPS through the face (patch.h): the calls above, with the facts of
// ips_check kept in the face's.

int ips_patch_check(const unsigned char* patch, std::size_t size, std::int64_t shift, PatchFacts* facts)
{
    facts->in_place = 1;
    const int ok = ips_check(patch, size, shift, &facts->ips);
    int fault = PATCH_FAULT_NONE;
    switch (facts->ips.fault) {
    case IPS_FAULT_NONE: break;
    case IPS_FAULT_MAGIC: fault = PATCH_FAULT_FORMAT; break;
    case IPS_FAULT_CUT: fault = PATCH_FAULT_CUT; break;
    case IPS_FAULT_NO_EOF: fault = PATCH_FAULT_NO_EOF; break;
    case IPS_FAULT_ZERO_RUN: fault = PATCH_FAULT_ZERO_RUN; break;
    default: fault = PATCH_FAULT_SHIFT; break;
    }
    facts->fault = facts->stop = fault;
    facts->stop_at = size;
    return ok;
}

int ips_patch_choose(const unsigned char*, std::size_t, const PatchFacts*, const unsigned char*, std::size_t, int,
                     PatchChoice* choice)
{
    // No CRC-32 tells the image: any will do.
    return choice->image = PATCH_IMAGE_ANY;
}

std::uint64_t ips_patch_laid_size(const PatchFacts* facts, std::uint64_t image_size, int)
{
    return ips_laid_size(&facts->ips, image_size);
}

int ips_patch_lay(const unsigned char* patch, std::size_t size, const PatchFacts* facts, const unsigned char* image,
                  std::size_t image_size, unsigned char* out, PatchLay* lay)
{
    if (out != image && image_size != 0)
        std::memcpy(out, image, image_size);
    lay->changed = ips_lay(patch, size, facts->shift, &facts->ips, out, image_size, lay->marks, &lay->clash);
    return 1;
}
