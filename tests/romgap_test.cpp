// SPDX-License-Identifier: Zlib
// romgap_test.cpp -- the header probe and free-space scan as functions, and
// the romgap program as a process, compared byte for byte.

#include "freespace.h"
#include "snes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace {

// The cartridge header fields the tests set; the rest stay zero.
struct Cart {
    // Copied in as it is, with no length check: more than 21 characters run into the byte at 21,
    // and beyond 22 the fields written after it overwrite the title.
    std::string title;
    unsigned char type, romsize, ramsize, country;
    // The complement comes before the checksum, as in the record. The tests fill Cart by position,
    // so a change of order here would silently swap values in their braces.
    std::uint16_t checksumc, checksum, nmi, reset;
};

// Stores v low byte first: 0x8123 becomes 23 81. Both at and at + 1 must lie inside img, since
// operator[] does not grow the string.
void put16(std::string& img, std::size_t at, std::uint16_t v)
{
    img[at] = static_cast<char>(v & 0xFF);
    img[at + 1] = static_cast<char>(v >> 8);
}

// Writes the 62-byte header record at offset at.
void put_header(std::string& img, std::size_t at, const Cart& c)
{
    // Clearing must come first, as it wipes all 62 bytes, the pair and the byte at 21 included.
    // Callers that want another pair or a byte at 21 set them after this call. With 62 bytes left
    // at at, the length of img stays the same; with fewer, replace would lengthen it.
    img.replace(at, 62, std::string(62, '\0'));
    img.replace(at, c.title.size(), c.title);
    img[at + 22] = static_cast<char>(c.type);
    img[at + 23] = static_cast<char>(c.romsize);
    img[at + 24] = static_cast<char>(c.ramsize);
    img[at + 25] = static_cast<char>(c.country);
    put16(img, at + 28, c.checksumc);
    put16(img, at + 30, c.checksum);
    put16(img, at + 42, c.nmi);
    // The last field takes bytes 60 and 61, which is why a record needs 62 bytes of image: one at
    // 0x7FC0 ends just before 0x7FFE.
    put16(img, at + 60, c.reset);
}

// A pair that passes the checksum test.
void put_pair(std::string& img, std::size_t at, std::uint16_t checksum)
{
    // The complement is found by subtraction, so the two add up to 0xFFFF with no carry for any
    // checksum: 0x1234 goes with 0xEDCB.
    put16(img, at + 28, static_cast<std::uint16_t>(0xFFFF - checksum));
    put16(img, at + 30, checksum);
}

// The pointer borrows the string's storage, so s must outlive its use and not be changed
// meanwhile.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

HeaderProbe probe(const std::string& img)
{
    return snes_probe_header(bytes(img), static_cast<std::int32_t>(img.size()));
}

// Scans img in pieces of at most piece bytes (0: in one piece), with the
// plain block test when plain is set.
std::vector<FreeRange> scan_all(const std::string& img, std::int32_t zero, int header,
                                std::int32_t* total, std::int32_t piece = 0, bool plain = false)
{
    const std::int32_t size = static_cast<std::int32_t>(img.size());
    std::vector<FreeRange> found(freespace_room(size));
    FreeScan scan{};
    int count = 0;
    std::int32_t done = 0;
    do {
        std::int32_t n = piece == 0 || size - done < piece ? size - done : piece;
        count += freespace_scan(bytes(img) + done, n, zero, header, done + n == size, &scan,
                                 found.data() + count, plain);
        done += n;
    } while (done < size);
    found.resize(count);
    *total = scan.total;
    return found;
}

// Several places in an image can hold a passing pair. The order in which they are tried decides
// which record is taken, and the place also gives the copier header and HiROM flags.
TEST(ProbeHeader, CandidateOrderAndFlags)
{
    struct Case {
        std::vector<std::size_t> passing;  // offsets holding a passing pair
        int header, hirom;
        std::size_t chosen;                // where info must come from
    } cases[] = {
        {{0x7FC0, 0xFFC0}, 0, 0, 0x7FC0},   // the first candidate wins
        {{0x81C0, 0x101C0}, 1, 0, 0x81C0},
        {{0xFFC0, 0x101C0}, 0, 1, 0xFFC0},
        {{0x101C0}, 1, 1, 0x101C0},
        {{0x40FFC0, 0x4101C0}, 0, 1, 0x40FFC0},   // ExHiROM after the four
        {{0x4101C0}, 1, 1, 0x4101C0},
        {{0x7FC0, 0x40FFC0}, 0, 0, 0x7FC0},       // one of the four wins
        {{0x101C0, 0x40FFC0}, 1, 1, 0x101C0},
    };
    for (const Case& c : cases) {
        // The filler makes every other pair fail, as 0x5555 + 0x5555 is 0xAAAA. The size lets the
        // last candidate fit: 0x4101C0 + 62 is 0x4101FE.
        std::string img(0x410200, '\x55');
        for (std::size_t at : c.passing) {
            put_pair(img, at, 0x1234);
            // One byte keeps just bits 8 to 15 of the offset, so 0xFFC0 and 0x40FFC0 both give FF,
            // and 0x101C0 and 0x4101C0 both give 01. A row must not list two places that share a
            // tag, or the title check could not tell which was taken.
            img[at] = static_cast<char>(at >> 8);  // tells the records apart
        }
        HeaderProbe p = probe(img);
        EXPECT_TRUE(p.found) << std::hex << c.chosen;
        EXPECT_EQ(p.header, c.header) << std::hex << c.chosen;
        EXPECT_EQ(p.hirom, c.hirom) << std::hex << c.chosen;
        EXPECT_EQ(p.info.title[0], static_cast<unsigned char>(c.chosen >> 8));
    }
}

