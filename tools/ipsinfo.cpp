// ipsinfo.cpp -- show what an IPS patch does before it is applied.
//
// Usage: ipsinfo [--summary] [--json] PATCH
//
// Lists each record (its range, size and kind, and whether it overwrites bytes
// that an earlier record wrote), then a summary: the counts, the bytes
// written, the smallest image the patch fits, the overlaps, whether the
// offsets ascend, and how the patch ends. --json writes the same as one JSON
// object. The report streams as the patch is read; memory stays the same
// for any patch, since a bitmap of the whole IPS address space tells which
// bytes have been written.
//
// The walk over the records is a plain function, so that the fuzz target can
// compile this file with IPSINFO_NO_MAIN and call it.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cartio.h"
#include "options.h"
#include "ips.h"
#include "patchopen.h"

// ---------------------------------------------------------------------------
// Bytes written so far

// A record reaches at most 65,535 bytes past the last 24-bit offset.
constexpr std::uint32_t IPS_SPACE = 0x1000000 + 0xFFFF;

static std::uint64_t written[(IPS_SPACE + 63) / 64];

// Bits set in w: one instruction where the machine has it; elsewhere the
// compiler's builtin would call libgcc_s, which the program does not load
// for this, so the bits are added in place.
static unsigned ipsinfo_popcount(std::uint64_t w)
{
#if defined(__POPCNT__)
    return static_cast<unsigned>(__builtin_popcountll(w));
#else
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((w * 0x0101010101010101ull) >> 56);
#endif
}

// Marks the bytes [lo, hi) as written (hi > lo) and returns how many of them
// had been written before.
static std::uint32_t ipsinfo_mark(std::uint32_t lo, std::uint32_t hi)
{
    const std::uint32_t first = lo >> 6, last = (hi - 1) >> 6;
    const std::uint64_t head = ~std::uint64_t{0} << (lo & 63);
    const std::uint64_t tail = ~std::uint64_t{0} >> (63 - ((hi - 1) & 63));
    if (first == last) {
        const std::uint64_t mask = head & tail;
        const unsigned before = ipsinfo_popcount(written[first] & mask);
        written[first] |= mask;
        return before;
    }
    std::uint32_t before = ipsinfo_popcount(written[first] & head);
    written[first] |= head;
    for (std::uint32_t k = first + 1; k < last; ++k) {
        before += ipsinfo_popcount(written[k]);
        written[k] = ~std::uint64_t{0};
    }
    before += ipsinfo_popcount(written[last] & tail);
    written[last] |= tail;
    return before;
}

// Forgets every byte marked, for a walk over another patch.
void ipsinfo_forget()
{
    std::memset(written, 0, sizeof written);
}

// ---------------------------------------------------------------------------
// The walk

// What the summary tells.
struct IpsSummary {
    std::uint64_t records, data, runs, bytes;
    std::uint64_t target;         // highest offset + size
    std::uint64_t overlapping;    // records that overwrite earlier bytes
    std::uint64_t overwritten;    // bytes they overwrite
    bool ascending;
    IpsStop stop;
    std::uint64_t trailing;       // bytes after "EOF"
    std::uint32_t truncate_to;    // their value when there are exactly three
    bool records_after;           // they are records: a record at 0x454F46 ended reading
};

static unsigned char buffer[IPS_MAX_RECORD + 1];

enum IpsReport { REPORT_NONE, REPORT_TEXT, REPORT_JSON };

