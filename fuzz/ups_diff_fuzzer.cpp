// SPDX-License-Identifier: Zlib
// ups_diff_fuzzer.cpp -- every patch ups_diff makes, laid by the plain
// reference, gives the output from the input and, backwards, the input
// from the output, with one hunk for each stretch of bytes that differ.
//
// Input: a length byte, the input (that many bytes, or what there is), then
// the XOR of the output with the input (zero-extended), whose length is the
// output's: zeros in it are bytes unchanged.

#include <vector>

#include "../tests/ups_reference.h"
#include <cartkit/patch.h>
#include <cartkit/ups.h>
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t n = data[0] < size - 1 ? data[0] : size - 1;
    const std::vector<unsigned char> in(data + 1, data + 1 + n);
    std::vector<unsigned char> out(data + 1 + n, data + size);
    for (std::size_t k = 0; k < out.size() && k < in.size(); ++k)
        out[k] ^= in[k];
    // The stretches, over the larger file, the shorter read as zeros.
    const std::size_t larger = in.size() > out.size() ? in.size() : out.size();
    auto at = [](const std::vector<unsigned char>& v, std::size_t k) { return k < v.size() ? v[k] : 0; };
    std::uint64_t stretches = 0;
    for (std::size_t k = 0; k < larger; ++k)
        stretches += at(in, k) != at(out, k) && (k == 0 || at(in, k - 1) == at(out, k - 1));

    std::size_t made = 0;
    unsigned char* p = ups_diff(in.data(), in.size(), out.data(), out.size(), &made);
    FUZZ_ASSERT(p != nullptr);
    const std::vector<unsigned char> patch(p, p + made);
    std::free(p);
    std::vector<unsigned char> laid;
    FUZZ_ASSERT(ups_ref::lay(patch, in, false, &laid));
    FUZZ_ASSERT(laid == out);
    FUZZ_ASSERT(ups_ref::lay(patch, out, true, &laid));
    FUZZ_ASSERT(laid == in);
    PatchFacts f;
    FUZZ_ASSERT(patch_check(patch.data(), patch.size(), 0, &f) == 1);
    FUZZ_ASSERT(f.counts[0] == stretches);
    return 0;
}
