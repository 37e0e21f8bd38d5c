// gapmap.cpp -- draw a cartridge's free space as an SVG picture.
//
// Usage: gapmap [LISTING]
//
// Reads a free-space listing as romgap writes it (from a file, or from
// standard input when the name is "-" or absent) and writes one standalone
// SVG picture to standard output: a heading, then one row per bank of ROM data
// (32 KiB for LoROM, 64 KiB for HiROM) with a cell per 4 KiB page, the free
// ranges drawn to the byte, each with a tooltip, and the copier header and the
// internal header's place marked.
//
// Parsing and drawing are plain functions, so that the tests and the fuzz
// target can compile this file with GAPMAP_NO_MAIN and call them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cartio.h"
#include "options.h"
#include "snes.h"

// ---------------------------------------------------------------------------
// The listing

struct GapRange {
    std::int64_t start, end, size;
    std::string text;     // "SSSSSS-EEEEEE: N bytes", the numbers as listed
};

struct GapListing {
    std::string filename, title;
    bool header;          // a copier header precedes the ROM data
    bool hirom;
    std::int64_t file_size;
    std::int64_t total;
    std::vector<GapRange> ranges;
};

// romgap's image sizes are signed 32-bit counts.
constexpr std::int64_t GAP_MAX_FILE = 0x7FFFFFFF;

// Splits text into lines at line feeds; a carriage return before one (a
// listing that went through a text-mode copy) is dropped.
static std::vector<std::string> gapmap_lines(const char* text, std::size_t len)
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

static bool gapmap_starts(const std::string& line, const char* head, std::string* rest)
{
    const std::size_t n = std::strlen(head);
    if (line.compare(0, n, head) != 0)
        return false;
    *rest = line.substr(n);
    return true;
}

// Reads decimal digits (at least one, at most 12) from s at *at.
static bool gapmap_decimal(const std::string& s, std::size_t* at, std::int64_t* value)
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
static bool gapmap_hex(const std::string& s, std::size_t* at, std::int64_t* value)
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

static bool gapmap_literal(const std::string& s, std::size_t* at, const char* lit)
{
    const std::size_t n = std::strlen(lit);
    if (s.compare(*at, n, lit) != 0)
        return false;
    *at += n;
    return true;
}

// A range line: TAB SSSSSS-EEEEEE TAB "# " N " bytes".
static bool gapmap_range(const std::string& line, GapRange* r)
{
    std::size_t at = 0;
    if (!gapmap_literal(line, &at, "\t") || !gapmap_hex(line, &at, &r->start) ||
        !gapmap_literal(line, &at, "-") || !gapmap_hex(line, &at, &r->end))
        return false;
    const std::size_t numbers_end = at;
    if (!gapmap_literal(line, &at, "\t# ") || !gapmap_decimal(line, &at, &r->size) ||
        !gapmap_literal(line, &at, " bytes") || at != line.size())
        return false;
    r->text = line.substr(1, numbers_end - 1) + ": " + line.substr(numbers_end + 3);
    return r->start <= r->end && r->size == r->end - r->start + 1;
}

