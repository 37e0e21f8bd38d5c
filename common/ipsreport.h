// SPDX-License-Identifier: Zlib
// ipsreport.h -- ipsinfo's walk over an IPS patch and its report: each
// record (its range, size and kind, and whether it overwrites bytes that an
// earlier record wrote), then a summary, as text or as one JSON object. The
// report streams as the patch is read; memory stays the same for any patch,
// since a bitmap of the whole IPS address space tells which bytes have been
// written.

#ifndef CARTKIT_IPSREPORT_H
#define CARTKIT_IPSREPORT_H

#include <cstdint>

#include <cartkit/ips.h>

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

enum IpsReport { REPORT_NONE, REPORT_TEXT, REPORT_JSON };

// What a walk needs: the bytes marked as written, and a record's room.
struct IpsWalk {
    unsigned char* marks;     // (IPS_REACH + 7) / 8 bytes
    unsigned char* buffer;    // IPS_MAX_RECORD + 1 bytes
};

// Sets a walk up, nothing marked. Returns 1, or 0 when there is no memory.
int ipsreport_walk_open(IpsWalk* w);
void ipsreport_walk_close(IpsWalk* w);

// Forgets every byte marked, for a walk over another patch.
void ipsreport_forget(IpsWalk* w);

// Reads every record of the patch into *s, writing a line for each to
// standard output in the given form, then finds out how the patch ends.
// The bytes marked as written stay marked from an earlier walk: call
// ipsreport_forget between walks over different patches.
void ipsreport_walk(IpsWalk* w, Ips* ips, IpsReport form, IpsSummary* s);

// Writes s to standard output as a JSON string: quoted, escaped, and with
// every byte that is not part of valid UTF-8 as U+FFFD.
void ipsreport_json_string(const char* s);

// The summary, as text lines or as the JSON object's members after
// "records" and its closing brace.
void ipsreport_text_summary(const IpsSummary& s);
void ipsreport_json_summary(const IpsSummary& s);

#endif
