// SPDX-License-Identifier: Zlib
// romsum_test.cpp -- the mirrored checksum and the header choice as functions,
// and the romsum program as a process on images the tests make.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_make.h"
#include "presented.h"
#include "run.h"
#include "snes.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Tests the checksum arithmetic and the header search by direct calls, then runs the romsum
// program on images written to a temporary folder and compares its exact output, its exit status
// and the bytes left in the file. The images come from make_image, which lays a full record into
// pseudo-random bytes and works out the right checksum by adding up presented(), or from
// put_record, which lays single pieces of evidence on zeros. The expected exit status is 0 for a
// right or fixed checksum, 1 for a wrong one and 2 for trouble. The failure tests also pin the
// order of --fix: open the image for writing, print the report, and only then write the pair.
constexpr std::int64_t KIB = 1024, MIB = 1024 * 1024;

// Size times weight, added over the parts, comes to the next power of two. For 1792 KiB that is
// 1024 + 512 + 2 * 256 = 2048 KiB, and for 1280 KiB it is 1024 + 4 * 256 = 2048 KiB. A size that
// is a power of two already stays one part of weight 1.
TEST(RomsumParts, MirroredSizes)
{
    struct Case {
        std::int64_t size;
        // The rows fill a fourth member with 0, which the loop below does not compare.
        std::vector<SnesSumPart> parts;  // start, size, weight
    } cases[] = {
        {256 * KIB, {{0, 256 * KIB, 1, 0}}},
        {3 * MIB, {{0, 2 * MIB, 1, 0}, {2 * MIB, MIB, 2, 0}}},
        {6 * MIB, {{0, 4 * MIB, 1, 0}, {4 * MIB, 2 * MIB, 2, 0}}},
        {1280 * KIB, {{0, MIB, 1, 0}, {MIB, 256 * KIB, 4, 0}}},
        {1792 * KIB, {{0, MIB, 1, 0}, {MIB, 512 * KIB, 1, 0}, {1536 * KIB, 256 * KIB, 2, 0}}},
        {2560 * KIB, {{0, 2 * MIB, 1, 0}, {2 * MIB, 512 * KIB, 4, 0}}},
        {1536 * KIB, {{0, MIB, 1, 0}, {MIB, 512 * KIB, 2, 0}}},
    };
    for (const Case& c : cases) {
        SnesSum s;
        snes_sum_begin(&s, c.size);
        // ASSERT, not EXPECT: with a different count the loop below would index past the end of
        // c.parts.
        ASSERT_EQ(s.parts, static_cast<int>(c.parts.size())) << c.size;
        for (int k = 0; k < s.parts; ++k) {
            EXPECT_EQ(s.part[k].start, c.parts[k].start) << c.size << " part " << k;
            EXPECT_EQ(s.part[k].size, c.parts[k].size) << c.size << " part " << k;
            EXPECT_EQ(s.part[k].weight, c.parts[k].weight) << c.size << " part " << k;
        }
    }
}

// snes_add_bytes must give the same sum as snes_add_bytes_plain, whatever the start address and
// length.
TEST(RomsumParts, FastSumAgreesWithThePlainOne)
{
    std::vector<unsigned char> bytes(5000);
    std::uint32_t seed = 7;
    for (unsigned char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        // The top bit is set in each byte, so the values run from 0x80 to 0xFF. Code that took
        // them as signed, or let a narrow partial sum overflow, would differ from the plain sum.
        c = static_cast<unsigned char>(seed >> 16 | 0x80);
    }
    // The starts include odd addresses, and the lengths fall just below, on and just above 32,
    // where a loop over whole blocks hands over to its remainder. The furthest read ends at 33 +
    // 4900 = 4933, inside the 5000 bytes.
    for (std::size_t at : {0, 1, 15, 33})
        for (std::size_t n : {0, 1, 31, 32, 33, 100, 4096, 4900})
            EXPECT_EQ(snes_add_bytes(bytes.data() + at, n), snes_add_bytes_plain(bytes.data() + at, n))
                << at << " " << n;
}

