// ipsformat.h -- the bytes of the IPS format that its reader, its checks
// and its creator share (ips.cpp, ips_diff.cpp). Not installed.

#ifndef CARTKIT_IPSFORMAT_H
#define CARTKIT_IPSFORMAT_H

#include <cstdint>

// The end marker.
constexpr unsigned char IPS_EOF[3] = {'E', 'O', 'F'};

// The offset whose three bytes spell the end marker.
constexpr std::uint32_t IPS_EOF_OFFSET = 0x454F46;

// Record offsets are three bytes wide.
constexpr std::uint32_t IPS_MAX_OFFSET = 0xFFFFFF;

#endif
