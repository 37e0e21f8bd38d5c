// SPDX-License-Identifier: Zlib
// ips_reference.h -- the IPS rules written out plainly, as references for
// the module's patches in memory: laying a patch by the rules one record at
// a time, and the smallest patch by trying every patch that writes each byte
// at most once.

#ifndef CARTKIT_TESTS_IPS_REFERENCE_H
#define CARTKIT_TESTS_IPS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Lays patch (whole, valid) on image by the rules: records in order, the
// image lengthened and zero-filled to each record that lies past its end,
// then cut to the truncation when there is one. E is the largest offset +
// size; the result is max(E, length), or with the truncation T
// max(min(E, T), min(length, T)).
inline std::string reference_lay(std::string image, const std::string& patch, std::int64_t shift = 0)
{
    const std::size_t length = image.size();
    std::size_t pos = 5, end = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(patch[k]); };
    while (patch.compare(pos, 3, "EOF") != 0) {
        const std::size_t offset =
            static_cast<std::size_t>(((byte(pos) << 16) | (byte(pos + 1) << 8) | byte(pos + 2)) + shift);
        std::size_t size = (byte(pos + 3) << 8) | byte(pos + 4);
        std::string data;
        if (size != 0) {
            data = patch.substr(pos + 5, size);
            pos += 5 + size;
        } else {
            size = (byte(pos + 5) << 8) | byte(pos + 6);
            data.assign(size, patch[pos + 7]);
            pos += 8;
        }
        if (image.size() < offset + size)
            image.resize(offset + size, '\0');
        image.replace(offset, size, data);
        end = end > offset + size ? end : offset + size;
    }
    pos += 3;
    if (patch.size() - pos == 3) {
        const std::size_t t =
            static_cast<std::size_t>(((byte(pos) << 16) | (byte(pos + 1) << 8) | byte(pos + 2)) + shift);
        const std::size_t a = end < t ? end : t, b = length < t ? length : t;
        image.resize(a > b ? a : b);
    }
    return image;
}

// The size of the smallest patch that turns original into modified among all
// the patches that write each byte at most once, found by trying them all:
// at each byte, pass it (when it need not be written) or start a data record
// or a run of every length there. For short images only (the search grows
// exponentially); records longer than 65,535 bytes and the offset 0x454F46
// do not arise there.
inline std::size_t reference_smallest_from(const std::string& o, const std::string& m, std::size_t at)
{
    if (at == m.size())
        return 0;
    std::size_t best = SIZE_MAX;
    if (at < o.size() && o[at] == m[at])
        best = reference_smallest_from(o, m, at + 1);
    bool same = true;
    for (std::size_t j = at + 1; j <= m.size(); ++j) {
        same = same && m[j - 1] == m[at];
        const std::size_t rest = reference_smallest_from(o, m, j);
        const std::size_t data = 5 + (j - at) + rest, run = 8 + rest;
        best = data < best ? data : best;
        best = same && run < best ? run : best;
    }
    return best;
}

inline std::size_t reference_smallest(const std::string& original, const std::string& modified)
{
    return 8 + (modified.size() < original.size() ? 3 : 0) + reference_smallest_from(original, modified, 0);
}

// The same size by the plain dynamic programme over every pair of record
// boundaries (quadratic, so for images of a few thousand bytes), for images
// whose bytes before from are equal and such that no record need start
// before from: best[j] is the least cost of the bytes before j.
inline std::size_t reference_smallest_dp(const std::string& o, const std::string& m, std::size_t from = 0)
{
    const std::size_t none = SIZE_MAX / 2, n = m.size();
    if (from > n)
        from = n;
    std::vector<std::size_t> best(n - from + 1, none);   // best[j - from]
    best[0] = 0;
    for (std::size_t i = from; i < n; ++i) {
        const std::size_t here = best[i - from];
        if (here == none)
            continue;
        if (i < o.size() && o[i] == m[i] && here < best[i + 1 - from])
            best[i + 1 - from] = here;
        if (i == 0x454F46)
            continue;  // reads as the end marker
        bool same = true;
        for (std::size_t j = i + 1; j <= n && j - i <= 65535; ++j) {
            same = same && m[j - 1] == m[i];
            const std::size_t data = 5 + (j - i), cost = here + (same && 8 < data ? 8 : data);
            if (cost < best[j - from])
                best[j - from] = cost;
        }
    }
    return 8 + (n < o.size() ? 3 : 0) + best[n - from];
}

#endif
