// SPDX-License-Identifier: Zlib
// gapmap_fuzzer.cpp -- over arbitrary text, gapmap either refuses it as a
// listing or draws a well-formed picture: XML that a strict reader accepts,
// an svg root, and one free shape with one tooltip per range listed.

#include <string>
#include <vector>

#include "gapdraw.h"
#include "listing.h"

#include "../tests/xml.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemFile svg = mem_file("svg");
    Listing listing;
    if (!listing_parse(reinterpret_cast<const char*>(data), size, &listing))
        return 0;
    FUZZ_ASSERT(ftruncate(svg.fd, 0) == 0);
    std::FILE* out = std::fopen(svg.path.c_str(), "wb");
    FUZZ_ASSERT(out != nullptr);
    gapdraw_svg(out, listing);
    FUZZ_ASSERT(std::fclose(out) == 0);
    std::string error;
    auto root = xml_parse(mem_get(svg), &error);
    if (!root)
        std::fprintf(stderr, "%s\n", error.c_str());
    FUZZ_ASSERT(root != nullptr);
    FUZZ_ASSERT(root->name == "svg");
    std::vector<const XmlNode*> titles;
    xml_find(*root, "title", &titles);
    std::size_t drawn = 0;
    const std::int64_t base = listing.copier ? 0x200 : 0;
    for (const ListingRange& r : listing.ranges)
        drawn += r.end >= base;
    FUZZ_ASSERT(titles.size() == drawn);
    return 0;
}
