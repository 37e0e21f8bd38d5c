// SPDX-License-Identifier: Zlib
// ipscopy.cpp -- a C++ program built against the installed library through
// its CMake package (find_package(cartkit) and the target cartkit::ips).
//
// ipscopy IN OUT copies the records of the patch IN to a new patch OUT,
// runs as the data records they expand to, and prints each record as
// ipsrecords does: offset, size and bytes in hex, then "EOF".

#include <cartkit/ips.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "ipscopy: Usage: ipscopy IN OUT.\n");
        return 2;
    }
    Ips* in = ips_open(argv[1], 0);
    if (!in) {
        std::fprintf(stderr, "ipscopy: Not an IPS patch.\n");
        return 1;
    }
    Ips* out = ips_open(argv[2], 1);
    if (!out) {
        ips_close(in);
        std::fprintf(stderr, "ipscopy: Cannot write the copy.\n");
        return 1;
    }
    static unsigned char buffer[IPS_MAX_RECORD];
    std::uint32_t addr;
    unsigned size;
    bool ok = true;
    while (ips_read(buffer, &addr, &size, in) != 0) {
        std::printf("%06X %u ", static_cast<unsigned>(addr), size);
        for (unsigned k = 0; k < size; ++k)
            std::printf("%02X", buffer[k]);
        std::printf("\n");
        ok = ips_write(buffer, addr, size, out) && ok;
    }
    const bool ended = ips_stop(in) == IPS_STOP_EOF;
    if (ended)
        std::printf("EOF\n");
    ok = ips_close(in) && ended && ok;
    ok = ips_close(out) && ok;
    if (!ok) {
        std::fprintf(stderr, "ipscopy: The copy failed.\n");
        return 1;
    }
    return 0;
}