// The two halves are added in more than 16 bits: 0x8000 + 0x8000 must count as 0x10000, not as 0.
TEST(ProbeHeader, SumMustBeExactlyFFFFWithoutWrapping)
{
    struct Case {
        std::uint16_t checksum, checksumc;
        bool passes;
    } cases[] = {
        {0x0000, 0xFFFF, true}, {0xFFFF, 0x0000, true}, {0x1234, 0xEDCB, true},
        {0x8000, 0x8000, false},  // 0x10000
        {0xFFFF, 0xFFFF, false},  // 0x1FFFE, 0xFFFE if it wrapped
        {0x0000, 0x0000, false},
    };
    for (const Case& c : cases) {
        // At 0x8000 bytes the image has room for the record at 0x7FC0 and for no later candidate,
        // so the result rests on this one pair.
        std::string img(0x8000, '\0');
        // Written with put16, since put_pair can make passing pairs only.
        put16(img, 0x7FC0 + 28, c.checksumc);
        put16(img, 0x7FC0 + 30, c.checksum);
        HeaderProbe p = probe(img);
        EXPECT_EQ(p.found, c.passes) << std::hex << c.checksum << " " << c.checksumc;
    }
}

// With the bytes of both halves swapped, 0x00FF and 0xFF00 would still add up to 0xFFFF. The probe
// would pass all the same, so it is the field checks that catch a wrong byte order.
TEST(ProbeHeader, DecodesFieldsLittleEndian)
{
    std::string img(0x8000, '\0');
    put_header(img, 0x7FC0, {"ABC", 3, 9, 2, 1, 0x00FF, 0xFF00, 0x8123, 0xC0DE});
    HeaderProbe p = probe(img);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.info.title), 3), "ABC");
    EXPECT_EQ(p.info.type, 3);
    EXPECT_EQ(p.info.romsize, 9);
    EXPECT_EQ(p.info.ramsize, 2);
    EXPECT_EQ(p.info.country, 1);
    EXPECT_EQ(p.info.checksumc, 0x00FF);
    EXPECT_EQ(p.info.checksum, 0xFF00);
    EXPECT_EQ(p.info.nmi, 0x8123);
    EXPECT_EQ(p.info.reset, 0xC0DE);
}

// When no pair passes, the evidence decides: the copier header by the size,
// the layout by the record that shows a header (LoROM when none does), and
// the record is the one at that place.
TEST(ProbeHeader, NothingPassesTakesWhatTheEvidenceShows)
{
    struct Case {
        // 0x7FFE is the smallest size that holds the record at 0x7FC0, as 0x7FC0 + 62 is 0x7FFE;
        // 0x7FFD is one byte short and leaves nothing to read.
        std::size_t size;
        int shown;             // the layout whose record shows a header, or -1
        int header, hirom;
        std::size_t chosen;    // where info must come from, 0: nothing fits
    } cases[] = {
        {0x20000, -1, 0, 0, 0x7FC0},
        {0x10200, -1, 1, 0, 0x81C0},
        {0x7FFE, -1, 0, 0, 0x7FC0},
        {0x7FFD, -1, 0, 0, 0},
        {0, -1, 0, 0, 0},
        {0x20000, SNES_LOROM, 0, 0, 0x7FC0},
        {0x20000, SNES_HIROM, 0, 1, 0xFFC0},
        {0x20200, SNES_HIROM, 1, 1, 0x101C0},
        {0x600000, SNES_EXHIROM, 0, 1, 0x40FFC0},
    };
    // Indexed by the layout, so the order must follow the values of SNES_LOROM, SNES_HIROM and
    // SNES_EXHIROM.
    const unsigned char modes[] = {0x20, 0x21, 0x25};
    for (const Case& c : cases) {
        std::string img(c.size, '\0');
        // The size rule for a copier header: 512 bytes over a multiple of 1024. 0x10200 gives a
        // base of 0x200, and 0x20000 gives 0.
        const std::size_t base = c.size % 1024 == 512 ? 0x200 : 0;
        // Each record is told apart by its type byte.
        for (std::size_t at : {0x7FC0, 0xFFC0, 0x40FFC0})
            if (base + at + 62 <= c.size)
                img[base + at + 22] = static_cast<char>((base + at) >> 8);
        // Builds the evidence of a real header but leaves the checksum pair at zero, so found
        // stays false and the layout has to come from the rest of the record. At -1 there is no
        // layout to index with.
        if (c.shown >= 0) {
            const std::size_t at = base + static_cast<std::size_t>(Snes_Layout[c.shown].record);
            img.replace(at, 4, "GAME");
            img[at + 21] = static_cast<char>(modes[c.shown]);
            img[at + 23] = 13;  // 8 MiB: room for any of these
            put16(img, at + 60, 0x8000);
            // Puts an instruction at the place the reset vector 0x8000 leads to in this layout.
            // The offset is one into the ROM data, so the copier header's base is added.
            img[base + static_cast<std::size_t>(snes_reset_offset(c.shown, 0x8000))] = '\x78';  // sei
        }
        HeaderProbe p = probe(img);
        EXPECT_FALSE(p.found);
        EXPECT_EQ(p.header, c.header) << std::hex << c.size;
        EXPECT_EQ(p.hirom, c.hirom) << std::hex << c.size;
        // Where nothing fits, chosen is 0 and so is the wanted type: info must be left zeroed, not
        // filled from a cut record.
        EXPECT_EQ(p.info.type, static_cast<unsigned char>(c.chosen >> 8)) << std::hex << c.size;
        if (c.chosen == 0) {
            EXPECT_EQ(p.info.reset, 0);
        }
    }
}

