// SPDX-License-Identifier: Zlib
// readmehash_fuzzer.cpp -- over arbitrary text, the readme scan writes no
// more hashes than it is given room for, counts the same whatever the room,
// and gives each hash a kind, form, side and line within the text.
//
// Input: the readme's bytes.

#include <cstring>

#include "fuzz.h"
#include "readmehash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    constexpr std::size_t room = 8;
    // A guard past the room, which the scan must leave alone.
    ReadmeHash out[room + 1];
    std::memset(out, 0xA5, sizeof out);
    const std::size_t found = readmehash_scan(text, size, out, room);
    FUZZ_ASSERT(readmehash_scan(text, size, nullptr, 0) == found);
    unsigned char guard[sizeof(ReadmeHash)];
    std::memset(guard, 0xA5, sizeof guard);
    FUZZ_ASSERT(std::memcmp(&out[room], guard, sizeof guard) == 0);
    std::size_t lines = 1;
    for (std::size_t k = 0; k < size; ++k)
        lines += data[k] == '\n';
    for (std::size_t k = 0; k < found && k < room; ++k) {
        const ReadmeHash& h = out[k];
        FUZZ_ASSERT(h.kind >= READMEHASH_CRC32 && h.kind <= READMEHASH_SHA256);
        FUZZ_ASSERT(h.form >= READMEHASH_FORM_UNKNOWN && h.form <= READMEHASH_FORM_ROM);
        FUZZ_ASSERT(h.of == READMEHASH_OF_SOURCE || h.of == READMEHASH_OF_RESULT);
        FUZZ_ASSERT(h.line >= 1 && h.line <= lines && (k == 0 || h.line >= out[k - 1].line));
        for (std::size_t j = readmehash_length(h.kind); j < sizeof h.value; ++j)
            FUZZ_ASSERT(h.value[j] == 0);
    }
    return 0;
}
