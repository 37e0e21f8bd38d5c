// SPDX-License-Identifier: Zlib
// ips_diff_fuzzer.cpp -- the patch ips_diff makes turns the original into
// the modified image, laid by the rules and by ips_lay; it writes each byte
// at most once, every byte that must change among them; and no patch that
// does so is smaller: against every patch for short images, against the
// plain dynamic programme for longer ones.
//
// Input: a flag byte, an original length byte (times the flag's factor),
// the original, then edits that make the modified image from it: each a
// byte naming what (overwrite, fill with a run, cut, lengthen), an offset
// and a length byte, and the bytes they take. Flag bit 0 puts both images
// behind a common 0x454F46 - 24 bytes, so that the offset read as the end
// marker lies among the edits.

#include <string>
#include <vector>

#include "../tests/ips_reference.h"
#include "fuzz.h"
#include <cartkit/ips.h>

namespace {

constexpr std::size_t EOF_OFFSET = 0x454F46;

// Bytes before the end marker's offset that no two adjacent are equal.
const std::string& prefix()
{
    static const std::string p = [] {
        std::string s(EOF_OFFSET - 24, '\0');
        for (std::size_t k = 0; k < s.size(); ++k)
            s[k] = static_cast<char>(k % 251);
        return s;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool far = data[0] & 1;
    const std::size_t factor = 1 + (data[0] >> 1) % 8;
    std::size_t at = 2;
    const std::size_t want = data[1] * factor;
    std::string o;
    while (o.size() < want && at < size)
        o += static_cast<char>(data[at++]);
    std::string m = o;
    while (size - at >= 3) {
        const unsigned what = data[at] % 4, len = data[at + 2] % 64;
        std::size_t pos = m.empty() ? 0 : data[at + 1] * factor % (m.size() + 1);
        at += 3;
        if (what == 0) {
            for (unsigned k = 0; k < len && at < size; ++k, ++pos) {
                if (pos < m.size())
                    m[pos] = static_cast<char>(data[at++]);
                else
                    m += static_cast<char>(data[at++]);
            }
        } else if (what == 1 && at < size) {
            const char v = static_cast<char>(data[at++]);
            m.replace(pos, len, len, v);
        } else if (what == 2) {
            m.resize(pos);
        } else {
            m.append(len, static_cast<char>(len));
        }
    }
    if (far) {
        o = prefix() + o;
        m = prefix() + m;
    }

    unsigned char* p = nullptr;
    std::size_t n = 0;
    FUZZ_ASSERT(ips_diff(reinterpret_cast<const unsigned char*>(o.data()), o.size(),
                         reinterpret_cast<const unsigned char*>(m.data()), m.size(), &p, &n) == 1);
    const std::string patch(reinterpret_cast<char*>(p), n);
    std::free(p);

    IpsFacts f;
    FUZZ_ASSERT(ips_check(reinterpret_cast<const unsigned char*>(patch.data()), n, 0, &f) == 1);
    FUZZ_ASSERT(f.trailing == 0 && f.truncates == (m.size() < o.size()));
    if (!far)
        FUZZ_ASSERT(reference_lay(o, patch) == m);
    std::string laid = o;
    laid.resize(std::max(o.size(), m.size()));
    ips_lay(reinterpret_cast<const unsigned char*>(patch.data()), n, 0, &f, reinterpret_cast<unsigned char*>(&laid[0]),
            o.size(), nullptr, nullptr);
    FUZZ_ASSERT(ips_laid_size(&f, o.size()) == m.size() && laid.compare(0, m.size(), m) == 0);

    // The records ascend without overlapping, so each byte is written at most
    // once; every byte that must be is among them; ips_covers agrees.
    const std::size_t from = far ? prefix().size() - 2 : 0;
    std::size_t pos = 5, end = 0, checked = from;
    while (patch.compare(pos, 3, "EOF") != 0) {
        const std::size_t offset = (static_cast<unsigned char>(patch[pos]) << 16) |
                                   (static_cast<unsigned char>(patch[pos + 1]) << 8) |
                                   static_cast<unsigned char>(patch[pos + 2]);
        const std::size_t len = (static_cast<unsigned char>(patch[pos + 3]) << 8) | static_cast<unsigned char>(patch[pos + 4]);
        const std::size_t count =
            len ? len : (static_cast<unsigned char>(patch[pos + 5]) << 8) | static_cast<unsigned char>(patch[pos + 6]);
        FUZZ_ASSERT(offset >= end && offset + count <= m.size());
        for (; checked < offset; ++checked)
            FUZZ_ASSERT(checked < o.size() && o[checked] == m[checked]);
        end = checked = offset + count;
        FUZZ_ASSERT(ips_covers(reinterpret_cast<const unsigned char*>(patch.data()), n, 0, end - 1) == 1);
        pos += len ? 5 + len : 8;
    }
    for (; checked < m.size(); ++checked)
        FUZZ_ASSERT(checked < o.size() && o[checked] == m[checked]);

    if (!far && m.size() <= 9)
        FUZZ_ASSERT(n == reference_smallest(o, m));
    if (m.size() - from <= 600)
        FUZZ_ASSERT(n == reference_smallest_dp(o, m, from));
    return 0;
}