TEST(ProbeHeader, CandidateCutByTheEndIsNotRead)
{
    // A passing pair at 0x101C0 whose record runs one byte past the end.
    std::string img(0x101FD, '\0');
    // The pair itself, 0x0000 and 0xFFFF, lies at 0x101DC to 0x101DF, well inside the image. What
    // is missing is the last byte of the record, so the probe must ask for all 62 bytes and not
    // just for the pair.
    put_pair(img, 0x101C0, 0);
    EXPECT_FALSE(probe(img).found);
    img.push_back('\0');
    EXPECT_TRUE(probe(img).found);
}

// Half open, unlike the wanted ranges below, whose end is the last byte: a run {0x1000, 0x2000} is
// wanted as 0x1000 to 0x1FFF, size 0x1000.
struct FillRun {
    std::int32_t from, to;  // [from, to)
};

struct ScanCase {
    const char* what;
    std::int32_t size;
    std::vector<FillRun> runs;  // stretches of the fill byte; the rest differs
    int header;
    std::vector<FreeRange> want;
};

// In the table a wanted range starts on a multiple of 16, ends on the last byte of a 4096-byte
// page and has at least 32 bytes. With header at 1 the pages are counted from 0x200, so 0x11FF is
// a page end and 0x1FFF is not. The start is rounded up: a run from 0x1008 is wanted from 0x1010.
TEST(ScanFreeSpace, Rules)
{
    const ScanCase cases[] = {
        {"all fill", 0x10000, {{0, 0x10000}}, 0, {{0, 0xFFFF, 0x10000}}},
        {"all fill, copier rule", 0x10000, {{0, 0x10000}}, 1, {}},
        {"copier rule end 0x81FF", 0x8200, {{0, 0x8200}}, 1, {{0x200, 0x81FF, 0x8000}}},
        {"copier header alone", 0x4000, {{0, 0x200}}, 1, {}},
        {"run from inside the copier header", 0x4000, {{0x100, 0x1200}}, 1, {{0x200, 0x11FF, 0x1000}}},
        {"run from its last block", 0x4000, {{0x1F0, 0x1200}}, 1, {{0x200, 0x11FF, 0x1000}}},
        {"run from its end", 0x4000, {{0x200, 0x1200}}, 1, {{0x200, 0x11FF, 0x1000}}},
        {"one page", 0x4000, {{0x1000, 0x2000}}, 0, {{0x1000, 0x1FFF, 0x1000}}},
        {"ragged end dropped", 0x4000, {{0x1000, 0x1FF8}}, 0, {}},
        {"unaligned start", 0x4000, {{0x1008, 0x2000}}, 0, {{0x1010, 0x1FFF, 0xFF0}}},
        {"31 bytes", 0x4000, {{0x0FE1, 0x1000}}, 0, {}},
        {"exactly 32", 0x4000, {{0x0FE0, 0x1000}}, 0, {{0x0FE0, 0x0FFF, 32}}},
        {"32 unaligned", 0x4000, {{0x0FE1, 0x1001}}, 0, {}},
        {"fill to a ragged end", 0x20008, {{0x1F000, 0x20008}}, 0, {{0x1F000, 0x1FFFF, 0x1000}}},
        {"copier rule, ragged end", 0x20208, {{0x1F200, 0x20208}}, 1,
         {{0x1F200, 0x201FF, 0x1000}}},
        {"tail under 32 bytes", 0x1010, {{0xFF0, 0x1010}}, 0, {}},
        {"run past a page is cut to it", 0x4000, {{0x1000, 0x200F}}, 0,
         {{0x1000, 0x1FFF, 0x1000}}},
        {"two ranges", 0x8000, {{0x1000, 0x2000}, {0x2FE0, 0x3000}, {0x5000, 0x6000}}, 0,
         {{0x1000, 0x1FFF, 0x1000}, {0x2FE0, 0x2FFF, 32}, {0x5000, 0x5FFF, 0x1000}}},
        {"page end fails the copier rule", 0x4000, {{0x1000, 0x2000}}, 1, {}},
        {"empty image", 0, {}, 0, {}},
    };
    for (int zero : {0x00, 0xFF, 0x5A}) {
        for (const ScanCase& c : cases) {
            // The rest of the image differs from the fill in two bits, so it cannot match
            // whichever fill is used: 00 gives 81, FF gives 7E and 5A gives DB.
            std::string img(static_cast<std::size_t>(c.size), static_cast<char>(zero ^ 0x81));
            for (const FillRun& r : c.runs)
                img.replace(r.from, r.to - r.from, std::string(r.to - r.from, static_cast<char>(zero)));
            // Cut into pieces, the image must give the same ranges.
            for (std::int32_t piece : {0, 16, 48, 4096, 0x8010}) {
                // Starts at a value no scan can add up to, so a total that was not set would show.
                std::int32_t total = -1;
                // The piece sizes are multiples of 16, so a block is not split between calls, but
                // runs and pages are: 48 does not divide 4096, and 0x8010 ends 16 bytes into a
                // page.
                std::vector<FreeRange> got = scan_all(img, zero, c.header, &total, piece);
                std::int32_t want_total = 0;
                // Stops here on a mismatch, because the loop below indexes both lists by the same
                // k.
                ASSERT_EQ(got.size(), c.want.size()) << c.what << " zero " << zero << " piece " << piece;
                for (std::size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(got[k].start, c.want[k].start) << c.what << " piece " << piece;
                    EXPECT_EQ(got[k].end, c.want[k].end) << c.what << " piece " << piece;
                    EXPECT_EQ(got[k].size, c.want[k].size) << c.what << " piece " << piece;
                    want_total += c.want[k].size;
                }
                EXPECT_EQ(total, want_total) << c.what << " piece " << piece;
            }
        }
    }
}

