// SPDX-License-Identifier: Zlib
/* ips_c.c -- the module called from C: its header compiles as C99, and its
 * functions link by their C names. The UPS creator's header compiles as C99
 * too. */

#include <cartkit/ips.h>
#include <cartkit/ups.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Writes a patch at name with a data record at 0x10 and a run record of 3 at
 * 0x20 (the run written out as data, since ips_write writes data), reads it
 * back and lists what it read into out (n bytes), one line a record, then
 * the reason it stopped. Returns 1, or 0 when a call failed. */
int ips_c_write_and_list(const char* name, char* out, size_t n)
{
    static unsigned char buffer[IPS_MAX_RECORD];
    uint32_t addr = 0;
    unsigned size = 0;
    unsigned char value = 0;
    size_t len = 0;
    int got;
    Ips* ips = ips_open(name, 1);
    if (!ips || !ips_write((const unsigned char*)"AB", 0x10, 2, ips) ||
        !ips_write((const unsigned char*)"ZZZ", 0x20, 3, ips) || !ips_close(ips))
        return 0;
    ips = ips_open(name, 0);
    if (!ips)
        return 0;
    out[0] = 0;
    while ((got = ips_read(buffer, &addr, &size, ips)) != 0 && len < n) {
        len += (size_t)snprintf(out + len, n - len, "%06X %u %.*s %d\n", (unsigned)addr, size,
                                (int)size, (const char*)buffer, ips_last_run(ips, &value));
    }
    if (len < n)
        snprintf(out + len, n - len, "%s", ips_stop(ips) == IPS_STOP_EOF ? "EOF" : "?");
    return ips_close(ips);
}

/* The calls on patches in memory from C: makes the patch from original to
 * modified (n bytes each, n at most 64), lays it on a copy of original in
 * out, and returns the patch's length; 0 when a call failed. */
size_t ips_c_diff_and_lay(const unsigned char* original, const unsigned char* modified, size_t n,
                          unsigned char* out)
{
    unsigned char* patch = NULL;
    size_t size = 0;
    IpsFacts facts;
    int64_t clash = 0;
    static unsigned char marks[(IPS_REACH + 7) / 8];
    if (n > 64 || ips_diff(original, n, modified, n, &patch, &size) != 1)
        return 0;
    memcpy(out, original, n);
    if (!ips_check(patch, size, 0, &facts) || ips_laid_size(&facts, n) != n) {
        free(patch);
        return 0;
    }
    ips_lay(patch, size, 0, &facts, out, n, marks, &clash);
    free(patch);
    return clash == -1 ? size : 0;
}
