// SPDX-License-Identifier: Zlib
// ips_lay_fuzzer.cpp -- a patch in memory reads as the stream reader reads
// it; one that can be laid lays as the rules say, byte for byte, whatever
// its records, its end and the shift, whole or a window at a time; what
// ips_save keeps undoes it; and patch_check says of it what ips_check says,
// fault and facts, with every shift.
//
// Input: a shift byte (taken as -16 .. 15), an image length byte, that many
// image bytes, and then the patch.

#include <cstring>
#include <string>

#include "../tests/ips_reference.h"
#include "fuzz.h"
#include <cartkit/ips.h>
#include <cartkit/patch.h>

namespace {

unsigned char buffer[65536];

// What the stream reader makes of the patch: records, and its stop.
void read_stream(const std::uint8_t* data, std::size_t size, int* fault, std::uint64_t* records, std::uint64_t* after)
{
    static MemFile file = mem_file("patch");
    mem_set(file, data, size);
    *records = 0;
    *after = 0;
    Ips* ips = ips_open(file.path.c_str(), 0);
    if (!ips) {
        *fault = -1;
        return;
    }
    std::uint32_t addr;
    unsigned got;
    while (ips_read(buffer, &addr, &got, ips))
        ++*records;
    const IpsStop stop = ips_stop(ips);
    FUZZ_ASSERT(stop != IPS_READING && stop != IPS_STOP_READ_ERROR);
    *fault = ips_stop_fault(stop);
    if (stop == IPS_STOP_EOF) {
        unsigned char first[3];
        FUZZ_ASSERT(ips_trailing(ips, first, after) == 1);
        if (ips_trailing_records(ips))
            *fault = IPS_FAULT_RECORD_AT_EOF;
    }
    ips_close(ips);
}

// patch_check agrees with ips_check (whose answer is facts) on the patch,
// shifted by shift: the same fault, by its text (every fault has its own),
// and the same facts. A patch that does not begin with "PATCH" is another
// format's, or none.
void agree(const std::uint8_t* patch, std::size_t size, std::int64_t shift, const IpsFacts& facts)
{
    PatchFacts whole;
    const int ok = patch_check(patch, size, shift, &whole);
    if (size < IPS_MAGIC_SIZE || std::memcmp(patch, IPS_MAGIC, IPS_MAGIC_SIZE) != 0) {
        FUZZ_ASSERT(facts.fault == IPS_FAULT_MAGIC || facts.fault == IPS_FAULT_CUT);
        FUZZ_ASSERT(whole.format != PATCH_IPS);
        return;
    }
    FUZZ_ASSERT(whole.format == PATCH_IPS && ok == (facts.fault == IPS_FAULT_NONE));
    FUZZ_ASSERT(std::strcmp(patch_fault_name(whole.fault), ips_fault_name(facts.fault)) == 0);
    FUZZ_ASSERT(whole.stop == whole.fault && whole.stop_at == size && whole.shift == shift);
    const IpsFacts& f = whole.ips;
    FUZZ_ASSERT(f.fault == facts.fault && f.records == facts.records && f.end == facts.end &&
                f.truncates == facts.truncates && f.truncate_to == facts.truncate_to &&
                f.trailing == facts.trailing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::int64_t shift = static_cast<std::int64_t>(data[0] % 32) - 16;
    const std::size_t image_size = data[1] < size - 2 ? data[1] : size - 2;
    const std::string image(reinterpret_cast<const char*>(data + 2), image_size);
    const std::uint8_t* patch = data + 2 + image_size;
    const std::size_t patch_size = size - 2 - image_size;

    IpsFacts facts;
    const int ok = ips_check(patch, patch_size, 0, &facts);
    agree(patch, patch_size, 0, facts);
    int fault;
    std::uint64_t records, after;
    read_stream(patch, patch_size, &fault, &records, &after);
    if (fault < 0)
        FUZZ_ASSERT(facts.fault == IPS_FAULT_MAGIC || facts.fault == IPS_FAULT_CUT);
    else
        FUZZ_ASSERT(facts.fault == fault && facts.records == records);
    if (!ok)
        return 0;
    FUZZ_ASSERT(facts.truncates == (after == 3) && facts.trailing == (after == 3 ? 0 : after));

    IpsFacts moved;
    const int moved_ok = ips_check(patch, patch_size, shift, &moved);
    agree(patch, patch_size, shift, moved);
    if (!moved_ok) {
        FUZZ_ASSERT(moved.fault == IPS_FAULT_SHIFT);
        return 0;
    }
    const std::size_t laid = static_cast<std::size_t>(ips_laid_size(&moved, image_size));
    std::string out = image;
    out.resize(laid > image_size ? laid : image_size, '#');
    std::string saved(static_cast<std::size_t>(ips_save(patch, patch_size, shift, reinterpret_cast<const unsigned char*>(image.data()),
                                                        image_size, nullptr)), '\0');
    ips_save(patch, patch_size, shift, reinterpret_cast<const unsigned char*>(image.data()), image_size,
             reinterpret_cast<unsigned char*>(&saved[0]));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&out[0]);
    const int changed = ips_lay(patch, patch_size, shift, &moved, bytes, image_size, nullptr, nullptr);
    const std::string result = out.substr(0, laid);
    FUZZ_ASSERT(result == reference_lay(image, std::string(reinterpret_cast<const char*>(patch), patch_size), shift));
    FUZZ_ASSERT(changed == 1 || result == image);
    // Laid a window at a time (windows of 1 to 8 bytes, by the shift byte,
    // or as many 4 KiB for a long result), walked, the same bytes and the
    // same answer.
    const std::size_t window = (1 + data[0] / 32) << (laid > 0x10000 ? 12 : 0);
    IpsWindows walk{0, 0};
    std::string pieces;
    int window_changed = laid != image_size;
    for (std::size_t lo = 0; lo < laid; lo += window) {
        const std::size_t n = laid - lo < window ? laid - lo : window;
        std::string w = lo < image_size ? image.substr(lo, n) : "";
        w.resize(n, '#');
        window_changed |= ips_lay_window(patch, patch_size, shift, &moved, image_size,
                                         reinterpret_cast<unsigned char*>(&w[0]), lo, n, &walk);
        pieces += w;
    }
    FUZZ_ASSERT(pieces == result && window_changed == changed);
    ips_restore(patch, patch_size, shift, bytes, image_size, reinterpret_cast<const unsigned char*>(saved.data()));
    FUZZ_ASSERT(out.compare(0, image_size, image) == 0);
    return 0;
}