TEST(ScanFreeSpace, FastMaskAgreesWithThePlainOne)
{
    // Every choice of fill blocks, with the one other byte of a block at
    // each of its places, for fills 00, FF and 5A.
    for (unsigned char fill : {0x00, 0xFF, 0x5A}) {
        for (unsigned want = 0; want < 16; ++want) {
            for (int at = 0; at < 16; ++at) {
                unsigned char p[64];
                std::memset(p, fill, sizeof p);
                for (int b = 0; b < 4; ++b)
                    if (!(want & (1u << b)))
                        p[16 * b + (at + 5 * b) % 16] = static_cast<unsigned char>(fill ^ (1u << (at % 8)));
                EXPECT_EQ(freespace_fill_mask_plain(p, fill), want);
                EXPECT_EQ(freespace_fill_mask(p, fill), want);
            }
        }
    }
    // And the whole scan gives the same ranges either way, in any pieces.
    std::string img(0x23450, '\x11');
    // Runs with ragged starts, ending on a page end or a little before one.
    for (std::size_t at = 0x108; at + 0x3000 < img.size(); at += 0x2F13) {
        const std::size_t end = ((at + 0x1F00) | 0xFFF) + 1 - (at / 0x2F13 % 2 == 0 ? 8 : 0);
        img.replace(at, end - at, std::string(end - at, '\0'));
    }
    for (std::int32_t piece : {0, 0x40, 0x1230, 0x10000}) {
        std::int32_t totals[2];
        const std::vector<FreeRange> got[2] = {scan_all(img, 0, 0, &totals[0], piece, false),
                                               scan_all(img, 0, 0, &totals[1], piece, true)};
        ASSERT_EQ(got[0].size(), got[1].size()) << piece;
        EXPECT_FALSE(got[0].empty());
        EXPECT_EQ(totals[0], totals[1]);
        for (std::size_t k = 0; k < got[0].size(); ++k) {
            EXPECT_EQ(got[0][k].start, got[1][k].start);
            EXPECT_EQ(got[0][k].end, got[1][k].end);
        }
    }
}

// The fill value must be compared whole. Cut to a byte, -1, 0x1FF and INT32_MAX would all become
// FF and match this entire image.
TEST(ScanFreeSpace, FillOutsideByteRangeMatchesNothing)
{
    std::string img(0x10000, '\xFF');
    for (std::int32_t zero : {256, -1, 0x1FF, INT32_MIN, INT32_MAX}) {
        std::int32_t total = -1;
        EXPECT_TRUE(scan_all(img, zero, 0, &total).empty()) << zero;
        EXPECT_EQ(total, 0);
    }
}

// ---------------------------------------------------------------------------
// The program

RunResult romgap(const std::vector<std::string>& args)
{
    return run_program(ROMGAP_PATH, args);
}

// A 64 KiB LoROM image with a passing header at 0x7FC0 and two free pages of 00.
std::string lorom_image()
{
    std::string img(0x10000, '\x55');
    img.replace(0x2000, 0x1000, std::string(0x1000, '\0'));
    // Six pages up to the end of the image, 24576 bytes. With the 4096 above they make the 28672
    // that the full listing gives as its total.
    img.replace(0xA000, 0x6000, std::string(0x6000, '\0'));
    // The title and the other fields leave no free range here, so the listing shows just the two
    // runs above. The pair passes, as 0x1234 + 0xEDCB is 0xFFFF.
    put_header(img, 0x7FC0, {"TEST GAME", 2, 8, 3, 1, 0x1234, 0xEDCB, 0x8123, 0x8000});
    return img;
}

