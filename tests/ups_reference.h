// SPDX-License-Identifier: Zlib
// ups_reference.h -- a plain UPS applier, written from the format's rules
// as directly as they read, for the tests and the fuzz targets to hold the
// library's to: every byte one at a time, a bitwise CRC-32, numbers read
// into 128 bits.

#ifndef CARTKIT_UPS_REFERENCE_H
#define CARTKIT_UPS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ups_ref {

inline std::uint32_t crc32(const unsigned char* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < n; ++k) {
        c ^= p[k];
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

inline std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads a number at p[*at] before end; false when it runs past end or
// does not fit 64 bits.
inline bool number(const std::vector<unsigned char>& p, std::size_t* at, std::size_t end, std::uint64_t* value)
{
    unsigned __int128 v = 0, s = 1;
    for (;;) {
        if (*at >= end)
            return false;
        const unsigned char b = p[(*at)++];
        v += (b & 0x7F) * s;
        if (v > UINT64_MAX)
            return false;
        if (b & 0x80)
            break;
        s <<= 7;
        v += s;
        if (v > UINT64_MAX)
            return false;
    }
    *value = static_cast<std::uint64_t>(v);
    return true;
}

// Lays the UPS patch on image (forwards, or backwards from its output) into
// *out. Returns false for a patch that is not sound for this image: not
// UPS, cut, a number that overflows, a hunk without its zero or reaching
// past the larger size, a wrong CRC-32 of the patch, an image of another
// size than the one the direction starts from, or a result whose CRC-32 is
// not the one the patch wants.
inline bool lay(const std::vector<unsigned char>& p, const std::vector<unsigned char>& image, bool backward,
                std::vector<unsigned char>* out)
{
    if (p.size() < 18 || p[0] != 'U' || p[1] != 'P' || p[2] != 'S' || p[3] != '1')
        return false;
    const std::size_t end = p.size() - 12;
    if (crc32(p.data(), p.size() - 4) != le32(&p[p.size() - 4]))
        return false;
    std::size_t at = 4;
    std::uint64_t in_size, out_size;
    if (!number(p, &at, end, &in_size) || !number(p, &at, end, &out_size))
        return false;
    const std::uint64_t from = backward ? out_size : in_size, to = backward ? in_size : out_size;
    const std::uint32_t want = le32(&p[end + (backward ? 0 : 4)]);
    if (image.size() != from)
        return false;
    unsigned __int128 larger = in_size > out_size ? in_size : out_size;
    if (larger > UINT64_MAX - 1)
        larger = UINT64_MAX - 1;
    out->assign(static_cast<std::size_t>(to), 0);
    for (std::size_t k = 0; k < image.size() && k < out->size(); ++k)
        (*out)[k] = image[k];
    unsigned __int128 pos = 0;
    while (at < end) {
        std::uint64_t skip;
        if (!number(p, &at, end, &skip))
            return false;
        pos += skip;
        for (;;) {
            if (at >= end || pos > larger)
                return false;
            const unsigned char b = p[at++];
            if (b != 0 && pos >= larger)
                return false;
            if (pos < out->size())
                (*out)[static_cast<std::size_t>(pos)] ^= b;
            ++pos;
            if (b == 0)
                break;
        }
    }
    return crc32(out->data(), out->size()) == want;
}

}  // namespace ups_ref

#endif