// The sum of all bytes, modulo 0x10000. The loop variable is unsigned char because a plain char
// may be signed and would then subtract for bytes from 0x80 up.
std::uint16_t byte_sum(const std::string& s)
{
    std::uint32_t sum = 0;
    for (unsigned char c : s)
        sum += c;
    return static_cast<std::uint16_t>(sum);
}

// Writes v low byte first at at and at + 1. Both places must already exist in img, as nothing here
// makes it longer.
void put16(std::string& img, std::size_t at, std::uint16_t v)
{
    img[at] = static_cast<char>(v & 0xFF);
    img[at + 1] = static_cast<char>(v >> 8);
}

// What make_image stores at the record's offsets 28 (complement) and 30 (checksum): zeros in both,
// a pair that adds up to 0xFFFF but holds a wrong checksum, or the right pair.
enum Pair { PAIR_ZERO, PAIR_STALE, PAIR_RIGHT };

// A cartridge image: code-like bytes, a header for layout at its place, and,
// when decoys is set, records at the other places whose pairs add up to
// 0xFFFF but whose other evidence is wrong.
struct Image {
    std::string bytes;
    std::int64_t header_at;  // file offset
    std::uint16_t checksum;  // the right checksum
};

// Builds the image in an order that matters: filler, decoys, the real record, the first
// instruction, and last the checksum, which depends on all bytes before it. The copier header goes
// in front only after that, so it never enters the sum. rom_size must have room for the record of
// layout.
Image make_image(std::int64_t rom_size, int layout, bool copier, Pair pair, bool decoys)
{
    std::string rom(static_cast<std::size_t>(rom_size), '\0');
    // The seed depends only on size and layout, so each run gets the same bytes, and images that
    // differ just in pair or copier share their filler.
    std::uint32_t seed = static_cast<std::uint32_t>(rom_size) + layout;
    for (char& c : rom) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    // Writes a whole record over the filler: the title padded with spaces to 21 bytes, the map
    // byte at 21, the size code at 23 and the reset vector at 60. All else is zero, the pair too,
    // so a pair has to be put in after this call.
    auto record = [&](std::int64_t at, const char* title, unsigned char mode, unsigned char code,
                      std::uint16_t reset) {
        std::string r(SNES_INFO_SIZE, '\0');
        r.replace(0, 21, std::string(21, ' '));
        r.replace(0, std::strlen(title), title);
        r[21] = static_cast<char>(mode);
        r[23] = static_cast<char>(code);
        put16(r, 60, reset);
        rom.replace(static_cast<std::size_t>(at), SNES_INFO_SIZE, r);
    };
    // Indexed by layout, so the order of the map bytes must follow the layout numbers.
    const unsigned char modes[] = {0x20, 0x21, 0x25};
    unsigned char code = 0;
    // Finds the smallest code for which 1 KiB << code holds the ROM: 48 KiB gives 6 (64 KiB), and
    // 3 MiB gives 12 (4 MiB).
    while ((KIB << code) < rom_size)
        ++code;
    if (decoys) {
        for (int other = 0; other < SNES_LAYOUTS; ++other) {
            // Skips the real place and those whose record would run past the end of the image.
            if (other == layout || Snes_Layout[other].record + SNES_INFO_SIZE > rom_size)
                continue;
            // The title is not text, and the map byte, size code and reset vector are wrong as
            // well, which leaves the pair as the decoy's only good evidence.
            record(Snes_Layout[other].record, "\x01\x02\xF0\xF1", 0x33, 0x7F, 0x1234);
            // 0x5555 + 0xAAAA = 0xFFFF, so the decoy's pair is consistent.
            put16(rom, static_cast<std::size_t>(Snes_Layout[other].record + 28), 0x5555);
            put16(rom, static_cast<std::size_t>(Snes_Layout[other].record + 30), 0xAAAA);
        }
    }
    record(Snes_Layout[layout].record, "ROMSUM TEST", modes[layout], code, 0x8000);
    // Puts a plausible first instruction where the reset vector points. This must come before the
    // sum is taken below.
    rom[static_cast<std::size_t>(snes_reset_offset(layout, 0x8000))] = '\x78';  // sei

    // The right checksum: the presented data with a consistent pair.
    const std::size_t pair_at = static_cast<std::size_t>(Snes_Layout[layout].record + 28);
    // Any consistent pair adds the same to the sum: a byte and its complement make 0xFF, so the
    // four bytes make 2 * 0xFF = 510 whatever the checksum is. The checksum worked out with 0xFFFF
    // and 0x0000 in place therefore still holds once the real pair replaces them.
    put16(rom, pair_at, 0xFFFF);
    put16(rom, pair_at + 2, 0x0000);
    const std::uint16_t right = byte_sum(presented(rom));
    // Flipping a bit in both bytes makes sure the stale checksum differs from the right one. Its
    // complement is derived from it below, so the stale pair still adds up to 0xFFFF.
    const std::uint16_t stored = pair == PAIR_ZERO ? 0 : pair == PAIR_STALE ? right ^ 0x0101 : right;
    put16(rom, pair_at, pair == PAIR_ZERO ? 0 : stored ^ 0xFFFF);
    put16(rom, pair_at + 2, stored);
    // header_at is an offset in the file, so the 512 bytes of a copier header are added to the
    // record's place in the ROM.
    Image img{copier ? std::string(512, '\0') + rom : rom, Snes_Layout[layout].record + (copier ? 512 : 0), right};
    return img;
}

