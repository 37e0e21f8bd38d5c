// SPDX-License-Identifier: Zlib
/* ipsrecords.c -- a C program built against the installed library through
 * pkg-config:
 *
 *     cc ipsrecords.c $(pkg-config --cflags --libs cartkit)
 *
 * ipsrecords PATCH prints each record of the patch, one a line: its offset
 * (six hex digits), its size and its bytes in hex, the bytes of a run
 * expanded. The last line is "EOF" when the patch ends at its end marker;
 * any other end is an error (exit status 1). */

#include <cartkit/ips.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    static unsigned char buffer[IPS_MAX_RECORD];
    uint32_t addr;
    unsigned size, k;
    Ips* ips;
    int ended;
    if (argc != 2) {
        fprintf(stderr, "ipsrecords: Usage: ipsrecords PATCH.\n");
        return 2;
    }
    ips = ips_open(argv[1], 0);
    if (!ips) {
        fprintf(stderr, "ipsrecords: Not an IPS patch.\n");
        return 1;
    }
    while (ips_read(buffer, &addr, &size, ips) != 0) {
        printf("%06X %u ", (unsigned)addr, size);
        for (k = 0; k < size; ++k)
            printf("%02X", buffer[k]);
        printf("\n");
    }
    ended = ips_stop(ips) == IPS_STOP_EOF;
    if (ended)
        printf("EOF\n");
    if (!ips_close(ips) || !ended) {
        fprintf(stderr, "ipsrecords: The patch does not end at its end marker.\n");
        return 1;
    }
    return 0;
}
