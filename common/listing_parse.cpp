// SPDX-License-Identifier: Zlib
// listing_parse.cpp -- reading the free-space listing (listing.h). Apart
// from the writer, since only the programs that read a listing hold it in
// the standard containers.

#include <cstring>

#include "listing.h"
#include "snes.h"

// Splits text into lines at line feeds; a carriage return before one (a
// listing that went through a text-mode copy) is dropped.
static std::vector<std::string> listing_lines(const char* text, std::size_t len)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= len; ++k) {
        if (k == len || text[k] == '\n') {
            std::size_t to = k;
            if (to > from && text[to - 1] == '\r')
                --to;
            if (k < len || to > from)
                lines.emplace_back(text + from, to - from);
            from = k + 1;
        }
    }
    return lines;
}

static bool listing_starts(const std::string& line, const char* head, std::string* rest)
{
    const std::size_t n = std::strlen(head);
    if (line.compare(0, n, head) != 0)
        return false;
    *rest = line.substr(n);
    return true;
}

// Reads decimal digits (at least one, at most 12) from s at *at.
static bool listing_decimal(const std::string& s, std::size_t* at, std::int64_t* value)
{
    std::size_t k = *at;
    std::int64_t v = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9' && k - *at < 12)
        v = v * 10 + (s[k++] - '0');
    if (k == *at || (k < s.size() && s[k] >= '0' && s[k] <= '9'))
        return false;
    *at = k;
    *value = v;
    return true;
}

// Reads upper-case hexadecimal digits (at least 6, at most 8) from s at *at.
static bool listing_hex(const std::string& s, std::size_t* at, std::int64_t* value)
{
    std::size_t k = *at;
    std::int64_t v = 0;
    for (; k < s.size() && k - *at < 9; ++k) {
        const char c = s[k];
        if (c >= '0' && c <= '9')
            v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            v = v * 16 + (c - 'A' + 10);
        else
            break;
    }
    if (k - *at < 6 || k - *at > 8)
        return false;
    *at = k;
    *value = v;
    return true;
}

static bool listing_literal(const std::string& s, std::size_t* at, const char* lit)
{
    const std::size_t n = std::strlen(lit);
    if (s.compare(*at, n, lit) != 0)
        return false;
    *at += n;
    return true;
}

// A range line: TAB SSSSSS-EEEEEE LISTING_RANGE_MID N LISTING_RANGE_END.
static bool listing_range(const std::string& line, ListingRange* r)
{
    std::size_t at = 0;
    if (!listing_literal(line, &at, "\t") || !listing_hex(line, &at, &r->start) ||
        !listing_literal(line, &at, "-") || !listing_hex(line, &at, &r->end))
        return false;
    const std::size_t numbers_end = at;
    if (!listing_literal(line, &at, LISTING_RANGE_MID) || !listing_decimal(line, &at, &r->size) ||
        !listing_literal(line, &at, LISTING_RANGE_END) || at != line.size())
        return false;
    r->text = line.substr(1, numbers_end - 1) + ": " + line.substr(numbers_end + std::strlen(LISTING_RANGE_MID));
    return r->start <= r->end && r->size == r->end - r->start + 1;
}

int listing_parse(const char* text, std::size_t len, Listing* out)
{
    const std::vector<std::string> lines = listing_lines(text, len);
    if (lines.size() < LISTING_LINES + 2)
        return 0;
    // The lines before the ranges, each by its head; the values that tell
    // the picture anything are read, and the others only have to be there.
    std::string value[LISTING_LINES];
    for (int k = 0; k < LISTING_LINES; ++k) {
        const ListingHead& head = Listing_Head[k];
        if (head.valued ? !listing_starts(lines[k], head.text, &value[k]) : lines[k] != head.text)
            return 0;
    }
    const auto yes_no = [](const std::string& v, bool* yes) {
        *yes = v == "Yes";
        return v == "Yes" || v == "No";
    };
    bool hirom = false;
    std::size_t at = 0;
    if (!yes_no(value[LISTING_HEADER], &out->copier) || !yes_no(value[LISTING_HIROM], &hirom) ||
        !listing_decimal(value[LISTING_FILE_SIZE], &at, &out->file_size) || at != value[LISTING_FILE_SIZE].size() ||
        out->file_size > LISTING_MAX_FILE)
        return 0;
    out->filename = value[LISTING_FILENAME];
    out->title = value[LISTING_TITLE];
    out->layout = hirom ? SNES_HIROM : SNES_LOROM;

    out->ranges.clear();
    std::size_t k = LISTING_LINES;
    std::int64_t sum = 0, after = 0;
    for (; k < lines.size() && lines[k] != LISTING_END; ++k) {
        ListingRange r;
        if (!listing_range(lines[k], &r) || r.start < after || r.end >= out->file_size)
            return 0;
        after = r.end + 1;
        sum += r.size;
        out->ranges.push_back(r);
    }
    // END, then the total, and nothing after it.
    std::string v;
    at = 0;
    if (k + 2 != lines.size() || !listing_starts(lines[k + 1], LISTING_TOTAL_HEAD, &v) ||
        !listing_decimal(v, &at, &out->total) || v.substr(at) != LISTING_TOTAL_END || out->total != sum)
        return 0;
    return 1;
}
