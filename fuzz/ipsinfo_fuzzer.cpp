// SPDX-License-Identifier: Zlib
// ipsinfo_fuzzer.cpp -- over arbitrary bytes, ipsinfo's summary of a patch
// agrees with an independent walk of the same bytes: the counts of records,
// data and runs, the bytes written, the target size, the overlaps counted
// byte by byte, whether the offsets ascend, and how the patch ends.

#include <cstring>
#include <vector>

#include "fuzz.h"
#include "ipsreport.h"

namespace {

// Which bytes of the address space have been written. A flag, not a count:
// a byte may be written any number of times.
std::vector<unsigned char> seen(IPS_REACH);

struct Walk {
    IpsSummary s;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> touched;
};

Walk walk(const std::uint8_t* p, std::size_t n)
{
    Walk w{};
    IpsSummary& s = w.s;
    s.ascending = true;
    std::size_t at = 5;
    std::uint32_t previous = 0;
    for (;;) {
        if (at == n) {
            s.stop = IPS_STOP_NO_EOF;
            return w;
        }
        if (n - at >= 3 && p[at] == 'E' && p[at + 1] == 'O' && p[at + 2] == 'F') {
            s.stop = IPS_STOP_EOF;
            s.trailing = n - at - 3;
            if (s.trailing == 3)
                s.truncate_to = std::uint32_t{p[at + 3]} << 16 | std::uint32_t{p[at + 4]} << 8 | p[at + 5];
            return w;
        }
        if (n - at < 5) {
            s.stop = IPS_STOP_CUT;
            return w;
        }
        const std::uint32_t offset = std::uint32_t{p[at]} << 16 | std::uint32_t{p[at + 1]} << 8 | p[at + 2];
        std::uint32_t size = std::uint32_t{p[at + 3]} << 8 | p[at + 4];
        bool run = false;
        if (size == 0) {
            if (n - at < 8) {
                s.stop = IPS_STOP_CUT;
                return w;
            }
            size = std::uint32_t{p[at + 5]} << 8 | p[at + 6];
            if (size == 0) {
                s.stop = IPS_STOP_ZERO_RUN;
                return w;
            }
            run = true;
            at += 8;
        } else {
            if (n - at - 5 < size) {
                s.stop = IPS_STOP_CUT;
                return w;
            }
            at += 5 + size;
        }
        std::uint64_t before = 0;
        for (std::uint32_t k = offset; k < offset + size; ++k) {
            before += seen[k];
            seen[k] = 1;
        }
        w.touched.push_back({offset, offset + size});
        ++s.records;
        ++(run ? s.runs : s.data);
        s.bytes += size;
        if (offset + std::uint64_t{size} > s.target)
            s.target = offset + size;
        if (before) {
            ++s.overlapping;
            s.overwritten += before;
        }
        if (s.records > 1 && offset < previous)
            s.ascending = false;
        previous = offset;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemFile patch = mem_file("patch");
    if (size < 5 || std::memcmp(data, "PATCH", 5) != 0)
        return 0;
    mem_set(patch, data, size);
    Ips* ips = ips_open(patch.path.c_str(), 0);
    FUZZ_ASSERT(ips != nullptr);
    static IpsWalk walker;
    if (!walker.marks)
        FUZZ_ASSERT(ipsreport_walk_open(&walker));
    ipsreport_forget(&walker);
    IpsSummary got;
    ipsreport_walk(&walker, ips, REPORT_NONE, &got);
    FUZZ_ASSERT(ips_close(ips) == 1);

    Walk want = walk(data, size);
    for (const auto& range : want.touched)
        std::memset(&seen[range.first], 0, range.second - range.first);
    const IpsSummary& s = want.s;
    FUZZ_ASSERT(got.records == s.records && got.data == s.data && got.runs == s.runs);
    FUZZ_ASSERT(got.bytes == s.bytes && got.target == s.target);
    FUZZ_ASSERT(got.overlapping == s.overlapping && got.overwritten == s.overwritten);
    FUZZ_ASSERT(got.ascending == s.ascending);
    FUZZ_ASSERT(got.stop == s.stop && got.trailing == s.trailing);
    FUZZ_ASSERT(s.trailing != 3 || got.truncate_to == s.truncate_to);
    return 0;
}