// Parses a listing. Returns 1 with *out filled, or 0 when text is not a
// free-space listing: lines missing or out of order, a malformed range line,
// ranges out of order, overlapping or past the file size, or a total that
// disagrees with the ranges.
int gapmap_parse(const char* text, std::size_t len, GapListing* out)
{
    const std::vector<std::string> lines = gapmap_lines(text, len);
    std::size_t k = 0;
    auto next = [&](std::string* line) {
        if (k >= lines.size())
            return false;
        *line = lines[k++];
        return true;
    };
    std::string line, v;
    if (!next(&line) || line != ".rat" || !next(&line) || !line.empty())
        return 0;
    if (!next(&line) || !gapmap_starts(line, "# Filename: ", &out->filename))
        return 0;
    if (!next(&line) || !gapmap_starts(line, "# Header: ", &v) || (v != "Yes" && v != "No"))
        return 0;
    out->header = v == "Yes";
    if (!next(&line) || !gapmap_starts(line, "# Title: ", &out->title))
        return 0;
    if (!next(&line) || !gapmap_starts(line, "# HiROM: ", &v) || (v != "Yes" && v != "No"))
        return 0;
    out->hirom = v == "Yes";
    for (const char* head : {"# Type: ", "# Rom Size: ", "# Ram Size: "})
        if (!next(&line) || !gapmap_starts(line, head, &v))
            return 0;
    std::size_t at = 0;
    if (!next(&line) || !gapmap_starts(line, "# File Size: ", &v) || !gapmap_decimal(v, &at, &out->file_size) ||
        at != v.size() || out->file_size > GAP_MAX_FILE)
        return 0;
    if (!next(&line) || !gapmap_starts(line, "# Country: ", &v) || !next(&line) || !line.empty())
        return 0;
    for (const char* head : {"# NMI/VBL: ", "# Reset: "})
        if (!next(&line) || !gapmap_starts(line, head, &v))
            return 0;
    if (!next(&line) || !line.empty() || !next(&line) || line != "PUBLIC")
        return 0;
    out->ranges.clear();
    std::int64_t sum = 0, after = 0;
    for (;;) {
        if (!next(&line))
            return 0;
        if (line == "END")
            break;
        GapRange r;
        if (!gapmap_range(line, &r) || r.start < after || r.end >= out->file_size)
            return 0;
        after = r.end + 1;
        sum += r.size;
        out->ranges.push_back(r);
    }
    at = 0;
    if (!next(&line) || !gapmap_starts(line, "# ", &v) || !gapmap_decimal(v, &at, &out->total) ||
        v.substr(at) != " bytes total." || out->total != sum || k != lines.size())
        return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// The picture

// Colours that readers with any common colour-vision deficiency tell apart
// (the Okabe-Ito set), with used space a light grey.
constexpr const char* GAP_FREE = "#0072B2";
constexpr const char* GAP_USED = "#DDDDDD";
constexpr const char* GAP_COPIER = "#E69F00";
constexpr const char* GAP_HEADER = "#D55E00";

// Geometry, in pixels. A bank row is GAP_ROW_WIDTH wide whatever the bank
// size, so a LoROM page cell is 64 pixels and a HiROM one 32.
constexpr int GAP_MARGIN = 16;
constexpr int GAP_LABEL_WIDTH = 150;
constexpr int GAP_ROW_WIDTH = 512;
constexpr int GAP_LINE = 18;          // heading and legend lines
constexpr int GAP_TALL_ROW = 24;      // up to GAP_TALL_ROWS rows
constexpr int GAP_TALL_ROWS = 32;
constexpr int GAP_ROW_HEIGHT = 12;    // up to GAP_FULL_ROWS rows, and the label's height
constexpr int GAP_FULL_ROWS = 128;
constexpr std::int64_t GAP_PAGE = 4096;

// Writes s as XML character data: markup characters escaped, text that is
// not UTF-8 mapped to characters (bytes A1 to DF as the JIS X 0201 katakana
// that cartridge titles use, other stray bytes as U+FFFD), and control
// characters, which XML cannot hold, as ".".
static void gapmap_xml_text(std::FILE* out, const std::string& s)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            if (c == '&')
                std::fputs("&amp;", out);
            else if (c == '<')
                std::fputs("&lt;", out);
            else if (c == '>')
                std::fputs("&gt;", out);
            else if (c == '"')
                std::fputs("&quot;", out);
            else if (c < 0x20 || c == 0x7F)
                std::fputc('.', out);
            else
                std::fputc(static_cast<int>(c), out);
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        int n = cart_utf8_length(p, end, &cp);
        // The two noncharacters XML refuses.
        if (cp == 0xFFFE || cp == 0xFFFF)
            n = 0;
        if (n != 0) {
            std::fwrite(p, 1, static_cast<std::size_t>(n), out);
            p += n;
        } else {
            if (c >= 0xA1 && c <= 0xDF) {
                const std::uint32_t kana = 0xFF61 + (c - 0xA1);
                std::fputc(0xE0 | (kana >> 12), out);
                std::fputc(0x80 | ((kana >> 6) & 0x3F), out);
                std::fputc(0x80 | (kana & 0x3F), out);
            } else {
                std::fputs("\xEF\xBF\xBD", out);
            }
            ++p;
        }
    }
}

