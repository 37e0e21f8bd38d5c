// ipsinfo.cpp -- show what an IPS patch does before it is applied.
//
// Usage: ipsinfo [--summary] [--json] PATCH
//
// Lists each record (its range, size and kind, and whether it overwrites bytes
// that an earlier record wrote), then a summary: the counts, the bytes
// written, the smallest image the patch fits, the overlaps, whether the
// offsets ascend, and how the patch ends. --json writes the same as one JSON
// object. The walk and the report are ipsreport.h's.

#include <cstdio>
#include <cstring>

#include "cartio.h"
#include "ips.h"
#include "ipsreport.h"
#include "options.h"
#include "patchopen.h"

enum { IPSINFO_SUMMARY, IPSINFO_JSON };
constexpr CartOption IPSINFO_OPTIONS[] = {{"--summary", 0, false, 0}, {"--json", 0, false, 0}};
constexpr CartCommand IPSINFO = {"ipsinfo", "Usage: ipsinfo [--summary] [--json] PATCH\n", 1, IPSINFO_OPTIONS,
                                 sizeof IPSINFO_OPTIONS / sizeof IPSINFO_OPTIONS[0], 1, 1, false};

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = cart_begin(&IPSINFO, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const bool summary = args.given[IPSINFO_SUMMARY], json = args.given[IPSINFO_JSON];
    const char* name = args.operand[0];

    IpsWalk walk;
    if (!ipsinfo_walk_open(&walk))
        return cart_fail("ipsinfo", "Out of memory.");
    CartInput in;
    Ips* ips = patch_open(&in, name);
    if (!ips) {
        ipsinfo_walk_close(&walk);
        return 1;
    }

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
    ipsinfo_walk(&walk, ips, summary ? REPORT_NONE : json ? REPORT_JSON : REPORT_TEXT, &s);
    ips_close(ips);
    cart_input_close(&in);
    ipsinfo_walk_close(&walk);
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
