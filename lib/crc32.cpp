// crc32.cpp -- CRC-32, eight bytes a step (slicing by eight), so that a
// 64 MiB image takes tens of milliseconds.

#include <cartkit/crc32.h>

namespace {

struct CrcTables {
    uint32_t t[8][256];
};

CrcTables make_tables()
{
    CrcTables c{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t v = n;
        for (int k = 0; k < 8; ++k)
            v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1u)));
        c.t[0][n] = v;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k)
            c.t[k][n] = (c.t[k - 1][n] >> 8) ^ c.t[0][c.t[k - 1][n] & 0xFF];
    return c;
}

const CrcTables tables = make_tables();

} // namespace

extern "C" uint32_t cartkit_crc32(uint32_t crc, const unsigned char* data, size_t size)
{
    const uint32_t(*t)[256] = tables.t;
    uint32_t v = ~crc;
    for (; size >= 8; size -= 8, data += 8) {
        // The bytes are taken one by one, least significant first, so that
        // the result does not depend on the machine's byte order.
        const uint32_t lo = v ^ (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                 uint32_t(data[3]) << 24);
        v = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; size > 0; --size, ++data)
        v = (v >> 8) ^ t[0][(v ^ *data) & 0xFF];
    return ~v;
}