// Writes the exact decimal of n / d, d a power of two: at most as many
// fraction digits as d has bits, trailing zeros left out.
static void gapmap_number(std::FILE* out, std::int64_t n, std::int64_t d)
{
    std::fprintf(out, "%lld", static_cast<long long>(n / d));
    std::int64_t r = n % d;
    if (r == 0)
        return;
    std::fputc('.', out);
    while (r != 0) {
        r *= 10;
        std::fputc(static_cast<int>('0' + r / d), out);
        r %= d;
    }
}

// The ROM data behind the copier header, in banks of bank bytes.
struct GapLayout {
    int layout;           // SNES_LOROM or SNES_HIROM, as the listing says
    std::int64_t base, bank, rows;
    int row_height;       // pixels from one row to the next
    int bar;              // pixels of a row that are drawn; the rest is a gap
    int label_every;      // rows between labels
    int top;              // y of the first row
    int copier_top;       // y of the copier header's bar, when there is one
    int width, height;
};

static GapLayout gapmap_layout(const GapListing& l)
{
    GapLayout g;
    g.layout = l.hirom ? SNES_HIROM : SNES_LOROM;
    g.base = l.header ? SNES_COPIER_SIZE : 0;
    g.bank = Bank_Size[g.layout];
    const std::int64_t data = l.file_size > g.base ? l.file_size - g.base : 0;
    g.rows = (data + g.bank - 1) / g.bank;
    // Large images scale the rows down, so that the picture stays a few
    // thousand pixels tall.
    g.row_height = g.rows <= GAP_TALL_ROWS   ? GAP_TALL_ROW
                   : g.rows <= GAP_FULL_ROWS ? GAP_ROW_HEIGHT
                                           : static_cast<int>(std::max<std::int64_t>(
                                                 1, GAP_ROW_HEIGHT * GAP_FULL_ROWS / g.rows));
    g.bar = g.row_height >= 8 ? g.row_height - 2 : g.row_height;
    g.label_every = (GAP_ROW_HEIGHT + g.row_height - 1) / g.row_height;
    // Heading (5 lines), legend, the copier header's bar, then the rows.
    g.top = GAP_MARGIN + 5 * GAP_LINE + GAP_LINE + GAP_LINE + (l.header ? GAP_LINE + 4 : 0);
    g.copier_top = g.top - GAP_LINE - 4;
    g.width = GAP_MARGIN + GAP_LABEL_WIDTH + GAP_ROW_WIDTH + GAP_MARGIN;
    g.height = g.top + static_cast<int>(g.rows) * g.row_height + GAP_MARGIN;
    return g;
}

static const int GAP_X0 = GAP_MARGIN + GAP_LABEL_WIDTH;

// The x of the byte at offset within its bank.
static void gapmap_x(std::FILE* out, const GapLayout& g, std::int64_t within)
{
    gapmap_number(out, GAP_X0 * g.bank + within * GAP_ROW_WIDTH, g.bank);
}

// One rectangle of a path: the bytes [from, to) of a bar (a bank row, or
// the copier header's) whose top is y and which is height pixels high.
static void gapmap_span(std::FILE* out, const GapLayout& g, std::int64_t y, int height, std::int64_t from,
                        std::int64_t to)
{
    std::fputc('M', out);
    gapmap_x(out, g, from);
    std::fprintf(out, " %lld", static_cast<long long>(y));
    std::fputc('H', out);
    gapmap_x(out, g, to);
    std::fprintf(out, "v%dH", height);
    gapmap_x(out, g, from);
    std::fputc('Z', out);
}

// The bytes [start, end] of the image (file offsets), drawn as one path:
// those of the copier header on its bar, the ROM data's split into its bank
// rows.
static void gapmap_path_d(std::FILE* out, const GapLayout& g, std::int64_t start, std::int64_t end)
{
    if (start < g.base)
        gapmap_span(out, g, g.copier_top, GAP_ROW_HEIGHT, start, std::min(end + 1, g.base));
    std::int64_t from = std::max(start, g.base) - g.base;
    const std::int64_t to = end + 1 - g.base;
    while (from < to) {
        const std::int64_t row = from / g.bank;
        const std::int64_t stop = std::min(to, (row + 1) * g.bank);
        gapmap_span(out, g, g.top + row * g.row_height, g.bar, from - row * g.bank, stop - row * g.bank);
        from = stop;
    }
}