// Reads every record of the patch into *s, writing a line for each to
// standard output in the given form, then finds out how the patch ends.
// The bytes marked as written stay marked from an earlier walk: call
// ipsinfo_forget between walks over different patches.
void ipsinfo_walk(Ips* ips, IpsReport form, IpsSummary* s)
{
    *s = IpsSummary{};
    s->ascending = true;
    std::uint32_t addr, previous = 0;
    unsigned size;
    while (ips_read(buffer, &addr, &size, ips)) {
        unsigned char value = 0;
        const bool run = ips_last_run(ips, &value) != 0;
        const std::uint32_t before = ipsinfo_mark(addr, addr + size);
        ++s->records;
        ++(run ? s->runs : s->data);
        s->bytes += size;
        if (addr + std::uint64_t{size} > s->target)
            s->target = addr + std::uint64_t{size};
        if (before != 0) {
            ++s->overlapping;
            s->overwritten += before;
        }
        if (s->records > 1 && addr < previous)
            s->ascending = false;
        previous = addr;
        if (form == REPORT_NONE)
            continue;
        if (form == REPORT_JSON) {
            std::printf(s->records == 1 ? "\n  {\"offset\": %lu, \"size\": %u, \"run\": %s"
                                        : ",\n  {\"offset\": %lu, \"size\": %u, \"run\": %s",
                        static_cast<unsigned long>(addr), size, run ? "true" : "false");
            if (run)
                std::printf(", \"value\": %u}", value);
            else
                std::putchar('}');
        } else {
            std::printf("%8llu  %06lX-%06lX  %5u  ", static_cast<unsigned long long>(s->records),
                        static_cast<unsigned long>(addr), static_cast<unsigned long>(addr + size - 1), size);
            if (run)
                std::printf("run of %02X", value);
            else
                std::fputs("data", stdout);
            if (before != 0)
                std::printf("  overwrites %lu bytes", static_cast<unsigned long>(before));
            std::putchar('\n');
        }
        // A report nobody receives is not worth reading on for.
        if ((s->records & 0xFFF) == 0 && std::ferror(stdout))
            return;
    }
    s->stop = ips_stop(ips);
    if (s->stop == IPS_STOP_EOF) {
        unsigned char first[3] = {0, 0, 0};
        if (!ips_trailing(ips, first, &s->trailing))
            s->stop = IPS_STOP_READ_ERROR;
        s->truncate_to = (std::uint32_t{first[0]} << 16) | (std::uint32_t{first[1]} << 8) | first[2];
        s->records_after = ips_trailing_records(ips) != 0;
    }
}

#ifndef IPSINFO_NO_MAIN

// ---------------------------------------------------------------------------
// The report

// Writes s as a JSON string: quoted, escaped, and with every byte that is not
// part of valid UTF-8 as U+FFFD.
static void ipsinfo_json_string(const char* s)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + std::strlen(s);
    std::putchar('"');
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c == '"' || c == '\\')
                std::printf("\\%c", c);
            else if (c == '\n')
                std::fputs("\\n", stdout);
            else if (c == '\t')
                std::fputs("\\t", stdout);
            else if (c < 0x20 || c == 0x7F)
                std::printf("\\u%04X", c);
            else
                std::putchar(c);
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        const int n = cart_utf8_length(p, end, &cp);
        if (n == 0) {
            std::fputs("\xEF\xBF\xBD", stdout);
            ++p;
        } else {
            std::fwrite(p, 1, static_cast<std::size_t>(n), stdout);
            p += n;
        }
    }
    std::putchar('"');
}

static const char* ipsinfo_end_key(const IpsSummary& s)
{
    switch (s.stop) {
    case IPS_STOP_EOF:
        return s.trailing == 0 ? "eof" : s.trailing == 3 ? "truncate" : s.records_after ? "record_at_eof" : "trailing";
    case IPS_STOP_CUT: return "cut";
    case IPS_STOP_ZERO_RUN: return "zero_run";
    default: return "no_eof";
    }
}

static void ipsinfo_text_summary(const IpsSummary& s)
{
    std::printf("Records: %llu\n", static_cast<unsigned long long>(s.records));
    std::printf("Data records: %llu\n", static_cast<unsigned long long>(s.data));
    std::printf("Run records: %llu\n", static_cast<unsigned long long>(s.runs));
    std::printf("Bytes written: %llu\n", static_cast<unsigned long long>(s.bytes));
    std::printf("Target size: %llu\n", static_cast<unsigned long long>(s.target));
    std::printf("Overlapping records: %llu\n", static_cast<unsigned long long>(s.overlapping));
    std::printf("Overwritten bytes: %llu\n", static_cast<unsigned long long>(s.overwritten));
    std::printf("Ascending: %s\n", s.ascending ? "Yes" : "No");
    const unsigned long long next = s.records + 1;
    switch (s.stop) {
    case IPS_STOP_EOF:
        if (s.trailing == 0)
            std::puts("End: at the end marker");
        else if (s.trailing == 3)
            std::printf("End: at the end marker, then the truncation size %lu (0x%06lX)\n",
                        static_cast<unsigned long>(s.truncate_to), static_cast<unsigned long>(s.truncate_to));
        else if (s.records_after)
            std::printf("End: at a record at 0x454F46, which reads as the end marker; %llu bytes of records after it\n",
                        static_cast<unsigned long long>(s.trailing));
        else
            std::printf("End: at the end marker, then %llu other bytes\n",
                        static_cast<unsigned long long>(s.trailing));
        break;
    case IPS_STOP_CUT: std::printf("End: cut inside record %llu\n", next); break;
    case IPS_STOP_ZERO_RUN: std::printf("End: a run of count 0 at record %llu, where reading stops\n", next); break;
    default: std::puts("End: no end marker, after a whole record"); break;
    }
}

