// SPDX-License-Identifier: Zlib
// patch_make.h -- the bytes of IPS, BPS and UPS patches for the tests, made
// plainly from the formats' rules (ips.h, patch.h), so that no test needs
// another patcher: IPS records and offsets, the numbers, CRC-32s (and their
// hexadecimal text) and seals
// of BPS and UPS, a BPS patch of SourceRead and TargetRead actions, and a
// UPS patch of the bytes that differ.

#ifndef CARTKIT_TESTS_PATCH_MAKE_H
#define CARTKIT_TESTS_PATCH_MAKE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cartkit/crc32.h>

// An IPS offset, a truncation field's size: three bytes, high first.
inline std::string make_be24(std::uint32_t v)
{
    return {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An IPS data record: offset, size, bytes.
inline std::string make_ips_record(std::uint32_t offset, const std::string& data)
{
    return make_be24(offset) + static_cast<char>(data.size() >> 8) + static_cast<char>(data.size()) + data;
}

// An IPS run-length record: offset, size 0, count and value (a char or
// 0 to 255).
inline std::string make_ips_run(std::uint32_t offset, unsigned count, int value)
{
    return make_be24(offset) + std::string(2, '\0') + static_cast<char>(count >> 8) + static_cast<char>(count) +
           static_cast<char>(value);
}

struct MadeRecord {
    std::uint32_t addr;
    std::string data;
};

// An IPS patch of these data records, with the end marker unless told
// otherwise.
inline std::string make_ips(const std::vector<MadeRecord>& records, bool end = true)
{
    std::string p = "PATCH";
    for (const MadeRecord& r : records)
        p += make_ips_record(r.addr, r.data);
    return end ? p + "EOF" : p;
}

inline std::string make_number(std::uint64_t n)
{
    std::string out;
    for (;;) {
        const unsigned char low = n & 0x7F;
        n >>= 7;
        if (n == 0)
            return out + static_cast<char>(0x80 | low);
        out += static_cast<char>(low);
        --n;
    }
}

inline std::uint32_t make_crc32(const std::string& s)
{
    return cartkit_crc32(0, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

inline std::uint32_t make_crc32(const std::vector<unsigned char>& b)
{
    return cartkit_crc32(0, b.data(), b.size());
}

// A CRC-32 as the programs write it: eight hexadecimal digits, upper case.
inline std::string make_hex32(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

inline std::string make_le32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The patch's last four bytes: the CRC-32 of the bytes before them.
inline std::string make_sealed(const std::string& body)
{
    return body + make_le32(make_crc32(body));
}

// The patch with its last four bytes replaced by the CRC-32 of the others.
inline std::string make_resealed(std::string p)
{
    p.resize(p.size() - 4);
    return make_sealed(p);
}

// A BPS patch of these actions, between files of these sizes and CRC-32s.
inline std::string make_bps_of(std::uint64_t source_size, std::uint64_t target_size, const std::string& metadata,
                               const std::string& actions, std::uint32_t source_crc, std::uint32_t target_crc)
{
    return make_sealed("BPS1" + make_number(source_size) + make_number(target_size) + make_number(metadata.size()) +
                       metadata + actions + make_le32(source_crc) + make_le32(target_crc));
}

// A BPS patch from source to target: a SourceRead where they agree, a
// TargetRead where they differ or past the source's end.
inline std::string make_bps(const std::string& source, const std::string& target, const std::string& metadata = "")
{
    std::string p;
    for (std::size_t k = 0; k < target.size();) {
        const bool same = k < source.size() && source[k] == target[k];
        std::size_t n = 1;
        while (k + n < target.size() && (k + n < source.size() && source[k + n] == target[k + n]) == same)
            ++n;
        p += make_number((n - 1) << 2 | (same ? 0 : 1));
        if (!same)
            p += target.substr(k, n);
        k += n;
    }
    return make_bps_of(source.size(), target.size(), metadata, p, make_crc32(source), make_crc32(target));
}

// A UPS patch of these hunks, between files of these sizes and CRC-32s.
inline std::string make_ups_of(std::uint64_t in_size, std::uint64_t out_size, const std::string& hunks,
                               std::uint32_t in_crc, std::uint32_t out_crc)
{
    return make_sealed("UPS1" + make_number(in_size) + make_number(out_size) + hunks + make_le32(in_crc) +
                       make_le32(out_crc));
}

// A UPS patch from input to output: each hunk the bytes that differ (over the
// larger size, the shorter read as zeros) XORed, ended by a zero.
inline std::string make_ups(const std::string& in, const std::string& out)
{
    std::string p;
    const std::size_t n = in.size() > out.size() ? in.size() : out.size();
    auto at = [](const std::string& s, std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    std::size_t pos = 0;
    for (std::size_t k = 0; k < n;) {
        if (at(in, k) == at(out, k)) {
            ++k;
            continue;
        }
        p += make_number(k - pos);
        while (k < n && at(in, k) != at(out, k)) {
            p += static_cast<char>(at(in, k) ^ at(out, k));
            ++k;
        }
        p += '\0';
        pos = ++k;
    }
    return make_ups_of(in.size(), out.size(), p, make_crc32(in), make_crc32(out));
}

// The patch that one of the library's creators (bps_diff, ups_diff) makes
// from a to b, with *made 0 when it gives none.
using MadeBy = unsigned char* (*)(const unsigned char*, std::size_t, const unsigned char*, std::size_t, std::size_t*);
inline std::string make_by(MadeBy creator, const std::string& a, const std::string& b, bool* made)
{
    std::size_t size = 0;
    unsigned char* p = creator(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                               reinterpret_cast<const unsigned char*>(b.data()), b.size(), &size);
    *made = p != nullptr;
    const std::string patch = p ? std::string(reinterpret_cast<char*>(p), size) : std::string();
    std::free(p);
    return patch;
}

#endif
