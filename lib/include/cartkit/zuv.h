// SPDX-License-Identifier: Zlib
// zuv.h -- the ZUV object file: records and the operations that write them.
//
// All numbers are little-endian, stored in one move where the machine is
// little-endian and byte by byte elsewhere (zuv_put_le); records lie in the
// file without gaps. A file is a header, then blocks, then an end block.
//
// This header is C++ only (inline functions, overloads on the stream and on
// a ZUV_OUTPUT, constexpr constants), and needs no library: unlike ips.h it
// does not compile as C.
//
// ZUV_HEADER, 32 bytes at offset 0:
//    0  magic    4 bytes  "ZUV" and the byte 0x1A
//    4  version  16-bit   format version, 0x0500
//    6  os       16-bit   0
//    8  time     32-bit   creation time, seconds since 1970-01-01 UTC
//   12  blkptr   32-bit   file offset of the first block, 32
//   16  scnptr   32-bit   file offset of the section table, 0 for none
//   20  mapptr   32-bit   file offset of the map, 0 for none
//   24  strptr   32-bit   file offset of the string table, 0 for none
//   28  rsvd     32-bit   reserved, 0
//
// ZUV_BLOCK_HEADER, 10 bytes, followed directly by size data bytes:
//    0  flag     32-bit   bit fields, below
//    4  address  32-bit   target address of the first data byte
//    8  size     16-bit   number of data bytes that follow
//
// Bit fields of flag, from the least significant bit:
//    0 eof, 1-6 section, 7-11 map, 12 local, 13 use16, 14 nomerge, 15 extend,
//   16 asmptrs, 17 asmptrs3, 18 noptr, 19 blocked, 20 halfasm, 21-31 reserved
//
// The end block has flag 0x00000001 (eof only), address 0, size 0, no data.
//
// ZUV_SECTION_HEADER, 4 bytes: scn (16-bit), offset (16-bit).

#ifndef CARTKIT_ZUV_H
#define CARTKIT_ZUV_H

#include <cstdint>
#include <cstdio>
#include <cstring>

struct ZUV_HEADER {
    unsigned char magic[4];
    std::uint16_t version;
    std::uint16_t os;
    std::uint32_t time;
    std::uint32_t blkptr;
    std::uint32_t scnptr;
    std::uint32_t mapptr;
    std::uint32_t strptr;
    std::uint32_t rsvd;
};

struct ZUV_BLOCK_HEADER {
    std::uint32_t flag;
    std::uint32_t address;
    std::uint16_t size;
};

struct ZUV_SECTION_HEADER {
    std::uint16_t scn;
    std::uint16_t offset;
};

// Bytes of each record on disk (the in-memory structures may be padded).
constexpr unsigned ZUV_HEADER_SIZE = 32;
constexpr unsigned ZUV_BLOCK_HEADER_SIZE = 10;
constexpr unsigned ZUV_SECTION_HEADER_SIZE = 4;

constexpr unsigned char ZUV_MAGIC[4] = {'Z', 'U', 'V', 0x1A};
constexpr std::uint16_t ZUV_VERSION = 0x0500;

// A bit field of flag: its lowest bit and its width.
struct ZUV_FIELD {
    unsigned shift;
    unsigned width;
};

constexpr ZUV_FIELD ZUV_EOF = {0, 1};
constexpr ZUV_FIELD ZUV_SECTION = {1, 6};
constexpr ZUV_FIELD ZUV_MAP = {7, 5};
constexpr ZUV_FIELD ZUV_LOCAL = {12, 1};
constexpr ZUV_FIELD ZUV_USE16 = {13, 1};
constexpr ZUV_FIELD ZUV_NOMERGE = {14, 1};
constexpr ZUV_FIELD ZUV_EXTEND = {15, 1};
constexpr ZUV_FIELD ZUV_ASMPTRS = {16, 1};
constexpr ZUV_FIELD ZUV_ASMPTRS3 = {17, 1};
constexpr ZUV_FIELD ZUV_NOPTR = {18, 1};
constexpr ZUV_FIELD ZUV_BLOCKED = {19, 1};
constexpr ZUV_FIELD ZUV_HALFASM = {20, 1};
constexpr ZUV_FIELD ZUV_RESERVED = {21, 11};

// value placed in field; bits of value beyond the field's width are dropped.
constexpr std::uint32_t zuv_field(ZUV_FIELD field, std::uint32_t value)
{
    return (value & ((std::uint32_t{1} << field.width) - 1)) << field.shift;
}

