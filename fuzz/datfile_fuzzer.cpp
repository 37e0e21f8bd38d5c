// SPDX-License-Identifier: Zlib
// datfile_fuzzer.cpp -- over arbitrary bytes, both DAT readers (XML through
// expat where the build has it, and clrmamepro text, told by the first
// byte) read a DAT whole or refuse it in one line naming the file and a
// line, leaving the set as it was; every entry read is whole, and found
// again by its own size and hashes.
//
// Input: the DAT's bytes.

#include <cstring>

#include "datfile.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DatSet set;
    datfile_init(&set);
    char error[512];
    // A DAT read first, which a refusal must leave standing.
    static const char first[] = "game ( name \"First (USA)\" rom ( name f.sfc size 1 crc 1 ) )\n";
    FUZZ_ASSERT(datfile_read(&set, "first.dat", reinterpret_cast<const unsigned char*>(first), sizeof first - 1,
                             error, sizeof error));
    const int read = datfile_read(&set, "fuzz.dat", data, size, error, sizeof error);
    FUZZ_ASSERT(read == 0 || read == 1);
    if (!read) {
        FUZZ_ASSERT(std::strncmp(error, "fuzz.dat: ", 10) == 0);
        FUZZ_ASSERT(std::strchr(error, '\n') == nullptr);
        FUZZ_ASSERT(set.count == 1 && set.dat_count == 1);
    } else {
        FUZZ_ASSERT(set.dat_count == 2);
    }
    for (std::size_t k = 0; k < set.count; ++k) {
        const DatEntry* e = &set.entries[k];
        FUZZ_ASSERT(e->game && e->rom && e->dat);
        for (const char* s : {e->game, e->rom, e->dat->name, e->dat->version})
            for (; *s; ++s)
                FUZZ_ASSERT(static_cast<unsigned char>(*s) >= 0x20 && *s != 0x7F);
        FUZZ_ASSERT(datfile_same_game(e, e));
        if (k > 0)
            FUZZ_ASSERT(datfile_same_game(e, e - 1) == datfile_same_game(e - 1, e));
        int match = -1;
        const DatEntry* found = datfile_find(&set, e->size, e->has, e->crc32, e->md5, e->sha1, e->sha256, &match);
        FUZZ_ASSERT(e->has ? found != nullptr && match != DATFILE_MATCH_NONE && found->size == e->size
                           : found == nullptr && match == DATFILE_MATCH_NONE);
    }
    datfile_free(&set);
    return 0;
}
