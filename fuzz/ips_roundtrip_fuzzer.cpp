// SPDX-License-Identifier: Zlib
// ips_roundtrip_fuzzer.cpp -- every record that ips_write accepts reads back
// through ips_read with the same offset and bytes, in order; ips_write refuses
// exactly the records the format cannot carry.
//
// Input: a series of records, each 4 bytes of offset (big-endian), 3 bytes of
// size (big-endian, taken modulo 65,540 so that the limits are reached) and
// then up to that many data bytes.

#include <vector>

#include "fuzz.h"
#include <cartkit/ips.h>

namespace {

struct Rec {
    std::uint32_t addr;
    std::string data;
};

unsigned char buffer[65536];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemFile patch = mem_file("patch");
    mem_set(patch, nullptr, 0);
    Ips* ips = ips_open(patch.path.c_str(), 1);
    FUZZ_ASSERT(ips);
    std::vector<Rec> accepted;
    std::size_t at = 0;
    while (size - at >= 7) {
        std::uint32_t addr = std::uint32_t{data[at]} << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        if (data[at] == 0xFE)
            addr &= 0x00FFFFFF;  // keep most offsets in range
        if (data[at] == 0xFD)
            addr = 0x454F46;
        unsigned want = (unsigned{data[at + 4]} << 16 | data[at + 5] << 8 | data[at + 6]) % 65540;
        at += 7;
        std::size_t have = size - at < want ? size - at : want;
        // Data beyond the input is zero filled, so large sizes are cheap to reach.
        std::string bytes(reinterpret_cast<const char*>(data + at), have);
        bytes.append(want - have, '\0');
        at += have;
        int ok = ips_write(reinterpret_cast<const unsigned char*>(bytes.data()), addr, want, ips);
        bool valid = want >= 1 && want <= 65535 && addr <= 0xFFFFFF && addr != 0x454F46;
        FUZZ_ASSERT(ok == (valid ? 1 : 0));
        if (ok)
            accepted.push_back({addr, bytes});
    }
    FUZZ_ASSERT(ips_close(ips) == 1);

    ips = ips_open(patch.path.c_str(), 0);
    FUZZ_ASSERT(ips);
    std::uint32_t addr;
    unsigned got;
    for (const Rec& r : accepted) {
        FUZZ_ASSERT(ips_read(buffer, &addr, &got, ips) == 1);
        FUZZ_ASSERT(addr == r.addr);
        FUZZ_ASSERT(got == r.data.size());
        FUZZ_ASSERT(std::string(reinterpret_cast<char*>(buffer), got) == r.data);
    }
    FUZZ_ASSERT(ips_read(buffer, &addr, &got, ips) == 0);
    FUZZ_ASSERT(ips_close(ips) == 1);
    return 0;
}
