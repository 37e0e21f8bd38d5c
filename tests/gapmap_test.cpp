// SPDX-License-Identifier: Zlib
// gapmap_test.cpp -- the gapmap program as a process: its pictures read as
// XML, the free ranges' tooltips and geometry, and what it refuses.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "xml.h"

namespace {

// Writes the text to free.txt in a folder from make_temp_dir and passes the path as the only
// argument. The path isn't handed back, so a caller can check only the part of an error message
// that follows the file name.
RunResult gapmap_file(const std::string& listing)
{
    std::string path = make_temp_dir() + "free.txt";
    write_file(path, listing);
    return run_program(GAPMAP_PATH, {path});
}

// A listing as romgap writes it.
std::string listing(bool header, bool hirom, long size, const std::vector<std::string>& ranges, long total)
{
    // Nothing here is checked against the rest: size is the whole file's, copier header included,
    // and total goes in as given, not summed from the ranges. Callers can thus build listings that
    // contradict themselves.
    std::string l = ".rat\n\n# Filename: game.sfc\n# Header: " + std::string(header ? "Yes" : "No") +
                    "\n# Title: GAME\n# HiROM: " + (hirom ? "Yes" : "No") +
                    "\n# Type: ROM\n# Rom Size: 2 MB\n# Ram Size: 0 KBits\n# File Size: " + std::to_string(size) +
                    "\n# Country: Japan\n\n# NMI/VBL: 8000\n# Reset: 8000\n\nPUBLIC\n";
    for (const std::string& r : ranges)
        l += r + "\n";
    return l + "END\n# " + std::to_string(total) + " bytes total.\n";
}

// Both ends are inclusive, hence the + 1: 0x2000 and 0x2FFF give "002000-002FFF" and 4096 bytes.
// Six digits is a minimum, so addresses from 16 MiB up take seven.
std::string range_line(long start, long end)
{
    char b[64];
    std::snprintf(b, sizeof b, "\t%.6lX-%.6lX\t# %ld bytes", start, end, end - start + 1);
    return b;
}

// The bounds of one closed subpath: x0, y0 hold the smallest coordinates and x1, y1 the largest,
// whichever way round the path was drawn.
struct Rect {
    double x0, y0, x1, y1;
};

// The rectangles of a path made of M, H, V, h, v and Z commands.
std::vector<Rect> path_rects(const std::string& d)
{
    // Follows the pen and grows cur to hold each point it reaches. "M10,20H30V40H10Z" starts cur
    // at {10, 20, 10, 20}, widens it to x1 = 30, then y1 = 40, and yields {10, 20, 30, 40}. It is
    // a bounding box, so the shape itself is not proved to be a rectangle.
    std::vector<Rect> rects;
    double x = 0, y = 0;
    const char* p = d.c_str();
    Rect cur{};
    while (*p) {
        char cmd = *p++;
        // Reads one number at p and steps over the separators behind it, leaving p on the next
        // command letter. A second number without its own letter would be taken for a command and
        // fail the test.
        auto num = [&] {
            char* end;
            double v = std::strtod(p, &end);
            p = end;
            while (*p == ' ' || *p == ',')
                ++p;
            return v;
        };
        switch (cmd) {
        // Only M starts cur afresh, so each subpath has to begin with one; otherwise its box would
        // still include the one before.
        case 'M': x = num(); y = num(); cur = {x, y, x, y}; break;
        case 'H': x = num(); break;
        case 'h': x += num(); break;
        case 'V': y = num(); break;
        case 'v': y += num(); break;
        // The continue goes on with the outer loop and skips the growing of cur below, as closing
        // adds no point. The pen stays where it was.
        case 'Z': rects.push_back(cur); continue;
        // Records a failure but can't stop the calling test, so the rectangles found so far go
        // back.
        default: ADD_FAILURE() << "path command " << cmd; return rects;
        }
        cur.x0 = std::min(cur.x0, x);
        cur.x1 = std::max(cur.x1, x);
        cur.y0 = std::min(cur.y0, y);
        cur.y1 = std::max(cur.y1, y);
    }
    return rects;
}

// The checks shared by the tests of accepted listings. They are EXPECTs because gtest's ASSERT
// macros need a function returning void. The result can therefore be null, and callers assert on
// it before they use it.
std::unique_ptr<XmlNode> picture(const RunResult& r)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string error;
    auto root = xml_parse(r.out, &error);
    EXPECT_NE(root, nullptr) << error;
    if (root) {
        EXPECT_EQ(root->name, "svg");
        EXPECT_EQ(root->attrs["xmlns"], "http://www.w3.org/2000/svg");
    }
    return root;
}

