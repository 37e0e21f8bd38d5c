// SPDX-License-Identifier: Zlib
// crc32_fuzzer.cpp -- the library's CRC-32 (eight bytes a step) is the
// bitwise one, for any bytes, whole or continued from any split.
//
// Input: a split byte, then the bytes.

#include "../tests/ups_reference.h"
#include <cartkit/crc32.h>
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned char* p = data + 1;
    const std::size_t n = size - 1;
    const std::uint32_t want = ups_ref::crc32(p, n);
    FUZZ_ASSERT(cartkit_crc32(0, p, n) == want);
    const std::size_t split = n == 0 ? 0 : data[0] % (n + 1);
    FUZZ_ASSERT(cartkit_crc32(cartkit_crc32(0, p, split), p + split, n - split) == want);
    return 0;
}
