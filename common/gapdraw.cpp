// SPDX-License-Identifier: Zlib
// gapdraw.cpp -- the picture of a free-space listing (gapdraw.h).

#include "gapdraw.h"

#include <algorithm>
#include <cstdint>

#include "cartio.h"
#include "snes.h"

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
    cart_put_escaped(out, s.data(), s.size(), CART_ESCAPE_XML);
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

static GapLayout gapmap_layout(const Listing& l)
{
    GapLayout g;
    g.layout = l.layout;
    g.base = l.copier ? SNES_COPIER_SIZE : 0;
    g.bank = Snes_Layout[g.layout].bank;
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
    g.top = GAP_MARGIN + 5 * GAP_LINE + GAP_LINE + GAP_LINE + (l.copier ? GAP_LINE + 4 : 0);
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

void gapdraw_svg(std::FILE* out, const Listing& l)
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
                 Snes_Layout[l.layout].name, l.copier ? "copier header" : "no copier header",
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
    if (l.copier) {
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
                             static_cast<unsigned>(Snes_Layout[g.layout].address));
            std::fputs("</text>\n", out);
        }
    }
    for (const ListingRange& r : l.ranges) {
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
    const std::int64_t record = g.base + Snes_Layout[g.layout].record;
    if (record + 64 <= data_end) {
        // Its 64 bytes are a pixel wide at most, so an outline makes it seen.
        std::fprintf(out, "<path class=\"header\" fill=\"%s\" stroke=\"%s\" stroke-width=\"3\" d=\"", GAP_HEADER,
                     GAP_HEADER);
        gapmap_path_d(out, g, record, record + 63);
        std::fputs("\"/>\n", out);
    }
    std::fputs("</svg>\n", out);
}