// The name is joined on without a separator, so the directory must end in one. Returns the full
// path, which the listing and the messages repeat.
std::string make_rom(const std::string& bytes, const std::string& name = "rom.smc")
{
    std::string path = make_temp_dir() + name;
    write_file(path, bytes);
    return path;
}

// The listing up to and including "PUBLIC".
std::string listing_head(const std::string& name, const char* header, const std::string& title,
                         const char* hirom, const char* type, const char* rom, const char* ram,
                         long size, const char* country, const char* nmi, const char* reset)
{
    // The arguments go in as the listing should show them, names of codes included; nothing is
    // translated here, so the expected text does not depend on the program's own tables.
    return ".rat\n\n# Filename: " + name + "\n# Header: " + header + "\n# Title: " + title +
           "\n# HiROM: " + hirom + "\n# Type: " + type + "\n# Rom Size: " + rom +
           "\n# Ram Size: " + ram + "\n# File Size: " + std::to_string(size) +
           "\n# Country: " + country + "\n\n# NMI/VBL: " + nmi + "\n# Reset: " + reset +
           "\n\nPUBLIC\n";
}

TEST(Romgap, UsageOnWrongArgumentCount)
{
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a"}, {"a", "00", "c"}}) {
        RunResult r = romgap(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Usage: romgap <rom.smc> <zero>\n");
    }
}