// Stores value at p as n little-endian bytes (n at most 4), one at a time.
inline void zuv_put_le_bytes(unsigned char* p, std::uint32_t value, unsigned n)
{
    for (unsigned k = 0; k < n; ++k)
        p[k] = static_cast<unsigned char>(value >> (8 * k));
}

// The same, in one move where the machine is little-endian: those bytes are
// then the first n of the number as it lies in memory. Compilers do not
// always merge the byte-by-byte form into one store, and a file of millions
// of short blocks feels the difference.
inline void zuv_put_le(unsigned char* p, std::uint32_t value, unsigned n)
{
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &value, n);
#else
    zuv_put_le_bytes(p, value, n);
#endif
}

// The 32-byte file header with the values above, stamped with time.
inline void zuv_encode_header(unsigned char* h, std::uint32_t time)
{
    for (unsigned k = 0; k < ZUV_HEADER_SIZE; ++k)
        h[k] = k < 4 ? ZUV_MAGIC[k] : 0;
    zuv_put_le(h + 4, ZUV_VERSION, 2);
    zuv_put_le(h + 8, time, 4);
    zuv_put_le(h + 12, ZUV_HEADER_SIZE, 4);
}

// A 10-byte block header.
inline void zuv_encode_block_header(unsigned char* b, std::uint32_t flag, std::uint32_t address,
                                    unsigned size)
{
    zuv_put_le(b, flag, 4);
    zuv_put_le(b + 4, address, 4);
    zuv_put_le(b + 8, size, 2);
}

// Writes the 32-byte file header with the values above, stamped with time.
// Returns 1 when all of it was written, else 0.
inline int write_zuv_header(std::FILE* stream, std::uint32_t time)
{
    unsigned char h[ZUV_HEADER_SIZE];
    zuv_encode_header(h, time);
    return std::fwrite(h, 1, sizeof h, stream) == sizeof h;
}

// The size field is 16 bits wide.
constexpr unsigned ZUV_MAX_BLOCK = 65535;

// Writes a block of size bytes (0 to 65,535) from data for address, its flag
// holding only the section number (0 to 63). Returns 1 when the block header
// and all the data were written, else 0. A size over 65,535 would not fit the
// size field: it is refused with 0, and nothing is written.
inline int write_zuv_block(std::FILE* stream, unsigned section, std::uint32_t address,
                           const unsigned char* data, unsigned size)
{
    if (size > ZUV_MAX_BLOCK)
        return 0;
    unsigned char b[ZUV_BLOCK_HEADER_SIZE];
    zuv_encode_block_header(b, zuv_field(ZUV_SECTION, section), address, size);
    return std::fwrite(b, 1, sizeof b, stream) == sizeof b &&
           std::fwrite(data, 1, size, stream) == size;
}

// Writes the 10-byte end block. Returns 1 when it was written, else 0.
inline int write_zuv_end(std::FILE* stream)
{
    unsigned char b[ZUV_BLOCK_HEADER_SIZE];
    zuv_encode_block_header(b, zuv_field(ZUV_EOF, 1), 0, 0);
    return std::fwrite(b, 1, sizeof b, stream) == sizeof b;
}

// ---------------------------------------------------------------------------
// The same three operations on a ZUV_OUTPUT: a stream with a buffer of its
// own in front of it. A small block then costs a few moves instead of calls
// into the C library, which counts in a file of millions of small blocks.
// Set one up with zuv_output_open and end it with zuv_output_flush; the
// stream stays the caller's. A ZUV_OUTPUT holds its buffer (1 MiB), so it
// belongs in static storage or on the heap rather than on the stack.

// Bytes gathered before they are written to the stream.
constexpr std::size_t ZUV_OUTPUT_BUFFER = 1 << 20;

struct ZUV_OUTPUT {
    std::FILE* stream;
    std::size_t len;    // bytes waiting in buf
    bool failed;        // a write to the stream failed
    unsigned char buf[ZUV_OUTPUT_BUFFER];
};

inline void zuv_output_open(ZUV_OUTPUT* out, std::FILE* stream)
{
    out->stream = stream;
    out->len = 0;
    out->failed = false;
}

// Writes the waiting bytes to the stream. Returns 1 when every byte written
// through out so far has reached the stream, else 0.
inline int zuv_output_flush(ZUV_OUTPUT* out)
{
    if (out->len != 0 && std::fwrite(out->buf, 1, out->len, out->stream) != out->len)
        out->failed = true;
    out->len = 0;
    return out->failed ? 0 : 1;
}