// Matches the whole class attribute, so an element with several classes is not found. The order
// xml_find gives is kept, and callers index banks by it. The pointers lead into the tree, so root
// must outlive them.
std::vector<const XmlNode*> of_class(const XmlNode& root, const std::string& tag, const std::string& cls)
{
    std::vector<const XmlNode*> all, out;
    xml_find(root, tag, &all);
    for (const XmlNode* n : all) {
        auto c = n->attrs.find("class");
        if (c != n->attrs.end() && c->second == cls)
            out.push_back(n);
    }
    return out;
}

// 0x18000 bytes make three banks of 0x8000. The second range, 0x7000-0x8FFF, crosses the boundary
// at 0x8000 and must come out as one path with two rectangles and a single tooltip.
TEST(Gapmap, FreeRangesAreDrawnToTheByte)
{
    // Three LoROM banks: a page, a range across two banks, and 32 bytes.
    const long starts[] = {0x2000, 0x7000, 0x17FE0}, ends[] = {0x2FFF, 0x8FFF, 0x17FFF};
    std::vector<std::string> lines;
    long total = 0;
    for (int k = 0; k < 3; ++k) {
        lines.push_back(range_line(starts[k], ends[k]));
        total += ends[k] - starts[k] + 1;
    }
    auto root = picture(gapmap_file(listing(false, false, 0x18000, lines, total)));
    ASSERT_NE(root, nullptr);
    auto banks = of_class(*root, "rect", "bank");
    // The counts are asserted, not just expected, because the loops below index these vectors.
    ASSERT_EQ(banks.size(), 3u);
    auto free = of_class(*root, "path", "free");
    ASSERT_EQ(free.size(), 3u);
    const char* tips[] = {"002000-002FFF: 4096 bytes", "007000-008FFF: 8192 bytes", "017FE0-017FFF: 32 bytes"};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(free[k]->children.size(), 1u);
        EXPECT_EQ(free[k]->children[0]->name, "title");
        EXPECT_EQ(free[k]->children[0]->text, tips[k]);
        // Each rectangle lies in its bank's row, at the range's bytes.
        std::vector<Rect> rects = path_rects(free[k]->attrs.at("d"));
        // Integer division gives the bank of each end: 0x7000 falls in bank 0 and 0x8FFF in bank
        // 1, so two rectangles are wanted.
        const long first_bank = starts[k] / 0x8000, last_bank = ends[k] / 0x8000;
        ASSERT_EQ(rects.size(), static_cast<std::size_t>(last_bank - first_bank + 1)) << tips[k];
        for (long b = first_bank; b <= last_bank; ++b) {
            const XmlNode& bank = *banks[static_cast<std::size_t>(b)];
            const double bx = std::stod(bank.attrs.at("x")), bw = std::stod(bank.attrs.at("width"));
            const double by = std::stod(bank.attrs.at("y")), bh = std::stod(bank.attrs.at("height"));
            const Rect& r = rects[static_cast<std::size_t>(b - first_bank)];
            // The part of the range inside bank b, as offsets within it; ends[k] + 1 makes the end
            // exclusive. For 0x7000-0x8FFF, bank 0 gets 0x7000 to 0x8000, the last eighth of its
            // bar, and bank 1 gets 0 to 0x1000, the first eighth.
            const long from = std::max(starts[k], b * 0x8000) - b * 0x8000;
            const long to = std::min(ends[k] + 1, (b + 1) * 0x8000) - b * 0x8000;
            // EXPECT_DOUBLE_EQ allows only four units in the last place, so coordinates rounded to
            // a few decimals would fail when the exact value needs more. The 32-byte range is
            // 1/1024 of the bar's width.
            EXPECT_DOUBLE_EQ(r.x0, bx + bw * from / 0x8000) << tips[k];
            EXPECT_DOUBLE_EQ(r.x1, bx + bw * to / 0x8000) << tips[k];
            EXPECT_DOUBLE_EQ(r.y0, by) << tips[k];
            EXPECT_DOUBLE_EQ(r.y1, by + bh) << tips[k];
        }
    }
}

