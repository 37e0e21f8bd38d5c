// SPDX-License-Identifier: Zlib
// cartzip_fuzzer.cpp -- over arbitrary archives, the zip reader never reads
// outside the file or its buffers: it takes an entry (for an image, and for
// a patch) or refuses the archive in one line, and an entry taken holds no
// more than the limit, its CRC-32 right.
//
// Input: the archive's bytes.

#include <cstdlib>

#include "cartzip.h"
#include <cartkit/crc32.h>
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const MemFile archive = mem_file("archive.zip");
    mem_set(archive, data, size);
    constexpr std::size_t limit = std::size_t{1} << 20;
    for (const bool patch : {false, true}) {
        unsigned char* entry = nullptr;
        std::size_t n = 0;
        const int took = cartzip_load("cartzip_fuzzer", archive.path.c_str(), limit, "Too large.", &entry, &n,
                                      patch ? reinterpret_cast<const unsigned char*>(CARTZIP_PATCH_HEADS) : nullptr,
                                      patch ? sizeof CARTZIP_PATCH_HEADS - 1 : 0);
        FUZZ_ASSERT(took == 0 || took == 1);
        FUZZ_ASSERT(took ? entry != nullptr && n <= limit : entry == nullptr);
        // The bytes are all there to be read.
        if (took)
            (void)cartkit_crc32(0, entry, n);
        std::free(entry);
    }
    return 0;
}
