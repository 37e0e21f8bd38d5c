// SPDX-License-Identifier: Zlib
// zip_make.h -- a small zip writer for the tests: stored or deflated (zlib)
// entries, with their local headers, central directory and end record, in
// ZIP64 form when asked, and the faults a test wants laid in on purpose.

#ifndef CARTKIT_TESTS_ZIP_MAKE_H
#define CARTKIT_TESTS_ZIP_MAKE_H

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "patch_make.h"

struct MadeEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    unsigned flags = 0;          // bit 0: encrypted
    int method = -1;             // another method number than the data's
    std::uint32_t crc_xor = 0;   // the stored CRC-32, changed
    unsigned disk = 0;           // the disk the entry starts on
};

inline std::string make_le16(unsigned v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

inline std::string make_le64(std::uint64_t v)
{
    return make_le32(static_cast<std::uint32_t>(v)) + make_le32(static_cast<std::uint32_t>(v >> 32));
}

// The data as a raw deflate stream.
inline std::string make_deflated(const std::string& data)
{
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A zip archive of the entries. zip64: the end records in ZIP64 form, and
// each entry's sizes and offset in its ZIP64 field; disk: the end record's
// disk number.
inline std::string make_zip(const std::vector<MadeEntry>& entries, bool zip64 = false, unsigned disk = 0)
{
    std::string body, cd;
    for (const MadeEntry& e : entries) {
        const std::string packed = e.deflate ? make_deflated(e.data) : e.data;
        const unsigned method = e.method >= 0 ? static_cast<unsigned>(e.method) : e.deflate ? 8 : 0;
        const std::uint32_t crc = make_crc32(e.data) ^ e.crc_xor;
        const std::uint64_t local = body.size();
        const std::string sizes = zip64 ? make_le32(0xFFFFFFFF) + make_le32(0xFFFFFFFF)
                                        : make_le32(static_cast<std::uint32_t>(packed.size())) +
                                              make_le32(static_cast<std::uint32_t>(e.data.size()));
        const std::string common = make_le16(zip64 ? 45 : 20) + make_le16(e.flags) + make_le16(method) +
                                   make_le16(0) + make_le16(0x21) + make_le32(crc) + sizes +
                                   make_le16(static_cast<unsigned>(e.name.size()));
        const std::string extra = zip64 ? make_le16(1) + make_le16(24) + make_le64(e.data.size()) +
                                              make_le64(packed.size()) + make_le64(local)
                                        : "";
        const std::string local_extra = zip64 ? make_le16(1) + make_le16(16) + make_le64(e.data.size()) +
                                                    make_le64(packed.size())
                                              : "";
        body += make_le32(0x04034B50) + common + make_le16(static_cast<unsigned>(local_extra.size())) + e.name +
                local_extra + packed;
        cd += make_le32(0x02014B50) + make_le16(0x031E) + common + make_le16(static_cast<unsigned>(extra.size())) +
              make_le16(0) + make_le16(e.disk) + make_le16(0) + make_le32(0) +
              make_le32(zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(local)) + e.name + extra;
    }
    const std::uint64_t cd_at = body.size(), n = entries.size();
    std::string end;
    if (zip64) {
        const std::uint64_t end64_at = cd_at + cd.size();
        end += make_le32(0x06064B50) + make_le64(44) + make_le16(45) + make_le16(45) + make_le32(disk) +
               make_le32(disk) + make_le64(n) + make_le64(n) + make_le64(cd.size()) + make_le64(cd_at);
        end += make_le32(0x07064B50) + make_le32(disk) + make_le64(end64_at) + make_le32(1);
        end += make_le32(0x06054B50) + make_le16(0xFFFF) + make_le16(0xFFFF) + make_le16(0xFFFF) +
               make_le16(0xFFFF) + make_le32(0xFFFFFFFF) + make_le32(0xFFFFFFFF) + make_le16(0);
    } else {
        end += make_le32(0x06054B50) + make_le16(disk) + make_le16(disk) + make_le16(static_cast<unsigned>(n)) +
               make_le16(static_cast<unsigned>(n)) + make_le32(static_cast<std::uint32_t>(cd.size())) +
               make_le32(static_cast<std::uint32_t>(cd_at)) + make_le16(0);
    }
    return body + cd + end;
}

#endif