static void ipsinfo_json_summary(const IpsSummary& s)
{
    std::printf(" \"data_records\": %llu, \"run_records\": %llu, \"bytes_written\": %llu, \"target_size\": %llu,\n",
                static_cast<unsigned long long>(s.data), static_cast<unsigned long long>(s.runs),
                static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.target));
    std::printf(" \"overlapping_records\": %llu, \"overwritten_bytes\": %llu, \"ascending\": %s,\n",
                static_cast<unsigned long long>(s.overlapping), static_cast<unsigned long long>(s.overwritten),
                s.ascending ? "true" : "false");
    const char* key = ipsinfo_end_key(s);
    std::printf(" \"end\": \"%s\"", key);
    if (std::strcmp(key, "truncate") == 0)
        std::printf(", \"truncate_to\": %lu", static_cast<unsigned long>(s.truncate_to));
    else if (std::strcmp(key, "trailing") == 0 || std::strcmp(key, "record_at_eof") == 0)
        std::printf(", \"trailing_bytes\": %llu", static_cast<unsigned long long>(s.trailing));
    else if (s.stop == IPS_STOP_CUT || s.stop == IPS_STOP_ZERO_RUN)
        std::printf(", \"end_record\": %llu", static_cast<unsigned long long>(s.records + 1));
    std::puts("}");
}


enum { IPSINFO_SUMMARY, IPSINFO_JSON };
constexpr CartOption IPSINFO_OPTIONS[] = {{"--summary", 0, false, 0}, {"--json", 0, false, 0}};
constexpr CartCommand IPSINFO = {"ipsinfo", "Usage: ipsinfo [--summary] [--json] PATCH\n", 1, IPSINFO_OPTIONS, 2, 1, 1,
                                 false};

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = cart_begin(&IPSINFO, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const bool summary = args.given[IPSINFO_SUMMARY], json = args.given[IPSINFO_JSON];
    const char* name = args.operand[0];

    CartInput in;
    Ips* ips = patch_open(&in, name);
    if (!ips)
        return 1;

    if (json) {
        std::fputs("{\"patch\": ", stdout);
        ipsinfo_json_string(name);
        std::fputs(summary ? ",\n" : ",\n \"records\": [", stdout);
    } else {
        std::fputs("Patch: ", stdout);
        cart_put_clean(stdout, name, std::strlen(name));
        std::fputs(summary ? "\n" : "\n\n", stdout);
    }
    IpsSummary s;
    ipsinfo_walk(ips, summary ? REPORT_NONE : json ? REPORT_JSON : REPORT_TEXT, &s);
    ips_close(ips);
    cart_input_close(&in);
    if (s.stop == IPS_STOP_READ_ERROR) {
        std::fflush(stdout);
        return cart_fail(name, "Read error.");
    }
    if (s.stop == IPS_READING) {
        // Reading stopped for the write error below.
        s.stop = IPS_STOP_NO_EOF;
    }

    if (json) {
        if (!summary)
            std::fputs("],\n", stdout);
        ipsinfo_json_summary(s);
    } else {
        if (!summary)
            std::putchar('\n');
        ipsinfo_text_summary(s);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return cart_fail("ipsinfo", "Write error.");
    return 0;
}

#endif  // IPSINFO_NO_MAIN
