// SPDX-License-Identifier: Zlib
// patchconv_fuzzer.cpp -- patchconv over an arbitrary patch never crashes,
// exits 0 whenever the patch starts with "PATCH" (1 otherwise), and writes an
// object file that parses: the 32-byte header, blocks of section 2 whose
// sizes account for every byte, then the end block and nothing after it. The
// blocks carry exactly the records the reader delivers.

#include <cstdint>
#include <string>

#include "fuzz.h"
#include <cartkit/ips.h>

// tools/patchconv.cpp, built into this target with its main so named.
int patchconv_main(int argc, char** argv);

namespace {

std::uint32_t le(const std::string& s, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(s[at + k]);
    return v;
}

unsigned char record[65536];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemFile patch = mem_file("patch");
    static MemFile object = mem_file("object");
    mem_set(patch, data, size);
    mem_set(object, nullptr, 0);
    std::string in = patch.path, out = object.path;
    char* argv[] = {const_cast<char*>("patchconv"), &in[0], &out[0], nullptr};
    // Opening the object file by its path must not count as the patch itself.
    int status = patchconv_main(3, argv);
    bool magic = size >= 5 && std::string(reinterpret_cast<const char*>(data), 5) == "PATCH";
    FUZZ_ASSERT(status == (magic ? 0 : 1));
    if (!magic)
        return 0;

    std::string z = mem_get(object);
    FUZZ_ASSERT(z.size() >= 42);
    FUZZ_ASSERT(z.compare(0, 4, "ZUV\x1A") == 0 && le(z, 4, 2) == 0x0500 && le(z, 12, 4) == 32);
    Ips* ips = ips_open(patch.path.c_str(), 0);
    FUZZ_ASSERT(ips);
    std::uint32_t addr;
    unsigned got;
    std::size_t at = 32;
    while (ips_read(record, &addr, &got, ips)) {
        FUZZ_ASSERT(z.size() - at >= 10 + got);
        FUZZ_ASSERT(le(z, at, 4) == 4 && le(z, at + 4, 4) == addr && le(z, at + 8, 2) == got);
        FUZZ_ASSERT(z.compare(at + 10, got, reinterpret_cast<char*>(record), got) == 0);
        at += 10 + got;
    }
    ips_close(ips);
    FUZZ_ASSERT(z.size() == at + 10);
    FUZZ_ASSERT(z.compare(at, 10, std::string("\x01\0\0\0\0\0\0\0\0\0", 10)) == 0);
    return 0;
}
