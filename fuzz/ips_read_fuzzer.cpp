// SPDX-License-Identifier: Zlib
// ips_read_fuzzer.cpp -- the IPS reader over arbitrary bytes never crashes,
// never reads or writes out of bounds, always ends with 0, and delivers no
// record larger than 65,535 bytes nor an offset wider than 24 bits.

#include "fuzz.h"
#include <cartkit/ips.h>

static unsigned char buffer[65536];

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemFile patch = mem_file("patch");
    mem_set(patch, data, size);
    Ips* ips = ips_open(patch.path.c_str(), 0);
    bool magic = size >= 5 && std::string(reinterpret_cast<const char*>(data), 5) == "PATCH";
    FUZZ_ASSERT((ips != nullptr) == magic);
    if (!ips)
        return 0;
    std::uint32_t addr;
    unsigned got;
    std::size_t consumed = 5;
    int n;
    while ((n = ips_read(buffer, &addr, &got, ips)) != 0) {
        FUZZ_ASSERT(got >= 1 && got <= IPS_MAX_RECORD);
        FUZZ_ASSERT(addr <= 0xFFFFFF && addr != 0x454F46);
        FUZZ_ASSERT(n == 1 || static_cast<unsigned>(n) == got);
        consumed += n == 1 ? 5 + got : 8;
        FUZZ_ASSERT(consumed <= size);
    }
    FUZZ_ASSERT(ips_read(buffer, &addr, &got, ips) == 0);
    FUZZ_ASSERT(ips_close(ips) == 1);
    return 0;
}