// Appends n bytes; large ones go straight to the stream. Returns 1 unless a
// write to the stream has failed.
inline int zuv_output_put(ZUV_OUTPUT* out, const unsigned char* p, std::size_t n)
{
    if (n > ZUV_OUTPUT_BUFFER - out->len) {
        zuv_output_flush(out);
        if (n >= ZUV_OUTPUT_BUFFER) {
            if (std::fwrite(p, 1, n, out->stream) != n)
                out->failed = true;
            return out->failed ? 0 : 1;
        }
    }
    std::memcpy(out->buf + out->len, p, n);
    out->len += n;
    return out->failed ? 0 : 1;
}

inline int write_zuv_header(ZUV_OUTPUT* out, std::uint32_t time)
{
    unsigned char h[ZUV_HEADER_SIZE];
    zuv_encode_header(h, time);
    return zuv_output_put(out, h, sizeof h);
}

// Blocks up to this long are copied into the buffer inline.
constexpr unsigned ZUV_SHORT_BLOCK = 16;

// As above: a size over 65,535 is refused with 0, and nothing is written.
inline int write_zuv_block(ZUV_OUTPUT* out, unsigned section, std::uint32_t address,
                           const unsigned char* data, unsigned size)
{
    if (size > ZUV_MAX_BLOCK)
        return 0;
    const std::uint32_t flag = zuv_field(ZUV_SECTION, section);
    if (size > ZUV_SHORT_BLOCK || out->len > ZUV_OUTPUT_BUFFER - (ZUV_BLOCK_HEADER_SIZE + ZUV_SHORT_BLOCK)) {
        unsigned char b[ZUV_BLOCK_HEADER_SIZE];
        zuv_encode_block_header(b, flag, address, size);
        return zuv_output_put(out, b, sizeof b) && zuv_output_put(out, data, size);
    }
    // Two overlapping fixed-size moves copy a short block without the
    // size-dependent branches of a general copy.
    unsigned char* d = out->buf + out->len;
    zuv_encode_block_header(d, flag, address, size);
    d += ZUV_BLOCK_HEADER_SIZE;
    if (size >= 8) {
        std::memcpy(d, data, 8);
        std::memcpy(d + size - 8, data + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(d, data, 4);
        std::memcpy(d + size - 4, data + size - 4, 4);
    } else {
        for (unsigned k = 0; k < size; ++k)
            d[k] = data[k];
    }
    out->len += ZUV_BLOCK_HEADER_SIZE + size;
    return out->failed ? 0 : 1;
}

// Blocks up to this long, from data that can be read this far whatever
// their size, are copied with fixed-size moves.
constexpr unsigned ZUV_PADDED_BLOCK = 64;

// As write_zuv_block, for data that can be read ZUV_PADDED_BLOCK bytes far
// whatever size is (a record buffer, say): a block up to that long is then
// copied with 16-byte moves, one for up to 16 bytes and four for more, and
// the bytes past size that they also copy are written over by the next block
// or never written. (Four 16-byte moves, where one 64-byte copy is not
// always expanded inline.)
inline int write_zuv_block_padded(ZUV_OUTPUT* out, unsigned section, std::uint32_t address,
                                  const unsigned char* data, unsigned size)
{
    if (size > ZUV_PADDED_BLOCK || out->len > ZUV_OUTPUT_BUFFER - (ZUV_BLOCK_HEADER_SIZE + ZUV_PADDED_BLOCK))
        return write_zuv_block(out, section, address, data, size);
    unsigned char* d = out->buf + out->len;
    zuv_encode_block_header(d, zuv_field(ZUV_SECTION, section), address, size);
    d += ZUV_BLOCK_HEADER_SIZE;
    std::memcpy(d, data, 16);
    if (size > 16) {
        std::memcpy(d + 16, data + 16, 16);
        std::memcpy(d + 32, data + 32, 16);
        std::memcpy(d + 48, data + 48, 16);
    }
    out->len += ZUV_BLOCK_HEADER_SIZE + size;
    return out->failed ? 0 : 1;
}

inline int write_zuv_end(ZUV_OUTPUT* out)
{
    unsigned char b[ZUV_BLOCK_HEADER_SIZE];
    zuv_encode_block_header(b, zuv_field(ZUV_EOF, 1), 0, 0);
    return zuv_output_put(out, b, sizeof b);
}

#endif