static void gapmap_legend_item(std::FILE* out, int x, int y, const char* colour, const char* text)
{
    std::fprintf(out, "<rect class=\"swatch\" x=\"%d\" y=\"%d\" width=\"14\" height=\"12\" fill=\"%s\" stroke=\"#555555\"/>",
                 x, y - 10, colour);
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">%s</text>\n", x + 20, y, text);
}

// Writes the picture of a parsed listing.
void gapmap_draw(std::FILE* out, const GapListing& l)
{
    const GapLayout g = gapmap_layout(l);
    std::fprintf(out,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                 "font-family=\"sans-serif\" font-size=\"13\">\n",
                 g.width, g.height, g.width, g.height);
    std::fprintf(out, "<rect width=\"%d\" height=\"%d\" fill=\"#FFFFFF\"/>\n", g.width, g.height);

    // The heading.
    int y = GAP_MARGIN + 13;
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-weight=\"bold\" font-size=\"15\">", GAP_MARGIN, y);
    gapmap_xml_text(out, l.filename);
    std::fputs("</text>\n", out);
    y += GAP_LINE;
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">Title: ", GAP_MARGIN, y);
    gapmap_xml_text(out, l.title);
    std::fputs("</text>\n", out);
    y += GAP_LINE;
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">%s, %s, banks of %d KiB</text>\n", GAP_MARGIN, y,
                 l.hirom ? "HiROM" : "LoROM", l.header ? "copier header" : "no copier header",
                 static_cast<int>(g.bank / 1024));
    y += GAP_LINE;
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">File size: %lld bytes</text>\n", GAP_MARGIN, y,
                 static_cast<long long>(l.file_size));
    y += GAP_LINE;
    // The share in tenths of a percent, rounded half up.
    const std::int64_t permille = l.file_size > 0 ? (l.total * 2000 / l.file_size + 1) / 2 : 0;
    std::fprintf(out, "<text x=\"%d\" y=\"%d\">Free: %lld bytes, %lld.%lld%% of the image</text>\n", GAP_MARGIN,
                 y, static_cast<long long>(l.total), static_cast<long long>(permille / 10),
                 static_cast<long long>(permille % 10));

    // The legend.
    y += GAP_LINE + 4;
    gapmap_legend_item(out, GAP_MARGIN, y, GAP_FREE, "free");
    gapmap_legend_item(out, GAP_MARGIN + 90, y, GAP_USED, "used");
    gapmap_legend_item(out, GAP_MARGIN + 180, y, GAP_COPIER, "copier header");
    gapmap_legend_item(out, GAP_MARGIN + 330, y, GAP_HEADER, "internal header");

    // The copier header, apart from the rows: its 512 bytes at the scale of a bank row.
    if (l.header) {
        const int bar = g.copier_top;
        std::fprintf(out, "<text x=\"%d\" y=\"%d\" font-family=\"monospace\" font-size=\"11\">000000 copier</text>",
                     GAP_MARGIN, bar + 10);
        std::fprintf(out, "<rect class=\"copier\" x=\"%d\" y=\"%d\" width=\"", GAP_X0, bar);
        gapmap_number(out, SNES_COPIER_SIZE * GAP_ROW_WIDTH, g.bank);
        std::fprintf(out, "\" height=\"%d\" fill=\"%s\"/>\n", GAP_ROW_HEIGHT, GAP_COPIER);
    }

    // The banks: used space first, free ranges over it, then the page cells'
    // lines and the internal header's place on top.
    const std::int64_t data_end = l.file_size;
    for (std::int64_t row = 0; row < g.rows; ++row) {
        const std::int64_t bytes = std::min(g.bank, data_end - g.base - row * g.bank);
        std::fprintf(out, "<rect class=\"bank\" x=\"%d\" y=\"%lld\" width=\"", GAP_X0,
                     static_cast<long long>(g.top + row * g.row_height));
        gapmap_number(out, bytes * GAP_ROW_WIDTH, g.bank);
        std::fprintf(out, "\" height=\"%d\" fill=\"%s\"/>\n", g.bar, GAP_USED);
        if (row % g.label_every == 0) {
            std::fprintf(out,
                         "<text x=\"%d\" y=\"%lld\" font-family=\"monospace\" font-size=\"11\" "
                         "dominant-baseline=\"central\">%06llX",
                         GAP_MARGIN, static_cast<long long>(g.top + row * g.row_height + std::min(g.bar, GAP_ROW_HEIGHT) / 2),
                         static_cast<unsigned long long>(g.base + row * g.bank));
            const int bank_no = snes_cpu_bank(g.layout, row);
            if (bank_no >= 0)
                std::fprintf(out, " $%02X:%04X", static_cast<unsigned>(bank_no),
                             static_cast<unsigned>(Bank_Address[g.layout]));
            std::fputs("</text>\n", out);
        }
    }
    for (const GapRange& r : l.ranges) {
        std::fprintf(out, "<path class=\"free\" fill=\"%s\" d=\"", GAP_FREE);
        gapmap_path_d(out, g, r.start, r.end);
        std::fputs("\"><title>", out);
        gapmap_xml_text(out, r.text);
        std::fputs("</title></path>\n", out);
    }
    if (g.rows > 0) {
        std::fputs("<path class=\"cells\" fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"1\" d=\"", out);
        for (std::int64_t row = 0; row < g.rows; ++row)
            for (std::int64_t page = GAP_PAGE; page < g.bank && g.base + row * g.bank + page < data_end;
                 page += GAP_PAGE) {
                std::fputc('M', out);
                gapmap_x(out, g, page);
                std::fprintf(out, " %lldv%d", static_cast<long long>(g.top + row * g.row_height), g.bar);
            }
        std::fputs("\"/>\n", out);
    }
    // The 62-byte record (drawn as the 64 bytes it ends) where romgap took it.
    const std::int64_t record = g.base + Header_At[g.layout];
    if (record + 64 <= data_end) {
        // Its 64 bytes are a pixel wide at most, so an outline makes it seen.
        std::fprintf(out, "<path class=\"header\" fill=\"%s\" stroke=\"%s\" stroke-width=\"3\" d=\"", GAP_HEADER,
                     GAP_HEADER);
        gapmap_path_d(out, g, record, record + 63);
        std::fputs("\"/>\n", out);
    }
    std::fputs("</svg>\n", out);
}