// Formats a word as the report writes it, with four upper-case digits. The buffer holds "0xFFFF"
// and its terminator, so v must not exceed 0xFFFF by much: callers pass 16-bit values.
std::string hex4(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

// One record's pieces of evidence, for the tables below.
struct Rec {
    std::string title;
    unsigned char mode, code;
    std::uint16_t reset;
    bool pair;                 // a consistent pair, or zeros
};

// Lays r at at, over what was there. Unlike make_image it pads the title with zeros, and it leaves
// the pair zero unless r.pair is set. The title must not be longer than 21 bytes, or the map byte
// overwrites its end.
void put_record(std::string& img, std::int64_t at, const Rec& r)
{
    std::string rec(SNES_INFO_SIZE, '\0');
    rec.replace(0, r.title.size(), r.title);
    rec[21] = static_cast<char>(r.mode);
    rec[23] = static_cast<char>(r.code);
    // 0xEDCB + 0x1234 = 0xFFFF: consistent, though not the image's real checksum, which the header
    // search is not asked to check.
    if (r.pair)
        put16(rec, 28, 0xFFFF - 0x1234), put16(rec, 30, 0x1234);
    put16(rec, 60, r.reset);
    img.replace(static_cast<std::size_t>(at), SNES_INFO_SIZE, rec);
}

// Runs the header search on an image in memory; -1 for copier or layout leaves that choice to the
// search. It expects a return of 1 even where no place shows a header, which the search reports as
// layout -1. EXPECT is used because ASSERT cannot return from a function that gives back a value.
SnesHeader find(const std::string& img, int copier = -1, int layout = -1)
{
    const SnesSource src{reinterpret_cast<const unsigned char*>(img.data()), nullptr,
                         static_cast<std::int64_t>(img.size())};
    SnesHeader h;
    EXPECT_EQ(snes_find_header(&src, copier, layout, &h), 1);
    return h;
}

// A place shows a header with a title of text and either a consistent pair or
// all that a cartridge needs to start; one piece less, and it does not.
TEST(SnesFindHeader, WhatShowsAHeader)
{
    // The image is 128 KiB, so size code 7 is an exact fit (1 KiB << 7), 9 leaves room and 6 is
    // too small. Titles with a zero byte inside are built with an explicit length, since a plain
    // literal would end at that zero.
    struct Case {
        const char* what;
        int layout;
        Rec rec;
        unsigned char opcode;  // at the reset vector's target
        bool shown;
    } cases[] = {
        {"title and pair", SNES_LOROM, {"GAME", 0, 0, 0, true}, 0, true},
        {"title padded with zeros", SNES_LOROM, {std::string("GAME\0\0\0", 7), 0, 0, 0, true}, 0, true},
        {"text after the padding", SNES_LOROM, {std::string("GAME\0X", 6), 0, 0, 0, true}, 0, false},
        {"a control byte in the title", SNES_LOROM, {"GAME\x7F", 0, 0, 0, true}, 0, false},
        {"a byte below the katakana", SNES_LOROM, {"GAME\xA0", 0, 0, 0, true}, 0, false},
        {"a byte above them", SNES_LOROM, {"GAME\xE0", 0, 0, 0, true}, 0, false},
        {"katakana title", SNES_HIROM, {"\xB6\xDE\xD1 GAME", 0, 0, 0, true}, 0, true},
        {"pair without a title", SNES_LOROM, {"\x01GAME", 0x20, 7, 0x8000, true}, 0x78, false},
        {"zero before the title", SNES_LOROM, {std::string("\0GAME", 5), 0x20, 7, 0x8000, true}, 0x78, false},
        {"title alone", SNES_LOROM, {"GAME", 0, 0, 0, false}, 0, false},
        {"all a cartridge needs", SNES_LOROM, {"GAME", 0x20, 7, 0x8000, false}, 0x78, true},
        {"all a HiROM cartridge needs", SNES_HIROM, {"GAME", 0x31, 7, 0x8000, false}, 0x18, true},
        {"LoROM map byte 0x23", SNES_LOROM, {"GAME", 0x23, 7, 0x8000, false}, 0x78, true},
        {"HiROM map byte 0x3A", SNES_HIROM, {"GAME", 0x3A, 7, 0x8000, false}, 0x78, true},
        {"size code with room to spare", SNES_LOROM, {"GAME", 0x20, 9, 0x8000, false}, 0x78, true},
        {"size code too small", SNES_LOROM, {"GAME", 0x20, 6, 0x8000, false}, 0x78, false},
        {"no plausible first instruction", SNES_LOROM, {"GAME", 0x20, 7, 0x8000, false}, 0x00, false},
        {"reset vector outside ROM", SNES_HIROM, {"GAME", 0x21, 7, 0x7000, false}, 0x78, false},
        {"map byte of another layout", SNES_LOROM, {"GAME", 0x21, 7, 0x8000, false}, 0x78, false},
        {"everything but a title", SNES_LOROM, {"", 0x20, 7, 0x8000, true}, 0x78, false},
    };
    for (const Case& c : cases) {
        std::string img(128 * KIB, '\0');
        put_record(img, Snes_Layout[c.layout].record, c.rec);
        // The mask keeps the index inside the first 64 KiB, and so inside the image, for the rows
        // whose reset vector is 0 or lies outside ROM.
        img[static_cast<std::size_t>(snes_reset_offset(c.layout, c.rec.reset) & 0xFFFF)] =
            static_cast<char>(c.opcode);
        const SnesHeader h = find(img);
        EXPECT_EQ(h.layout, c.shown ? c.layout : -1) << c.what;
        EXPECT_FALSE(h.copier) << c.what;
    }
}

// Two records alike but for one piece of evidence, which the HiROM one has:
// each piece must count for the HiROM record to win over the earlier LoROM.
TEST(SnesFindHeader, EveryPieceOfEvidenceCounts)
{
    // LoROM wins a tie, so a HiROM result shows that the differing piece was counted. Where both
    // records read the same, the place makes the difference: map byte 0x21 fits only HiROM. In the
    // size row both codes are large enough for 128 KiB, but 7 fits exactly and must beat 8.
    struct Case {
        const char* what;
        Rec lo, hi;
    } cases[] = {
        {"map byte", {"GAME", 0x21, 0, 0, true}, {"GAME", 0x21, 0, 0, true}},
        {"reset vector", {"GAME", 0, 0, 0x7000, true}, {"GAME", 0, 0, 0x8000, true}},
        {"first instruction", {"GAME", 0, 0, 0x9000, true}, {"GAME", 0, 0, 0x9000, true}},
        {"title", {"\x01GAME", 0, 0, 0, true}, {"GAME", 0, 0, 0, true}},
        {"size code", {"GAME", 0, 8, 0, true}, {"GAME", 0, 7, 0, true}},
        {"pair", {"GAME", 0, 0, 0, false}, {"GAME", 0, 0, 0, true}},
    };
    for (const Case& c : cases) {
        std::string img(128 * KIB, '\0');
        put_record(img, Snes_Layout[SNES_LOROM].record, c.lo);
        put_record(img, Snes_Layout[SNES_HIROM].record, c.hi);
        // Reset 0x9000 points at ROM offset 0x1000 for LoROM, 0x9000 for HiROM.
        img[0x9000] = '\x78';
        const SnesHeader h = find(img);
        EXPECT_EQ(h.layout, SNES_HIROM) << c.what;
        EXPECT_EQ(h.at, Snes_Layout[SNES_HIROM].record) << c.what;
    }
}

// Runs the program as its own process, with standard output, standard error and exit status
// captured.
RunResult romsum(const std::vector<std::string>& args)
{
    return run_program(ROMSUM_PATH, args);
}

TEST(Romsum, ChecksAndFixesEverySize)
{
    struct Case {
        std::int64_t size;
        int layout;
    } cases[] = {
        {48 * KIB, SNES_LOROM},  // the pair in the first part, the copier header's size from the second
        {256 * KIB, SNES_LOROM}, {1280 * KIB, SNES_LOROM}, {1536 * KIB, SNES_HIROM},
        {3 * MIB, SNES_HIROM},   {6 * MIB, SNES_EXHIROM},
        // Large enough to be summed in two parts at once.
        {12 * MIB, SNES_EXHIROM},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        for (bool copier : {false, true}) {
            for (Pair pair : {PAIR_ZERO, PAIR_STALE, PAIR_RIGHT}) {
                const std::string what = std::to_string(c.size) + (copier ? " copier" : "") + " pair " +
                                         std::to_string(pair);
                Image img = make_image(c.size, c.layout, copier, pair, true);
                const std::string path = dir + "img.sfc";
                write_file(path, img.bytes);
                const std::uint16_t stored = pair == PAIR_ZERO ? 0 : pair == PAIR_STALE ? img.checksum ^ 0x0101
                                                                                        : img.checksum;
                const std::uint16_t complement = pair == PAIR_ZERO ? 0 : stored ^ 0xFFFF;
                const std::string report = "File: " + path + "\nTitle: ROMSUM TEST         \nSize: " +
                                           std::to_string(img.bytes.size()) + "\nCopier header: " +
                                           (copier ? "Yes" : "No") + "\nLayout: " + Snes_Layout[c.layout].name +
                                           "\nHeader offset: 0x" + [&] {
                                               char b[16];
                                               std::snprintf(b, sizeof b, "%06llX",
                                                             static_cast<unsigned long long>(img.header_at));
                                               return std::string(b);
                                           }() + "\nStored checksum: " + hex4(stored) +
                                           "\nStored complement: " + hex4(complement) +
                                           "\nComputed checksum: " + hex4(img.checksum) + "\nStatus: ";
                RunResult r = romsum({path});
                EXPECT_EQ(r.err, "") << what;
                EXPECT_EQ(r.out, report + (pair == PAIR_RIGHT ? "OK\n" : "Wrong\n")) << what;
                EXPECT_EQ(r.status, pair == PAIR_RIGHT ? 0 : 1) << what;

                r = romsum({"--fix", path});
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_EQ(r.out.substr(r.out.rfind("Status: ")), pair == PAIR_RIGHT ? "Status: OK\n" : "Status: Fixed\n")
                    << what;
                // Only the pair changed, to the right one.
                std::string want = img.bytes;
                put16(want, static_cast<std::size_t>(img.header_at + 28), img.checksum ^ 0xFFFF);
                put16(want, static_cast<std::size_t>(img.header_at + 30), img.checksum);
                EXPECT_TRUE(read_file(path) == want) << what;
                r = romsum({path});
                EXPECT_EQ(r.status, 0) << what;
                EXPECT_EQ(r.out.substr(r.out.rfind("Status: ")), "Status: OK\n") << what;
            }
        }
    }
}

TEST(Romsum, ChoosesByEvidenceNotByThePair)
{
    std::string dir = make_temp_dir();
    // A HiROM image with a stale pair, behind a LoROM record whose pair adds
    // up: romgap's test would take the decoy.
    Image img = make_image(512 * KIB, SNES_HIROM, false, PAIR_ZERO, true);
    // The real record's own pair is zero here, so it has to win by its title, map byte, size code,
    // reset vector and first instruction against a decoy with only a consistent pair.
    write_file(dir + "hi.sfc", img.bytes);
    RunResult r = romsum({dir + "hi.sfc"});
    EXPECT_NE(r.out.find("Layout: HiROM\nHeader offset: 0x00FFC0\n"), std::string::npos) << r.out;

    // A forced place skips the choice but must show a header, as the decoy
    // does not; a forced place that does not fit is trouble too.
    for (const char* forced : {"--lorom", "--exhirom"}) {
        r = romsum({"--fix", forced, dir + "hi.sfc"});
        EXPECT_EQ(r.status, 2) << forced;
        EXPECT_EQ(r.out, "") << forced;
        EXPECT_EQ(r.err, dir + "hi.sfc: No cartridge header.\n") << forced;
    }
    // Both runs above had --fix, so this shows that a refusal writes nothing.
    EXPECT_TRUE(read_file(dir + "hi.sfc") == img.bytes);

    // Ties go to LoROM unless forced: the same titled record with a
    // consistent pair at both places.
    std::string twin(128 * KIB, '\0');
    for (std::int64_t at : {Snes_Layout[SNES_LOROM].record, Snes_Layout[SNES_HIROM].record}) {
        twin.replace(static_cast<std::size_t>(at), 5, "TWINS");
        // The complement at 28 stays 0, and 0 + 0xFFFF makes the pair consistent.
        put16(twin, static_cast<std::size_t>(at + 30), 0xFFFF);
    }
    write_file(dir + "twin.sfc", twin);
    r = romsum({dir + "twin.sfc"});
    EXPECT_NE(r.out.find("Layout: LoROM\n"), std::string::npos) << r.out;
    r = romsum({"--hirom", dir + "twin.sfc"});
    EXPECT_NE(r.out.find("Layout: HiROM\nHeader offset: 0x00FFC0\n"), std::string::npos) << r.out;

    // --no-copier and --copier override the size rule.
    Image plain = make_image(256 * KIB, SNES_LOROM, false, PAIR_RIGHT, false);
    // Both files are 256 KiB + 512 bytes long, so their size alone cannot tell 512 bytes in front
    // from 512 at the end.
    write_file(dir + "head.sfc", std::string(512, 'x') + plain.bytes);
    write_file(dir + "tail.sfc", plain.bytes + std::string(512, 'x'));
    r = romsum({"--no-copier", dir + "tail.sfc"});
    EXPECT_NE(r.out.find("Copier header: No\nLayout: LoROM\n"), std::string::npos) << r.out;
    r = romsum({"--copier", dir + "head.sfc"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Copier header: Yes\nLayout: LoROM\n"), std::string::npos) << r.out;
    // Where the guess or the option puts the record off its place, no place shows it.
    for (const auto& args : {std::vector<std::string>{dir + "tail.sfc"}, {"--no-copier", dir + "head.sfc"}}) {
        r = romsum(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.err, args.back() + ": No cartridge header.\n");
    }
}

TEST(Romsum, Trouble)
{
    std::string dir = make_temp_dir();
    write_file(dir + "empty.sfc", "");
    write_file(dir + "one.sfc", "x");
    write_file(dir + "ok.sfc", make_image(32 * KIB, SNES_LOROM, false, PAIR_RIGHT, false).bytes);
    const std::string usage =
        "Usage: romsum [--fix] [--lorom | --hirom | --exhirom] [--copier | --no-copier] [--quiet] IMAGE\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"--fix"}, usage},
        {{dir + "ok.sfc", dir + "ok.sfc"}, usage},
        {{"--lorom", "--hirom", dir + "ok.sfc"}, "romsum: --hirom: Not with --lorom.\n" + usage},
        {{"--copier", "--no-copier", dir + "ok.sfc"}, "romsum: --no-copier: Not with --copier.\n" + usage},
        {{"--frobnicate", dir + "ok.sfc"}, "romsum: Unknown option --frobnicate.\n" + usage},
        {{dir + "missing.sfc"}, dir + "missing.sfc: File not found\n"},
        {{dir}, dir + ": Is a directory.\n"},
        {{dir + "empty.sfc"}, dir + "empty.sfc: No cartridge header.\n"},
        {{"--fix", dir + "one.sfc"}, dir + "one.sfc: No cartridge header.\n"},
        {{"--hirom", dir + "ok.sfc"}, dir + "ok.sfc: No cartridge header.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = romsum(c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(dir + "one.sfc"), "x");
    RunResult r = romsum({"--", dir + "ok.sfc"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Files that are no cartridge images show no header at any place, and --fix
// leaves them as they are.
TEST(Romsum, RefusesWhatIsNoCartridge)
{
    std::string random(70000, '\0');
    std::uint32_t seed = 1;
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    // A patch: its magic, records of offset, size and data, the end marker.
    std::string patch = "PATCH";
    for (std::size_t at = 0; patch.size() < 80 * KIB; at += 0x2000) {
        patch += make_ips_record(static_cast<std::uint32_t>(at), random.substr(at % 60000, 0x1000));
    }
    patch += "EOF";
    std::string text;
    while (text.size() < 64 * KIB)
        text += "The quick brown fox jumps over the lazy dog; 0123456789 times.\n";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"random", random},
        {"patch", patch},
        {"text", text},
        {"zeros", std::string(64 * KIB, '\0')},
        {"copier-sized zeros", std::string(64 * KIB + 512, '\0')},
        {"ones", std::string(1 * MIB, '\xFF')},
    };
    std::string dir = make_temp_dir();
    for (const Case& c : cases) {
        const std::string path = dir + c.what;
        write_file(path, c.bytes);
        for (bool fix : {false, true}) {
            RunResult r = fix ? romsum({"--fix", path}) : romsum({path});
            EXPECT_EQ(r.status, 2) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_EQ(r.err, path + ": No cartridge header.\n") << c.what;
        }
        EXPECT_TRUE(read_file(path) == c.bytes) << c.what;
    }
}

#ifndef _WIN32
// A report that cannot be written, to a full disk or a closed standard
// output, leaves the image as it was.
TEST(Romsum, UnwrittenReportFixesNothing)
{
    std::string dir = make_temp_dir();
    Image img = make_image(64 * KIB, SNES_LOROM, false, PAIR_STALE, false);
    write_file(dir + "game.sfc", img.bytes);
    RunResult r = run_program(ROMSUM_PATH, {"--fix", dir + "game.sfc"}, "", "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "romsum: Write error.\n");
    EXPECT_TRUE(read_file(dir + "game.sfc") == img.bytes);
    r = run_program("/bin/sh", {"-c", std::string(ROMSUM_PATH) + " --fix \"$0\" >&-", dir + "game.sfc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "romsum: Write error.\n");
    EXPECT_TRUE(read_file(dir + "game.sfc") == img.bytes);
}

TEST(Romsum, TroubleWithSpecialFiles)
{
    std::string dir = make_temp_dir();
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so the
    // program must find out what the file is without waiting or this test would hang.
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    RunResult r = romsum({dir + "fifo"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, dir + "fifo: Not a regular file.\n");

    // A sparse file of 2 GiB costs no disk space.
    std::FILE* fp = std::fopen((dir + "huge.sfc").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // Seeks to the last byte before 2 GiB and writes one there, so the file is exactly 0x80000000
    // bytes long, one more than a signed 32-bit number holds.
    ASSERT_EQ(fseeko(fp, 0x80000000LL - 1, SEEK_SET), 0);
    std::fputc(0, fp);
    std::fclose(fp);
    r = romsum({"--fix", dir + "huge.sfc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, dir + "huge.sfc: Image too large.\n");

    Image img = make_image(64 * KIB, SNES_LOROM, false, PAIR_ZERO, false);
    // The folder must let other users in, or the unprivileged run would fail on the path and not
    // on the read-only file.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    write_file(dir + "ro.sfc", img.bytes);
    ASSERT_EQ(chmod((dir + "ro.sfc").c_str(), 0444), 0);
    // Root may write to a file despite mode 0444, so the program has to run as another user. A
    // skip ends the test at once, which is why this part comes last.
    if (!can_run_unprivileged(ROMSUM_PATH))
        GTEST_SKIP() << "running as root, and nobody cannot run " << ROMSUM_PATH;
    r = run_unprivileged(ROMSUM_PATH, {"--fix", dir + "ro.sfc"});
    EXPECT_EQ(r.status, 2);
    // The empty output shows that the image is opened for writing before the report is printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, dir + "ro.sfc: Can't open for write.\n");
    EXPECT_TRUE(read_file(dir + "ro.sfc") == img.bytes);
}

// A write past the file size limit fails even inside the file, which is how
// a failed fix is made here. The report has gone out before the pair; with
// the limit's signal ignored, the write error follows it; with it left alone,
// the signal ends the program. The image stays as it was either way.
TEST(Romsum, FailedFixLeavesTheImageUntouched)
{
    std::string dir = make_temp_dir();
    Image img = make_image(64 * KIB, SNES_LOROM, false, PAIR_STALE, false);
    write_file(dir + "game.sfc", img.bytes);
    // The limit and the way SIGXFSZ is handled are set in this process because a child inherits
    // both, and an ignored signal stays ignored when a new program is started.
    for (bool ignore : {true, false}) {
        struct rlimit old_limit, limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        limit = old_limit;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // below without special rights.
        limit.rlim_cur = 4096;  // below the header
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        void (*old_handler)(int) = signal(SIGXFSZ, ignore ? SIG_IGN : SIG_DFL);
        RunResult r = romsum({"--fix", dir + "game.sfc"});
        // Handler and limit are put back before the results are checked, since the limit also
        // holds for files this process writes.
        signal(SIGXFSZ, old_handler);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
        if (ignore) {
            EXPECT_EQ(r.status, 2);
            // The report says Fixed although the write then fails, so only the status and the
            // message on standard error tell that the fix did not happen.
            EXPECT_EQ(r.out.substr(r.out.rfind("Status: ")), "Status: Fixed\n");
            EXPECT_EQ(r.err, dir + "game.sfc: Write error.\n");
        } else {
            EXPECT_EQ(r.status, -1);  // ended by the signal
        }
        EXPECT_TRUE(read_file(dir + "game.sfc") == img.bytes);
    }
}
#endif

}  // namespace