TEST(Gapmap, HiRomBehindACopierHeader)
{
    // 0x20200 is a copier header of 0x200 bytes and two HiROM banks of 0x10000. With the header in
    // front, the second bank starts at file offset 0x10200.
    auto root = picture(gapmap_file(listing(true, true, 0x20200, {range_line(0x10200, 0x201FF)}, 0x10000)));
    ASSERT_NE(root, nullptr);
    auto banks = of_class(*root, "rect", "bank");
    ASSERT_EQ(banks.size(), 2u);
    EXPECT_EQ(of_class(*root, "rect", "copier").size(), 1u);
    EXPECT_EQ(of_class(*root, "path", "header").size(), 1u);
    // The free range fills the second bank whole.
    auto free = of_class(*root, "path", "free");
    ASSERT_EQ(free.size(), 1u);
    std::vector<Rect> rects = path_rects(free[0]->attrs.at("d"));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_DOUBLE_EQ(rects[0].x0, std::stod(banks[1]->attrs.at("x")));
    EXPECT_DOUBLE_EQ(rects[0].x1 - rects[0].x0, std::stod(banks[1]->attrs.at("width")));
    EXPECT_DOUBLE_EQ(rects[0].y0, std::stod(banks[1]->attrs.at("y")));
    // Rows are labelled with their file offset and CPU address.
    std::vector<const XmlNode*> texts;
    xml_find(*root, "text", &texts);
    std::vector<std::string> labels;
    for (const XmlNode* t : texts)
        labels.push_back(t->text);
    // The offset counts the copier header but the CPU address does not, so the first row pairs
    // 000200 with $C0:0000.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "000200 $C0:0000"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "010200 $C1:0000"), labels.end());
}

// Older listings gave the copier header as free space: such a range is drawn
// on the copier header's bar and then over the rows, as one path.
TEST(Gapmap, RangeInTheCopierHeaderIsDrawnOnItsBar)
{
    // The one range covers the whole file: 0x200 bytes of header and two banks of 0x8000, 0x10200
    // or 66048 bytes in all.
    auto root = picture(gapmap_file(listing(true, false, 0x10200, {range_line(0, 0x101FF)}, 0x10200)));
    ASSERT_NE(root, nullptr);
    auto copier = of_class(*root, "rect", "copier");
    auto banks = of_class(*root, "rect", "bank");
    auto free = of_class(*root, "path", "free");
    ASSERT_EQ(copier.size(), 1u);
    ASSERT_EQ(banks.size(), 2u);
    ASSERT_EQ(free.size(), 1u);
    ASSERT_EQ(free[0]->children.size(), 1u);
    EXPECT_EQ(free[0]->children[0]->text, "000000-0101FF: 66048 bytes");
    std::vector<Rect> rects = path_rects(free[0]->attrs.at("d"));
    ASSERT_EQ(rects.size(), 3u);
    // Rectangles are compared by position, so the path must draw the header's bar first and then
    // the banks in file order.
    const XmlNode* bars[] = {copier[0], banks[0], banks[1]};
    for (int k = 0; k < 3; ++k) {
        const double x = std::stod(bars[k]->attrs.at("x")), y = std::stod(bars[k]->attrs.at("y"));
        EXPECT_DOUBLE_EQ(rects[k].x0, x) << k;
        EXPECT_DOUBLE_EQ(rects[k].x1, x + std::stod(bars[k]->attrs.at("width"))) << k;
        EXPECT_DOUBLE_EQ(rects[k].y0, y) << k;
        EXPECT_DOUBLE_EQ(rects[k].y1, y + std::stod(bars[k]->attrs.at("height"))) << k;
    }
}

TEST(Gapmap, EveryImageSizeGivesAValidPicture)
{
    // 32 KiB to 32 MiB of ROM data, and past it: one free page per bank.
    for (long banks : {1L, 8L, 128L, 129L, 1024L, 4096L}) {
        std::vector<std::string> lines;
        for (long b = 0; b < banks; ++b)
            lines.push_back(range_line(b * 0x8000 + 0x7000, b * 0x8000 + 0x7FFF));
        auto root = picture(gapmap_file(listing(false, false, banks * 0x8000, lines, banks * 0x1000)));
        ASSERT_NE(root, nullptr) << banks;
        EXPECT_EQ(of_class(*root, "rect", "bank").size(), static_cast<std::size_t>(banks));
        EXPECT_EQ(of_class(*root, "path", "free").size(), static_cast<std::size_t>(banks));
        const int height = std::stoi(root->attrs["height"]), width = std::stoi(root->attrs["width"]);
        EXPECT_LE(width, 1000) << banks;
        // The height may not grow in step with the banks: up to 1024 of them fit in 2600, and four
        // times as many in 5000.
        EXPECT_LE(height, banks <= 1024 ? 2600 : 5000) << banks;
        if (banks == 1024) {
            // Past 4 MiB, the banks where ExLoROM shows them; past 8 MiB, none.
            std::vector<const XmlNode*> texts;
            xml_find(*root, "text", &texts);
            std::vector<std::string> labels;
            for (const XmlNode* t : texts)
                labels.push_back(t->text);
            // Offset 3C0000 is bank 0x78, shown at $80 + $78 = $F8. Offset 480000 is bank 0x90,
            // 0x10 past the 4 MiB mark, shown at $10. Whole labels are compared, so the bare
            // "900000" proves that no address follows.
            for (const char* label : {"000000 $80:8000", "3C0000 $F8:8000", "480000 $10:8000", "900000"})
                EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
        }
    }
}

