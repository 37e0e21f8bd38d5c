// SPDX-License-Identifier: Zlib
// ipsreport.cpp -- ipsinfo's walk and report (ipsreport.h).

#include "ipsreport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "marks.h"

// Walks an IPS patch once, counting its records and optionally printing each as it is read, then
// prints a summary of the counts and of how the patch ended. The walk needs a bitmap and a record
// buffer, set up before it and freed after; the bitmap carries over between walks unless it is
// cleared. Each walk fills a fresh summary, and the text and JSON printers work from that alone.
int ipsreport_walk_open(IpsWalk* w)
{
    // One bit per address, rounded up to whole bytes (17 addresses would need 3), and zeroed
    // because a set bit means the byte has been written.
    w->marks = static_cast<unsigned char*>(std::calloc((IPS_REACH + 7) / 8, 1));
    w->buffer = static_cast<unsigned char*>(std::malloc(IPS_MAX_RECORD + 1));
    if (w->marks && w->buffer)
        return 1;
    // Either allocation may have failed alone; free accepts null, and both pointers end up null,
    // so closing again does no harm.
    ipsreport_walk_close(w);
    return 0;
}

void ipsreport_walk_close(IpsWalk* w)
{
    std::free(w->marks);
    std::free(w->buffer);
    w->marks = w->buffer = nullptr;
}

void ipsreport_forget(IpsWalk* w)
{
    std::memset(w->marks, 0, (IPS_REACH + 7) / 8);
}

void ipsreport_walk(IpsWalk* w, Ips* ips, IpsReport form, IpsSummary* out)
{
    // The counts are kept apart from what the walk writes to (the marks, the
    // record), so that they stay in registers.
    IpsSummary summary{};
    IpsSummary* const s = &summary;
    s->ascending = true;
    unsigned char* const marks = w->marks;
    unsigned char* const buffer = w->buffer;
    std::uint32_t addr, previous = 0;
    unsigned size;
    while (ips_read(buffer, &addr, &size, ips)) {
        unsigned char value = 0;
        const bool run = ips_last_run(ips, &value) != 0;
        // Marks the record's range and takes back how many of its bytes were marked already. The
        // end is exclusive and worked out in 64 bits, so the sum cannot wrap.
        const std::uint32_t before = static_cast<std::uint32_t>(marks_add(marks, addr, addr + std::uint64_t{size}));
        ++s->records;
        ++(run ? s->runs : s->data);
        s->bytes += size;
        if (addr + std::uint64_t{size} > s->target)
            s->target = addr + std::uint64_t{size};
        if (before != 0) {
            ++s->overlapping;
            s->overwritten += before;
        }
        // Only the starting offsets of neighbours are compared: an equal offset or an overlap
        // keeps the order ascending, while 0x200 followed by 0x100 ends it for good.
        if (s->records > 1 && addr < previous)
            s->ascending = false;
        previous = addr;
        if (form == REPORT_NONE)
            continue;
        if (form == REPORT_JSON) {
            // The comma goes before each record but the first, since the walk cannot tell which
            // record is last.
            std::printf(s->records == 1 ? "\n  {\"offset\": %lu, \"size\": %u, \"run\": %s"
                                        : ",\n  {\"offset\": %lu, \"size\": %u, \"run\": %s",
                        static_cast<unsigned long>(addr), size, run ? "true" : "false");
            if (run)
                std::printf(", \"value\": %u}", value);
            else
                std::putchar('}');
        } else {
            // The printed end is inclusive: 4 bytes at 0x10 show as 000010-000013.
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
        if ((s->records & 0xFFF) == 0 && std::ferror(stdout)) {
            *out = summary;
            return;
        }
    }
    s->stop = ips_stop(ips);
    if (s->stop == IPS_STOP_EOF) {
        unsigned char first[3] = {0, 0, 0};
        std::uint64_t trailing = 0;
        if (!ips_trailing(ips, first, &trailing))
            s->stop = IPS_STOP_READ_ERROR;
        s->trailing = trailing;
        // Big-endian: 01 80 00 gives 0x018000, or 98304. It is filled in for any trailing count,
        // so readers check first that trailing is 3.
        s->truncate_to = (std::uint32_t{first[0]} << 16) | (std::uint32_t{first[1]} << 8) | first[2];
        s->records_after = ips_trailing_records(ips) != 0;
    }
    *out = summary;
}

void ipsreport_json_string(const char* s)
{
    std::putchar('"');
    cart_put_escaped(stdout, s, std::strlen(s), CART_ESCAPE_JSON);
    std::putchar('"');
}

// The order of the tests matters: exactly three trailing bytes count as a truncation size even
// when records_after is set.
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

void ipsreport_text_summary(const IpsSummary& s)
{
    std::printf("Records: %llu\n", static_cast<unsigned long long>(s.records));
    std::printf("Data records: %llu\n", static_cast<unsigned long long>(s.data));
    std::printf("Run records: %llu\n", static_cast<unsigned long long>(s.runs));
    std::printf("Bytes written: %llu\n", static_cast<unsigned long long>(s.bytes));
    std::printf("Target size: %llu\n", static_cast<unsigned long long>(s.target));
    std::printf("Overlapping records: %llu\n", static_cast<unsigned long long>(s.overlapping));
    std::printf("Overwritten bytes: %llu\n", static_cast<unsigned long long>(s.overwritten));
    std::printf("Ascending: %s\n", s.ascending ? "Yes" : "No");
    // Only whole records are counted, so the one that stopped the walk is the next: after 5
    // records, a cut is reported in record 6.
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

void ipsreport_json_summary(const IpsSummary& s)
{
    std::printf(" \"data_records\": %llu, \"run_records\": %llu, \"bytes_written\": %llu, \"target_size\": %llu,\n",
                static_cast<unsigned long long>(s.data), static_cast<unsigned long long>(s.runs),
                static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.target));
    std::printf(" \"overlapping_records\": %llu, \"overwritten_bytes\": %llu, \"ascending\": %s,\n",
                static_cast<unsigned long long>(s.overlapping), static_cast<unsigned long long>(s.overwritten),
                s.ascending ? "true" : "false");
    const char* key = ipsinfo_end_key(s);
    std::printf(" \"end\": \"%s\"", key);
    // At most one member follows the end key: the truncation size, the count of trailing bytes, or
    // the number of the record that stopped the walk.
    if (std::strcmp(key, "truncate") == 0)
        std::printf(", \"truncate_to\": %lu", static_cast<unsigned long>(s.truncate_to));
    else if (std::strcmp(key, "trailing") == 0 || std::strcmp(key, "record_at_eof") == 0)
        std::printf(", \"trailing_bytes\": %llu", static_cast<unsigned long long>(s.trailing));
    else if (s.stop == IPS_STOP_CUT || s.stop == IPS_STOP_ZERO_RUN)
        std::printf(", \"end_record\": %llu", static_cast<unsigned long long>(s.records + 1));
    std::puts("}");
}
