// SPDX-License-Identifier: Zlib
// listing.h -- the free-space listing: its lines, which romgap writes
// (listing_write), gapmap reads (listing_parse), and the page reads its
// total through (the page's module calls listing_parse).
//
// The listing, every line ending in a single line feed:
//
//   .rat
//   (empty line)
//   # Filename: NAME
//   # Header: Yes|No          a copier header
//   # Title: TITLE
//   # HiROM: Yes|No
//   # Type: ...               # Rom Size: ...   # Ram Size: ...
//   # File Size: BYTES        decimal
//   # Country: ...
//   (empty line)
//   # NMI/VBL: XXXX
//   # Reset: XXXX
//   (empty line)
//   PUBLIC
//   <TAB>SSSSSS-EEEEEE<TAB># N bytes     one per free range
//   END
//   # N bytes total.

#ifndef CARTKIT_LISTING_H
#define CARTKIT_LISTING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "freespace.h"

// The lines before the ranges, in order.
enum ListingLine {
    LISTING_MAGIC, LISTING_BLANK_1, LISTING_FILENAME, LISTING_HEADER, LISTING_TITLE, LISTING_HIROM,
    LISTING_TYPE, LISTING_ROM_SIZE, LISTING_RAM_SIZE, LISTING_FILE_SIZE, LISTING_COUNTRY, LISTING_BLANK_2,
    LISTING_NMI, LISTING_RESET, LISTING_BLANK_3, LISTING_PUBLIC, LISTING_LINES
};

// Each line's head: the whole line for those without a value (valued
// false), else the text before the value.
struct ListingHead {
    const char* text;
    bool valued;
};

constexpr ListingHead Listing_Head[LISTING_LINES] = {
    {".rat", false},        {"", false},             {"# Filename: ", true}, {"# Header: ", true},
    {"# Title: ", true},    {"# HiROM: ", true},     {"# Type: ", true},     {"# Rom Size: ", true},
    {"# Ram Size: ", true}, {"# File Size: ", true}, {"# Country: ", true},  {"", false},
    {"# NMI/VBL: ", true},  {"# Reset: ", true},     {"", false},            {"PUBLIC", false},
};

// A range line is "\t" START "-" END LISTING_RANGE_MID SIZE LISTING_RANGE_END;
// after the ranges, LISTING_END, then LISTING_TOTAL_HEAD N LISTING_TOTAL_END.
constexpr const char* LISTING_RANGE_MID = "\t# ";
constexpr const char* LISTING_RANGE_END = " bytes";
constexpr const char* LISTING_END = "END";
constexpr const char* LISTING_TOTAL_HEAD = "# ";
constexpr const char* LISTING_TOTAL_END = " bytes total.";

// Writes a listing: value[k] is the text of line k's value (ignored for the
// lines without one), written with control bytes as "." (cart_put_clean), so
// that no name or title can break or forge a line; then the ranges and the
// total.
void listing_write(std::FILE* out, const char* const value[LISTING_LINES], const FreeRange* ranges, int count,
                   std::int32_t total);

// A listing as read.
struct ListingRange {
    std::int64_t start, end, size;
    std::string text;     // "SSSSSS-EEEEEE: N bytes", the numbers as listed
};

struct Listing {
    std::string filename, title;
    bool copier;          // a copier header precedes the ROM data
    int layout;           // SNES_LOROM, or SNES_HIROM when the listing says HiROM
    std::int64_t file_size;
    std::int64_t total;
    std::vector<ListingRange> ranges;
};

// romgap's image sizes are signed 32-bit counts.
constexpr std::int64_t LISTING_MAX_FILE = 0x7FFFFFFF;

// Parses a listing (a carriage return before a line feed, as a text-mode
// copy leaves, is taken as part of the line end). Returns 1 with *out
// filled, or 0 when text is not a free-space listing: lines missing or out
// of order, a malformed range line, ranges out of order, overlapping or past
// the file size, or a total that disagrees with the ranges.
int listing_parse(const char* text, std::size_t len, Listing* out);

#endif
