// SPDX-License-Identifier: Zlib
// bps_reference.h -- the BPS rules written out plainly, as a reference for
// the library's patches: a number read seven bits a byte, and a patch laid
// on a source one action at a time, every rule checked.

#ifndef CARTKIT_TESTS_BPS_REFERENCE_H
#define CARTKIT_TESTS_BPS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>

// The CRC-32 of the bytes, one bit at a time.
inline std::uint32_t reference_crc32(const std::string& bytes, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < size; ++k) {
        crc ^= static_cast<unsigned char>(bytes[k]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Reads the number at patch[*pos], before end. False when it runs to end or
// is wider than 64 bits.
inline bool reference_read_number(const std::string& patch, std::size_t* pos, std::size_t end, std::uint64_t* value)
{
    std::uint64_t v = 0, s = 1;
    for (int shift = 0;; shift += 7) {
        if (*pos >= end || shift > 63)
            return false;
        const std::uint64_t b = static_cast<unsigned char>(patch[(*pos)++]);
        const std::uint64_t add = (b & 0x7F) * s;
        if ((b & 0x7F) > (UINT64_MAX >> shift) || v > UINT64_MAX - add)
            return false;
        v += add;
        if (b & 0x80)
            break;
        if (shift + 7 > 63 || v > UINT64_MAX - (s << 7))
            return false;
        s <<= 7;
        v += s;
    }
    *value = v;
    return true;
}

inline std::uint32_t reference_le32(const std::string& patch, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(patch[at + k]);
    return v;
}

// Lays patch on source by the rules. True, with the target in *target, when
// the patch is sound and made for this source; false otherwise (*target then
// holds what was written before the fault).
inline bool reference_bps_lay(const std::string& source, const std::string& patch, std::string* target)
{
    target->clear();
    if (patch.size() < 4 + 3 + 12 || patch.compare(0, 4, "BPS1") != 0)
        return false;
    const std::size_t end = patch.size() - 12;
    if (reference_le32(patch, end + 8) != reference_crc32(patch, end + 8))
        return false;
    std::size_t pos = 4;
    std::uint64_t source_size, target_size, metadata_size;
    if (!reference_read_number(patch, &pos, end, &source_size) ||
        !reference_read_number(patch, &pos, end, &target_size) ||
        !reference_read_number(patch, &pos, end, &metadata_size) || metadata_size > end - pos)
        return false;
    pos += static_cast<std::size_t>(metadata_size);
    if (source_size != source.size() || reference_le32(patch, end) != reference_crc32(source, source.size()))
        return false;
    std::uint64_t source_cursor = 0, target_cursor = 0;
    while (pos < end) {
        std::uint64_t n;
        if (!reference_read_number(patch, &pos, end, &n))
            return false;
        const std::uint64_t kind = n & 3, length = (n >> 2) + 1;
        const std::uint64_t out = target->size();
        if (length > target_size - out)
            return false;
        if (kind == 0) {
            if (out + length > source.size())
                return false;
            target->append(source, static_cast<std::size_t>(out), static_cast<std::size_t>(length));
        } else if (kind == 1) {
            if (length > end - pos)
                return false;
            target->append(patch, pos, static_cast<std::size_t>(length));
            pos += static_cast<std::size_t>(length);
        } else {
            std::uint64_t d;
            if (!reference_read_number(patch, &pos, end, &d))
                return false;
            std::uint64_t& cursor = kind == 2 ? source_cursor : target_cursor;
            const std::uint64_t step = d >> 1;
            if (d & 1) {
                if (step > cursor)
                    return false;
                cursor -= step;
            } else {
                if (step > UINT64_MAX - cursor)
                    return false;
                cursor += step;
            }
            if (kind == 2) {
                if (cursor > source.size() || length > source.size() - cursor)
                    return false;
                target->append(source, static_cast<std::size_t>(cursor), static_cast<std::size_t>(length));
            } else {
                // Byte by byte: the copy may overlap what it writes.
                for (std::uint64_t k = 0; k < length; ++k) {
                    if (cursor + k >= target->size())
                        return false;
                    *target += (*target)[static_cast<std::size_t>(cursor + k)];
                }
            }
            cursor += length;
        }
    }
    return target->size() == target_size && reference_le32(patch, end + 4) == reference_crc32(*target, target->size());
}

#endif