// ---------------------------------------------------------------------------
// The command

#ifndef GAPMAP_NO_MAIN

// More text than any listing romgap can write.
constexpr std::size_t GAP_MAX_LISTING = std::size_t{64} << 20;

constexpr CartCommand GAPMAP = {"gapmap", "Usage: gapmap [LISTING]\n", 1, nullptr, 0, 0, 1, false};

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = cart_begin(&GAPMAP, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    const char* name = args.operands == 1 ? args.operand[0] : "-";
    CartInput in;
    if (!cart_input_open(&in, name, CART_INPUT_STDIN | CART_INPUT_PIPE | CART_INPUT_DEVICE | CART_INPUT_SAY_DIRECTORY))
        return cart_fail(name, in.message);
    unsigned char* text = nullptr;
    std::size_t len = 0;
    const CartRead got = cart_input_read_all(&in, GAP_MAX_LISTING, &text, &len);
    cart_input_close(&in);
    if (got == CART_READ_ERROR)
        return cart_fail(name, "Read error.");
    if (got == CART_READ_NO_MEMORY)
        return cart_fail("gapmap", "Out of memory.");

    GapListing listing;
    const bool parsed = got == CART_READ_OK && gapmap_parse(reinterpret_cast<const char*>(text), len, &listing);
    std::free(text);
    if (!parsed)
        return cart_fail(name, "Not a free-space listing.");
    gapmap_draw(stdout, listing);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return cart_fail("gapmap", "Write error.");
    return 0;
}

#endif  // GAPMAP_NO_MAIN
