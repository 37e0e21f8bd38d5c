// SPDX-License-Identifier: Zlib
// ipsopen.h -- how the programs open an IPS patch to read, so that each says
// the same of one it cannot read. Private to the programs (not installed).

#ifndef CARTKIT_IPSOPEN_H
#define CARTKIT_IPSOPEN_H

#include <cstdio>

#include "cartio.h"
#include "cartzip.h"
#include <cartkit/ips.h>

// The largest IPS patch taken from a zip archive, which is inflated whole.
constexpr std::size_t IPSOPEN_MAX_ZIPPED = 0x7FFFFFFF;

// Opens the patch name ("-": standard input; pipes and devices too) through
// in, and a read handle on it. Returns the handle, or null after one line on
// standard error: "NAME: Permission denied.", "NAME: Read error." (its first
// bytes cannot be read) or "NAME: Could not load ips file." (it is missing,
// a directory, or not a patch), with nothing left open; a zip archive or an
// entry of one (cartzip.h) with cartzip_load's messages, PROGRAM's among
// them. The caller ends with ips_close, then cart_input_close.
inline Ips* ipsopen_read(CartInput* in, const char* program, const char* name)
{
    const int zipped = cartzip_input_open(in, program, name, IPSOPEN_MAX_ZIPPED, "File too large.",
                                          reinterpret_cast<const unsigned char*>("PATCH"), 5);
    if (zipped == 0)
        return nullptr;
    if (zipped < 0 && !cart_input_open(in, name, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_DEVICE)) {
        cart_fail(name, in->error == CART_INPUT_DENIED ? in->message : "Could not load ips file.");
        return nullptr;
    }
    Ips* ips = ips_open_stream(in->fp);
    if (!ips) {
        const bool failed = std::ferror(in->fp) != 0;
        cart_input_close(in);
        cart_fail(name, failed ? "Read error." : "Could not load ips file.");
    }
    return ips;
}

#endif
