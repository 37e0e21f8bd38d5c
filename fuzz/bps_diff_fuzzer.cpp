// SPDX-License-Identifier: Zlib
// bps_diff_fuzzer.cpp -- every patch bps_diff makes, laid on the source by
// the plain reference, gives the target exactly, and is never much larger
// than the target read from the patch whole.
//
// Input: a flag byte, a source length byte (times the flag's factor), the
// source, then edits that make the target from it: each a byte naming what
// (overwrite, fill with a run, cut, lengthen with a run, copy a block of the
// source or of the target so far over a place), an offset and a length
// byte, and the bytes they take. Flag bit 0 repeats the source several times
// first, so that matches and windows reach far.

#include <string>

#include "../tests/bps_reference.h"
#include <cartkit/bps.h>
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t factor = 1 + (data[0] >> 1) % 16;
    std::size_t at = 2;
    const std::size_t want = data[1] * factor;
    std::string s;
    while (s.size() < want && at < size)
        s += static_cast<char>(data[at++]);
    if (data[0] & 1) {
        const std::string once = s;
        for (int k = 0; k < 1 + data[0] % 7 * 2; ++k)
            s += once;
    }
    std::string t = s;
    while (size - at >= 3) {
        const unsigned what = data[at] % 6, len = data[at + 2] % 64 * (1 + data[at] / 6 % 8);
        std::size_t pos = t.empty() ? 0 : data[at + 1] * factor % (t.size() + 1);
        at += 3;
        if (what == 0) {
            for (unsigned k = 0; k < len % 64 && at < size; ++k, ++pos) {
                if (pos < t.size())
                    t[pos] = static_cast<char>(data[at++]);
                else
                    t += static_cast<char>(data[at++]);
            }
        } else if (what == 1 && at < size) {
            t.replace(pos, len, len, static_cast<char>(data[at++]));
        } else if (what == 2) {
            t.resize(pos);
        } else if (what == 3) {
            t.append(len, static_cast<char>(len));
        } else if (at < size) {
            const std::string& from = what == 4 ? s : t;
            const std::string block = from.empty() ? "" : from.substr(data[at++] * factor % from.size(), len);
            t.replace(pos, block.size(), block);
        }
    }

    std::size_t n = 0;
    unsigned char* p = bps_diff(reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                                reinterpret_cast<const unsigned char*>(t.data()), t.size(), &n);
    FUZZ_ASSERT(p != nullptr);
    const std::string patch(reinterpret_cast<char*>(p), n);
    std::free(p);
    std::string laid;
    FUZZ_ASSERT(reference_bps_lay(s, patch, &laid));
    FUZZ_ASSERT(laid == t);
    FUZZ_ASSERT(n <= 4 + 3 * 10 + 12 + t.size() + t.size() / 16);
    return 0;
}
