// SPDX-License-Identifier: Zlib
// presented.h -- the ROM data as a cartridge presents it, built by copying,
// as a reference for the checksum's mirrored parts: the part past the
// largest power of two, itself presented, is repeated to fill it.

#ifndef CARTKIT_TESTS_PRESENTED_H
#define CARTKIT_TESTS_PRESENTED_H

#include <cstddef>
#include <string>

inline std::string presented(const std::string& data)
{
    std::size_t p = 1;
    while (p * 2 <= data.size())
        p *= 2;
    if (p == data.size() || data.empty())
        return data;
    std::string rest = presented(data.substr(p));
    std::string out = data.substr(0, p);
    while (out.size() < 2 * p)
        out += rest;
    return out;
}

#endif