TEST(Romgap, FileNotFound)
{
    std::string dir = make_temp_dir();
    // The second name is the directory itself: it exists but cannot be read as an image, and it
    // must give the same message as a missing file.
    for (const std::string& name : {dir + "missing.smc", dir}) {
        RunResult r = romgap({name, "00"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, name + ": File not found\n");
    }
}

TEST(Romgap, FullListingOfLoRomImage)
{
    std::string path = make_rom(lorom_image());
    RunResult r = romgap({path, "00"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listing_head(path, "No", "TEST GAME", "No", "ROM + SRAM", "2 MB", "64 KBits",
                                  65536, "America", "8123", "8000") +
                         "\t002000-002FFF\t# 4096 bytes\n"
                         "\t00A000-00FFFF\t# 24576 bytes\n"
                         "END\n# 28672 bytes total.\n");
}

TEST(Romgap, BadChecksumWarnsAndListsWithCopierRule)
{
    // The size is 512 over a multiple of 1024, which makes it "Yes" for the header. The zeroed
    // pair adds up to 0, not 0xFFFF, which is a warning on stderr and not a failure: the status
    // stays 0.
    std::string img(0x10200, '\0');
    std::string path = make_rom(img);
    RunResult r = romgap({path, "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, path + ": Bad checksum.\n");
    // 0x10200 zero bytes, by their size behind a copier header: one range
    // from the end of the copier header to 0x101FF.
    EXPECT_EQ(r.out, listing_head(path, "Yes", "", "No", "ROM", "Unknown", "0 KBits", 0x10200,
                                  "Japan", "0000", "0000") +
                         "\t000200-0101FF\t# 65536 bytes\n"
                         "END\n# 65536 bytes total.\n");
}

TEST(Romgap, EmptyFileIsAnEmptyImage)
{
    // No record fits in 0 bytes, so the listing shows the names that go with zeroed fields, and
    // the scan adds no range.
    std::string path = make_rom("");
    RunResult r = romgap({path, "00"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, path + ": Bad checksum.\n");
    EXPECT_EQ(r.out, listing_head(path, "No", "", "No", "ROM", "Unknown", "0 KBits", 0, "Japan",
                                  "0000", "0000") +
                         "END\n# 0 bytes total.\n");
}

// Returns the listing line that begins with head, newline included.
std::string line_of(const std::string& out, const std::string& head)
{
    // The newline in front ties the match to the start of a line, so the same words inside a title
    // or file name are not taken. The very first line of the output cannot be found this way.
    std::size_t at = out.find("\n" + head);
    // This text differs from any line a caller expects, so the failed comparison names the missing
    // line.
    if (at == std::string::npos)
        return "(no line " + head + ")";
    // The count includes the closing newline: with at 4 and the next newline at 10, it takes 6
    // characters from 5, the last being the newline.
    return out.substr(at + 1, out.find('\n', at + 1) - at);
}

TEST(Romgap, TitleBytes)
{
    struct Case {
        std::string title, shown;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTU", "ABCDEFGHIJKLMNOPQRST"},  // the 21st byte never prints
        {std::string("ABCDE\0GHIJ", 10), "ABCDE"},
        {"A\nB\rC\x1F\x7F" "D\tE", "A.B.C..D.E"},           // control bytes cannot break lines
        {"\x83\x5A\xFF\x80", "\x83\x5A\xFF\x80"},            // high bytes print raw
        {"%s%n%x", "%s%n%x"},
    };
    for (const Case& c : cases) {
        std::string img = lorom_image();
        // Clears the old title first, or "TEST GAME" would show behind a shorter one. The pair at
        // 28 to 31 is not touched and still passes.
        img.replace(0x7FC0, 21, std::string(21, '\0'));
        img.replace(0x7FC0, c.title.size(), c.title);
        RunResult r = romgap({make_rom(img), "00"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(line_of(r.out, "# Title: "), "# Title: " + c.shown + "\n");
    }
}

TEST(Romgap, CodeNames)
{
    // The rows set the last known codes against the first unknown ones: type 6 and 7, ROM size 12
    // and 13, RAM size 5 and 6, country 13 and 14. ROM size 7 lies just below the first known
    // code, 8.
    struct Case {
        unsigned char type, romsize, ramsize, country;
        const char *type_name, *rom_name, *ram_name, *country_name;
    } cases[] = {
        {0, 8, 0, 0, "ROM", "2 MB", "0 KBits", "Japan"},
        {6, 12, 5, 13, "FX", "32 MB", "256 KBits", "Korea"},
        {4, 10, 4, 9, "ROM + DSP + RAM", "8 MB", "128 KBits", "Germany"},
        {7, 7, 6, 14, "Unknown", "Unknown", "Unknown", "Unknown"},
        {255, 13, 255, 255, "Unknown", "Unknown", "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        std::string img = lorom_image();
        // The checksum need not be worked out again: the probe asks only that the pair adds up to
        // 0xFFFF, not that it fits the image's bytes.
        img[0x7FC0 + 22] = static_cast<char>(c.type);
        img[0x7FC0 + 23] = static_cast<char>(c.romsize);
        img[0x7FC0 + 24] = static_cast<char>(c.ramsize);
        img[0x7FC0 + 25] = static_cast<char>(c.country);
        RunResult r = romgap({make_rom(img), "00"});
        EXPECT_EQ(line_of(r.out, "# Type: "), std::string("# Type: ") + c.type_name + "\n");
        EXPECT_EQ(line_of(r.out, "# Rom Size: "), std::string("# Rom Size: ") + c.rom_name + "\n");
        EXPECT_EQ(line_of(r.out, "# Ram Size: "), std::string("# Ram Size: ") + c.ram_name + "\n");
        EXPECT_EQ(line_of(r.out, "# Country: "), std::string("# Country: ") + c.country_name + "\n");
    }
}

TEST(Romgap, HiRomWithCopierHeaderAndWideVectors)
{
    std::string img(0x30200, '\x11');
    img.replace(0x20200, 0x10000, std::string(0x10000, '\xFF'));
    // 0x101C0 is the HiROM place 0xFFC0 behind 0x200 bytes of copier header. The vectors FFFF and
    // 0001 check that four digits are printed, with no sign and with leading zeros.
    put_header(img, 0x101C0, {"HI", 1, 11, 1, 2, 0x0000, 0xFFFF, 0xFFFF, 0x0001});
    RunResult r = romgap({make_rom(img), "ff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t head = r.out.find("# Header: Yes\n# Title: HI\n# HiROM: Yes\n# Type: ROM + RAM\n"
                                  "# Rom Size: 16 MB\n# Ram Size: 16 KBits\n");
    EXPECT_NE(head, std::string::npos) << r.out;
    // Runs on from the country to the total in one string, so no second range could stand between
    // them.
    EXPECT_NE(r.out.find("# Country: PAL\n\n# NMI/VBL: FFFF\n# Reset: 0001\n\nPUBLIC\n"
                         "\t020200-0301FF\t# 65536 bytes\nEND\n# 65536 bytes total.\n"),
              std::string::npos)
        << r.out;
}

// Images the first four places cannot explain: ExHiROM, whose places come
// after them, and a pair that does not pass, where the evidence tells the
// copier header and the layout. Each has one free page of its ROM data.
TEST(Romgap, ListsTheImageAsItIs)
{
    struct Case {
        const char* what;
        std::size_t rom;   // bytes of ROM data
        bool copier;
        int layout;
        bool pair;         // a passing pair, or a zeroed one
        const char* heads;
    } cases[] = {
        {"ExHiROM", 0x600000, false, SNES_EXHIROM, true, "# Header: No\n# Title: EX\n# HiROM: Yes\n"},
        {"ExHiROM behind a copier header", 0x600000, true, SNES_EXHIROM, true,
         "# Header: Yes\n# Title: EX\n# HiROM: Yes\n"},
        {"HiROM, zeroed pair", 0x20000, false, SNES_HIROM, false, "# Header: No\n# Title: EX\n# HiROM: Yes\n"},
        {"LoROM behind a copier header, zeroed pair", 0x20000, true, SNES_LOROM, false,
         "# Header: Yes\n# Title: EX\n# HiROM: No\n"},
    };
    const unsigned char modes[] = {0x20, 0x21, 0x25};
    for (const Case& c : cases) {
        std::string rom(c.rom, '\x11');
        rom.replace(0x3000, 0x1000, std::string(0x1000, '\0'));
        const std::size_t at = static_cast<std::size_t>(Snes_Layout[c.layout].record);
        // Must come before the byte at 21 and the pair, since it clears the whole record. The
        // zeros given here for the pair are what the rows without a passing pair keep.
        put_header(rom, at, {"EX", 0, 13, 0, 0, 0, 0, 0x8000, 0x8000});
        rom[at + 21] = static_cast<char>(modes[c.layout]);
        if (c.pair)
            put_pair(rom, at, 0x1234);
        rom[static_cast<std::size_t>(snes_reset_offset(c.layout, 0x8000))] = '\x78';  // sei
        const std::size_t base = c.copier ? 0x200 : 0;
        // The copier header goes in front last, so the offsets used above are plain offsets into
        // the ROM data. Its 512 zero bytes match the fill but must not be listed.
        const std::string img = std::string(base, '\0') + rom;
        const std::string path = make_rom(img);
        RunResult r = romgap({path, "00"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, c.pair ? "" : path + ": Bad checksum.\n") << c.what;
        EXPECT_NE(r.out.find(c.heads), std::string::npos) << c.what << "\n" << r.out;
        char range[64];
        // Behind a copier header the range moves by 0x200, to 003200-0041FF. With "PUBLIC" before
        // it and "END" after it, the text also proves that this is the one range listed.
        std::snprintf(range, sizeof range, "PUBLIC\n\t%.6lX-%.6lX\t# 4096 bytes\nEND\n",
                      static_cast<unsigned long>(base + 0x3000), static_cast<unsigned long>(base + 0x3FFF));
        EXPECT_NE(r.out.find(range), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST(Romgap, FillByteParsing)
{
    std::string img(0x8000, '\x11');
    put_pair(img, 0x7FC0, 0x1234);
    img.replace(0x1000, 0x1000, std::string(0x1000, '\xFF'));
    img.replace(0, 0x1000, std::string(0x1000, '\0'));
    const std::string zero_range = "\t000000-000FFF\t# 4096 bytes\nEND\n# 4096 bytes total.\n";
    const std::string ff_range = "\t001000-001FFF\t# 4096 bytes\nEND\n# 4096 bytes total.\n";
    const std::string none = "END\n# 0 bytes total.\n";
    // The text is read as hex with leading blanks, a sign and 0x allowed; what follows the digits
    // is ignored, and no digits give 0. A value outside 0 to FF matches nothing and is not cut
    // down: 1000000FF has FF as its low 32 bits, yet it must list no range.
    struct Case {
        const char* text;
        // A reference, so it has to name one of the three strings above, which outlive the array.
        const std::string& tail;
    } cases[] = {
        {"ff", ff_range},   {"FF", ff_range},     {"0xff", ff_range},   {"0XfF", ff_range},
        {"  +ff", ff_range}, {"ffgarbage", ff_range}, {"00FF", ff_range},
        {"0", zero_range},  {"zz", zero_range},   {"", zero_range},     {"-0", zero_range},
        {"0x", zero_range},
        {"100", none},      {"-1", none},         {"-ff", none},        {"1000000FF", none},
        {"100000000000000FF", none}, {"FFFFFFFFFFFFFFFFFFFF", none},
        {"-FFFFFFFFFFFFFFFFFFFF", none},
    };
    std::string path = make_rom(img);
    for (const Case& c : cases) {
        RunResult r = romgap({path, c.text});
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.err, "") << c.text;
        std::size_t pub = r.out.find("PUBLIC\n");
        ASSERT_NE(pub, std::string::npos) << c.text;
        // Skips the 7 characters of "PUBLIC" and its newline, so the whole rest of the listing is
        // compared.
        EXPECT_EQ(r.out.substr(pub + 7), c.tail) << "fill \"" << c.text << "\"";
    }
}

TEST(Romgap, NamesArePrintedAsData)
{
    // Used as a printf format, these characters would be taken as conversions; the name must come
    // out unchanged.
    std::string path = make_rom(lorom_image(), "%s%n%d.smc");
    RunResult r = romgap({path, "00"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(line_of(r.out, "# Filename: "), "# Filename: " + path + "\n");

    std::string missing = path + "-gone%s";
    r = romgap({missing, "00"});
    EXPECT_EQ(r.err, missing + ": File not found\n");
}

#ifndef _WIN32
// romgap <(cat image) reads the pipe to its end and lists it as the file.
TEST(Romgap, ReadsAPipeAsAFile)
{
    // Past the first piece a file is read in, and past a pipe's first buffer.
    const std::string img = lorom_image() + std::string(0x40000, '\0') + "code" + std::string(0x3000, '\0');
    // The 4 bytes of "code" push the last run off its 16-byte step, to 0x50004, and leave a cut
    // block of 4 bytes at the end of the image.
    std::string path = make_rom(img);
    RunResult file = romgap({path, "00"});
    ASSERT_EQ(file.status, 0);
    FilledPipe p;
    fill_pipe(&p, img);
    RunResult piped = romgap({p.name, "00"});
    close_pipe(&p);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    const std::size_t named = file.out.find(path);
    ASSERT_NE(named, std::string::npos);
    // The name is the one thing that may differ between the two listings, so it is swapped in the
    // file's listing and all the rest must be equal.
    EXPECT_EQ(piped.out, file.out.replace(named, path.size(), p.name));
}

// A large file is scanned in two parts at once, a pipe in one: a run of
// fill about the middle, where the parts meet, is listed as one range all
// the same, whichever part holds its start and its end.
TEST(Romgap, TheMiddleOfALargeFileIsNoBoundary)
{
    const std::size_t middle = 8 << 20;
    struct Case {
        std::size_t from, to;   // the run of fill about the middle
        std::size_t size;       // of the image
    } cases[] = {
        {middle - 4096, middle, 16 << 20},            // ends where the second part begins
        {middle, middle + 4096, 16 << 20},            // begins there
        {middle - 16, middle + 4096, 16 << 20},       // one block before it
        {middle - 32, middle + 8192, 16 << 20},
        {middle - 16, middle + 16 + 3 * 4096, 16 << 20},  // ends off the page
        {middle - 5 * 4096, 16 << 20, 16 << 20},      // goes on to the end
        {middle - 16, (16 << 20) + 5, (16 << 20) + 5},    // to a part block at the end
        {0, 16 << 20, 16 << 20},                      // the whole image
    };
    for (const Case& c : cases) {
        std::string img(c.size, '\x01');
        // Ranges of the second part's own, in its first piece and at the start of
        // its third.
        for (std::size_t at : {middle + 0x10000, middle + 0x80000})
            img.replace(at, 4096, std::string(4096, '\0'));
        img.replace(c.from, c.to - c.from, std::string(c.to - c.from, '\0'));
        const std::string path = make_rom(img);
        RunResult file = romgap({path, "00"});
        FilledPipe p;
        fill_pipe(&p, img);
        RunResult piped = romgap({p.name, "00"});
        close_pipe(&p);
        ASSERT_EQ(piped.status, file.status) << c.from;
        const std::size_t named = file.out.find(path);
        ASSERT_NE(named, std::string::npos);
        EXPECT_EQ(piped.out, file.out.replace(named, path.size(), p.name)) << c.from << " " << c.to;
    }
}

TEST(Romgap, DevicesAreRefused)
{
    // Both deliver bytes without end, so reading them to the end like a pipe would not finish.
    // They have to be refused by their kind.
    for (const std::string name : {"/dev/zero", "/dev/urandom"}) {
        RunResult r = romgap({name, "00"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, name + ": Not a regular file.\n");
    }
}

TEST(Romgap, NameCannotForgeListingLines)
{
    // Bytes 0x01 to 0x1F and 0x7F of the name print as "."; others go out raw.
    const std::string name = "x\nPUBLIC\n\t000000-FFFFFF\t# 1 bytes\x7F\x1B\xC3\xA9.smc";
    std::string path = make_rom(lorom_image(), name);
    RunResult r = romgap({path, "00"});
    EXPECT_EQ(r.status, 0);
    // Each control byte becomes one ".", so newline and tab together give "..". The directory part
    // is kept as make_rom returned it.
    std::string shown = path.substr(0, path.size() - name.size()) +
                        "x.PUBLIC..000000-FFFFFF.# 1 bytes..\xC3\xA9.smc";
    EXPECT_EQ(line_of(r.out, "# Filename: "), "# Filename: " + shown + "\n");
    // The first and the last match are the same place, so "PUBLIC" stands on a line of its own
    // once, and the name has not added another.
    EXPECT_EQ(r.out.find("\nPUBLIC\n"), r.out.rfind("\nPUBLIC\n"));
    // Messages keep the name as given.
    r = romgap({path + "-gone", "00"});
    EXPECT_EQ(r.err, path + "-gone: File not found\n");
}
#endif

#ifndef _WIN32
TEST(Romgap, ImageTooLargeForTheCountIsOutOfMemory)
{
    // A sparse file of 2 GiB costs no disk space.
    std::string path = make_rom("");
    // Opened for update, which keeps the file and allows the seek beyond its end.
    std::FILE* fp = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    // One byte written at 0x7FFFFFFF makes the size 0x80000000, one more than a signed 32-bit
    // count can hold.
    ASSERT_EQ(fseeko(fp, 0x80000000LL - 1, SEEK_SET), 0);
    std::fputc(0, fp);
    // Closing writes out the buffered byte; before that the program could still see an empty file.
    std::fclose(fp);
    RunResult r = romgap({path, "00"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "romgap: Out of memory.\n");
}

TEST(Romgap, ShortReadIsAReadError)
{
    // sysfs files claim a size of a page and deliver a few bytes.
    for (const char* path : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                             "/sys/kernel/profiling"}) {
        std::FILE* fp = std::fopen(path, "rb");
        // Not every system has each of these files, so one that does not open is passed over.
        if (!fp)
            continue;
        std::fclose(fp);
        RunResult r = romgap({path, "00"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(path) + ": Read error.\n");
        // One file is enough; the skip below is reached only when none could be opened.
        return;
    }
    GTEST_SKIP() << "no sysfs file to read";
}

TEST(Romgap, FailedListingWriteIsAnError)
{
    std::string path = make_rom(lorom_image());
    // The listing goes to /dev/full, where writes fail for lack of space. Output to a file is
    // usually buffered, so the failure may come only when the buffer is flushed, and the program
    // has to check that as well to return 1.
    RunResult r = run_program(ROMGAP_PATH, {path, "00"}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "romgap: Write error.\n");
}
#endif

}  // namespace