TEST(Gapmap, HiRomBanksPastFourMiBAreLabelledWhereExHiRomShowsThem)
{
    // 8 MiB and one bank more, one free page per bank; a label every other
    // row. HiROM's banks from $C0, past 4 MiB from $40; past 8 MiB, none.
    const long banks = 0x81;
    std::vector<std::string> lines;
    for (long b = 0; b < banks; ++b)
        lines.push_back(range_line(b * 0x10000 + 0xF000, b * 0x10000 + 0xFFFF));
    auto root = picture(gapmap_file(listing(false, true, banks * 0x10000, lines, banks * 0x1000)));
    ASSERT_NE(root, nullptr);
    std::vector<const XmlNode*> texts;
    xml_find(*root, "text", &texts);
    std::vector<std::string> labels;
    for (const XmlNode* t : texts)
        labels.push_back(t->text);
    // Below 4 MiB the bank is $C0 plus the offset's, so 3E0000 gives $FE. From 400000 on it is the
    // offset's own, so 7E0000 gives $7E.
    for (const char* label : {"000000 $C0:0000", "3E0000 $FE:0000", "400000 $40:0000", "7E0000 $7E:0000", "800000"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
}

TEST(Gapmap, TextIsEscapedAndMadeUtf8)
{
    std::string l = listing(false, false, 0x8000, {}, 0);
    // The name holds the characters XML reserves and a two-byte UTF-8 letter, which must survive
    // as it is. xml_parse undoes the escapes, so the comparison is with the plain text.
    l.replace(l.find("game.sfc"), 8, "a<b>&\"c\xC3\xA9");
    l.replace(l.find("Title: GAME"), 11, "Title: \x83\x5A\xB1\xFF\x01");
    auto root = picture(gapmap_file(l));
    ASSERT_NE(root, nullptr);
    std::vector<const XmlNode*> texts;
    xml_find(*root, "text", &texts);
    ASSERT_GE(texts.size(), 2u);
    // The file name is expected as the first text element and the title as the second.
    EXPECT_EQ(texts[0]->text, "a<b>&\"c\xC3\xA9");
    // A stray byte becomes U+FFFD, a JIS X 0201 katakana byte its character.
    EXPECT_EQ(texts[1]->text, "Title: \xEF\xBF\xBD\x5A\xEF\xBD\xB1\xEF\xBF\xBD.");
}

TEST(Gapmap, RefusesWhatIsNotAListing)
{
    // The ranges hold 0x1000 and 0x8000 bytes, 0x9000 or 36864 together. The replacements below
    // search for these decimal figures, so a change here must be carried over to them.
    const std::string good = listing(false, false, 0x10000, {range_line(0x2000, 0x2FFF), range_line(0x8000, 0xFFFF)},
                                     0x9000);
    // Returns a copy of good with the first match replaced. A text that isn't found fails the test
    // at once, since the case would otherwise run on an intact listing.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string l = good;
        std::size_t at = l.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? l : l.replace(at, from.size(), to);
    };
    // Each case is meant to break one rule and keep the others. The overlapping ranges, for one,
    // hold 0x1000 and 0x1010 bytes and the total says 0x2010, so only the overlap can be the
    // reason for refusal.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no .rat line", with(".rat\n", "")},
        {"a header line missing", with("# HiROM: No\n", "")},
        {"Header neither Yes nor No", with("# Header: No", "# Header: Maybe")},
        {"file size not a number", with("# File Size: 65536", "# File Size: 64K")},
        {"lower-case hex", with("\t002000-002FFF", "\t002000-002fff")},
        {"size disagrees", with("# 4096 bytes\n", "# 4095 bytes\n")},
        {"no tab", with("\t002000", "002000")},
        {"out of order", listing(false, false, 0x10000, {range_line(0x8000, 0xFFFF), range_line(0x2000, 0x2FFF)}, 0x9000)},
        {"overlapping", listing(false, false, 0x10000, {range_line(0x2000, 0x2FFF), range_line(0x2FF0, 0x3FFF)}, 0x2010)},
        {"past the file size", listing(false, false, 0x8000, {range_line(0x7000, 0x8FFF)}, 0x2000)},
        {"total disagrees", with("# 36864 bytes total.", "# 36865 bytes total.")},
        {"no END", with("END\n# 36864 bytes total.\n", "")},
        {"text after the total", good + "more\n"},
    };
    for (const Case& c : cases) {
        RunResult r = gapmap_file(c.text);
        EXPECT_EQ(r.status, 1) << c.what;
        // Nothing may reach standard output before the whole listing has been accepted, or a
        // redirected picture would be left half written.
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err.find(": Not a free-space listing.\n"), std::string::npos) << c.what << ": " << r.err;
    }
    std::string dir = make_temp_dir();
    write_file(dir + "bad.txt", "not a listing");
    // With no argument, or with "-", the listing comes from standard input, and messages name it
    // "-".
    RunResult r = run_program(GAPMAP_PATH, {}, dir + "bad.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Not a free-space listing.\n");
    r = run_program(GAPMAP_PATH, {"-"}, dir + "bad.txt");
    EXPECT_EQ(r.err, "-: Not a free-space listing.\n");
    r = run_program(GAPMAP_PATH, {dir + "missing.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "missing.txt: File not found\n");
    r = run_program(GAPMAP_PATH, {"a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: gapmap [--quiet] [LISTING]\n");
}

// Listings that romgap writes: with ranges, with none, and after a bad
// checksum, where a range may start inside the copier header.
TEST(Gapmap, AcceptsWhatRomgapWrites)
{
    std::string dir = make_temp_dir();
    write_file(dir + "empty.sfc", "");
    write_file(dir + "zeros.sfc", std::string(0x10200, '\0'));
    // The empty image and the one of zeros are here because romgap exits with 0 for them too, so
    // gapmap has to draw what it writes.
    const std::vector<std::vector<std::string>> runs = {
        {"sample.sfc", "00"}, {"sample.sfc", "ff"}, {"sample.sfc", "100"},
        {dir + "empty.sfc", "00"}, {dir + "zeros.sfc", "00"}};
    for (const auto& args : runs) {
        RunResult l = run_program(ROMGAP_PATH, args);
        ASSERT_EQ(l.status, 0) << args[0];
        write_file(dir + "free.txt", l.out);
        auto root = picture(run_program(GAPMAP_PATH, {dir + "free.txt"}));
        ASSERT_NE(root, nullptr) << args[0];
        std::size_t ranges = 0;
        // Counts the range lines, the ones that start with a tab. The ++at steps past the match;
        // without it the same one would be found forever.
        for (std::size_t at = 0; (at = l.out.find("\n\t", at)) != std::string::npos; ++at)
            ++ranges;
        std::vector<const XmlNode*> titles;
        xml_find(*root, "title", &titles);
        // One tooltip for each range, and no title element for anything else; a listing without
        // ranges must give none.
        EXPECT_EQ(titles.size(), ranges) << args[0] << " " << args[1];
    }
}

TEST(Gapmap, DocumentedPictureIsTheSamples)
{
    std::string dir = make_temp_dir();
    RunResult l = run_program(ROMGAP_PATH, {"sample.sfc", "00"});
    ASSERT_EQ(l.status, 0);
    write_file(dir + "free.txt", l.out);
    // Fed through standard input, as in the command the message gives. The comparison is byte for
    // byte, so any change to gapmap's output, even one that looks the same, needs the document
    // made anew.
    RunResult r = run_program(GAPMAP_PATH, {}, dir + "free.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == read_file(SOURCE_DIR "/doc/sample.svg"))
        << "doc/sample.svg is stale: make it anew with\n"
           "  (cd build && ./romgap sample.sfc 00 | ./gapmap) > doc/sample.svg";
}

#ifndef _WIN32
TEST(Gapmap, WriteError)
{
    std::string dir = make_temp_dir();
    write_file(dir + "free.txt", listing(false, false, 0x8000, {}, 0));
    // Writes to /dev/full fail as on a full disk. Buffered output may meet that error only when it
    // is flushed, so the program must still check then to exit with 1.
    RunResult r = run_program(GAPMAP_PATH, {dir + "free.txt"}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gapmap: Write error.\n");
}
#endif

}  // namespace
