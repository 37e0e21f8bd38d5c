// SPDX-License-Identifier: Zlib
// romid_test.cpp -- the romid program as a process on images, patches,
// readmes and zip archives the tests make: the cartridge header's facts, the
// verdicts, the JSON report's shape, and the names of the header's codes as
// functions.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_make.h"
#include "romhash.h"
#include "run.h"
#include "snes.h"
#ifdef CARTKIT_HAVE_ZLIB
#include "zip_make.h"
#endif

namespace {

// The DAT folder of every run is an empty folder of the tests' own, so that
// no user's DATs are read.
void set_variable(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // The 1 lets setenv replace a value already there, which is needed because the tests switch
    // these variables back and forth within one process.
    setenv(name, value.c_str(), 1);
#endif
}

// Runs romid with its data folder pointing at an empty one. The variables are set again on every
// call because DatFolderAndFailures points them at a folder with DATs; the next call here undoes
// that. A test that wants its own folder must call run_program directly.
RunResult romid(const std::vector<std::string>& args)
{
    // Static, so the folder is made on the first call and shared by all later ones.
    static const std::string home = make_temp_dir();
    set_variable("XDG_DATA_HOME", home);
    set_variable("APPDATA", home);
    return run_program(ROMID_PATH, args);
}

// What make_image stores as the checksum pair: the computed sum, that sum plus one, or four zero
// bytes.
enum Pair { RIGHT, WRONG, ZEROED };

// The facts make_image builds an image from. The defaults describe a LoROM cartridge of 128 KiB
// with 8 KiB of battery RAM, sold in America, whose checksum is right, so a test sets only the
// fields it is about and make_image({}) is a plain good image.
struct ImageFacts {
    std::string title = "ROMID TEST";
    int layout = SNES_LOROM;
    unsigned char mode = 0x20, type = 0x02, ramsize = 0x03, country = 0x01, maker = 0x33, version = 0;
    Pair pair = RIGHT;
    // Without the copier header: with copier set, the file comes out 512 bytes longer.
    std::size_t size = 0x20000;
    bool copier = false;
    unsigned char fill = 0;   // the ROM data's bytes past the code
};

// A cartridge image with a header record of these facts, its reset vector
// on a sei at the start of the first bank.
std::string make_image(const ImageFacts& f)
{
    // Images that differ only in fill have the same title and facts but different hashes, which is
    // how the tests get several distinct games, releases and patch targets.
    std::string rom(f.size, static_cast<char>(f.fill));
    const SnesLayoutFacts& l = Snes_Layout[f.layout];
    const std::size_t at = static_cast<std::size_t>(l.record);
    std::string title = f.title;
    // Pads a short title with spaces and cuts a long one, so that the replace below puts in
    // exactly the 21 bytes it takes out. Any other length would shift the rest of the image.
    title.resize(21, ' ');
    rom.replace(at, 21, title);
    rom[at + 21] = static_cast<char>(f.mode);
    rom[at + 22] = static_cast<char>(f.type);
    unsigned code = 0;
    // Finds the smallest code whose size, 1024 shifted left by it, holds the image. 0x20000 bytes
    // gives 7, an exact fit; 0x410000 gives 13, since 1024 << 12 is 4 MiB and falls short.
    while ((std::size_t{1024} << code) < f.size)
        ++code;
    rom[at + 23] = static_cast<char>(code);
    rom[at + 24] = static_cast<char>(f.ramsize);
    rom[at + 25] = static_cast<char>(f.country);
    rom[at + 26] = static_cast<char>(f.maker);
    rom[at + 27] = static_cast<char>(f.version);
    // A layout whose address in the table is 0 gets 0x8000 as its reset address; the others start
    // at the address the table gives.
    const std::uint16_t reset = static_cast<std::uint16_t>(l.address == 0 ? 0x8000 : l.address);
    // The vector is stored low byte first, so 0x8000 becomes 00 80.
    rom[at + SNES_RESET_AT] = static_cast<char>(reset & 0xFF);
    rom[at + SNES_RESET_AT + 1] = static_cast<char>(reset >> 8);
    // 0x78 is the sei opcode. It goes to the file offset that the reset address maps to in this
    // layout, so the vector leads to plausible startup code.
    rom[static_cast<std::size_t>(snes_reset_offset(f.layout, reset))] = static_cast<char>(0x78);
    std::string image = (f.copier ? std::string(512, '\0') : std::string()) + rom;
    SnesHeader h;
    const SnesSource src{reinterpret_cast<const unsigned char*>(image.data()), nullptr,
                         static_cast<std::int64_t>(image.size())};
    // Searches the finished image, copier header included, for the layout asked for. When no
    // header is found the image goes back without a checksum pair, so facts that hide the header
    // give a file whose pair is still fill bytes.
    if (!snes_find_header(&src, f.copier, f.layout, &h))
        return image;
    unsigned char pair[4] = {};
    // The comparison adds 1 for WRONG and 0 for RIGHT, and the cast wraps 0xFFFF plus one to 0.
    // For ZEROED the four bytes stay as they were initialised.
    if (f.pair != ZEROED)
        snes_put_pair(pair, static_cast<std::uint16_t>(
                                snes_checksum(reinterpret_cast<const unsigned char*>(image.data()),
                                              static_cast<std::int64_t>(image.size()), &h) + (f.pair == WRONG)));
    // h.at indexes image, not rom, so it already counts the copier header. The explicit length of
    // 4 matters: the pair may hold zero bytes, which would end a C string early.
    image.replace(static_cast<std::size_t>(h.at + SNES_CHECKSUMC_AT), 4, reinterpret_cast<char*>(pair), 4);
    return image;
}

std::string hex_of(const unsigned char* bytes, std::size_t n)
{
    // Room for 64 digits and the ending zero, so n may be at most 32, the size of a SHA-256
    // digest.
    char out[65];
    romhash_hex(bytes, n, out);
    return out;
}

// The JSON keys of the four hashes, as romid writes them for data.
std::string hash_keys(const std::string& data, const std::string& prefix)
{
    // The result starts with a comma, so it can be appended straight after another key. The prefix
    // tells the two sets apart: empty for the ROM without its copier header, "file_" for the whole
    // file.
    RomHashes h;
    romhash_all(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &h);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(h.crc32));
    return ", \"" + prefix + "crc32\": \"" + crc + "\", \"" + prefix + "md5\": \"" + hex_of(h.md5, 16) + "\", \"" +
           prefix + "sha1\": \"" + hex_of(h.sha1, 20) + "\", \"" + prefix + "sha256\": \"" + hex_of(h.sha256, 32) +
           "\"";
}

// A name as a JSON string holds it (Windows' backslashes doubled).
std::string js(const std::string& name)
{
    // Only backslashes are escaped; a name holding quotes or control characters would not match
    // romid's JSON.
    std::string out;
    for (char c : name)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// The value of "key": in the JSON text, up to the next comma or brace.
std::string json_value(const std::string& json, const std::string& key, std::size_t from = 0)
{
    // A plain text search, not a parser: it takes the first such key at or after from, in whatever
    // object that is. Callers therefore pass the position of the object they mean.
    const std::size_t at = json.find("\"" + key + "\": ", from);
    // This also covers a from of npos, which a failed find hands over: the search then fails too,
    // and the comparison shows "(missing)" instead of another object's value.
    if (at == std::string::npos)
        return "(missing)";
    // The 4 counts the two quotes, the colon and the space around the key.
    const std::size_t start = at + key.size() + 4;
    std::size_t end = start;
    // A string keeps its quotes in the result, so expected values are written with them and the
    // string "null" can't pass for a bare null. Commas and braces inside a string don't end it.
    if (json[start] == '"')
        end = json.find('"', start + 1) + 1;
    else
        while (end < json.size() && json[end] != ',' && json[end] != '}')
            ++end;
    return json.substr(start, end - start);
}

// The verdict and message of the patch named patch in a JSON report.
std::pair<std::string, std::string> verdict_of(const std::string& json, const std::string& patch)
{
    // The closing quote is part of the search, so a name that merely starts with patch doesn't
    // match. With several images in the report this reads the first verdict after the patch's
    // name; if the patch isn't there, both values are "(missing)".
    const std::size_t at = json.find("{\"file\": \"" + js(patch) + "\"");
    return {json_value(json, "verdict", at), json_value(json, "message", at)};
}

}  // namespace

// The names of the header's codes.
TEST(RomidFacts, CodeNames)
{
    EXPECT_EQ(snes_mode_layout(0x20), SNES_LOROM);
    // 0x31 is 0x21 with the fast bit, 0x10, set; that bit doesn't change the layout.
    EXPECT_EQ(snes_mode_layout(0x31), SNES_HIROM);
    EXPECT_EQ(snes_mode_layout(0x23), SNES_LOROM);   // SA-1
    EXPECT_EQ(snes_mode_layout(0x35), SNES_EXHIROM);
    EXPECT_EQ(snes_mode_layout(0x3A), SNES_HIROM);   // SPC7110
    EXPECT_EQ(snes_mode_layout(0x24), -1);
    // The low digit alone is not enough: 0x21 is HiROM, but 0x01 lacks the 0x20 bit and is no map
    // mode.
    EXPECT_EQ(snes_mode_layout(0x01), -1);
    EXPECT_TRUE(snes_mode_fast(0x30));
    EXPECT_FALSE(snes_mode_fast(0x21));
    struct Case {
        unsigned char type;
        const char* contents;
        const char* chip;
    } cases[] = {
        {0x00, "ROM", nullptr},
        {0x02, "ROM + RAM + battery", nullptr},
        {0x03, "ROM + coprocessor", "DSP"},
        {0x15, "ROM + coprocessor + RAM + battery", "SuperFX"},
        {0x35, "ROM + coprocessor + RAM + battery", "SA-1"},
        {0x43, "ROM + coprocessor", "S-DD1"},
        {0x55, "ROM + coprocessor + RAM + battery", "S-RTC"},
        {0x12, "ROM + RAM + battery", nullptr},   // a chip nibble without a chip
        {0x07, nullptr, nullptr},
    };
    // Null stands for a code without a name. Both sides turn it into "(none)", so a null has to
    // meet a null. The type is printed as an int, since an unsigned char would come out as a
    // character.
    for (const Case& c : cases) {
        const char* contents = snes_type_contents(c.type);
        const char* chip = snes_coprocessor_name(c.type);
        EXPECT_STREQ(contents ? contents : "(none)", c.contents ? c.contents : "(none)") << int{c.type};
        EXPECT_STREQ(chip ? chip : "(none)", c.chip ? c.chip : "(none)") << int{c.type};
    }
    // Code 0 means no memory, not 1024 << 0. From there the formula holds: 1024 << 3 is 8192, and
    // 1024 << 12 is 4 MiB.
    EXPECT_EQ(snes_size_of_code(0), 0u);
    EXPECT_EQ(snes_size_of_code(3), 8192u);
    EXPECT_EQ(snes_size_of_code(0x0C), 4u << 20);
    EXPECT_STREQ(snes_country_name(0x01), "America");
    // An unlisted country gives a text, unlike the type functions above, which return null.
    EXPECT_STREQ(snes_country_name(0x40), "Unknown");
}

// An image's whole JSON object: its hashes without the copier header and of
// the whole file, and the header's facts.
TEST(Romid, ImageJson)
{
    const std::string dir = make_temp_dir();
    // Most fields are moved off their defaults so that a fact romid left out or mixed up would
    // show. In the JSON they appear in decimal: mode 0x31 as 49, type 0x35 as 53 and the default
    // maker 0x33 as 51.
    ImageFacts f;
    f.copier = true;
    f.layout = SNES_HIROM;
    f.mode = 0x31;
    f.type = 0x35;
    f.country = 0x02;
    f.version = 3;
    // 262144 bytes; the copier header brings the file to the 262656 that "size" reports, while
    // "rom_size" comes from the header's code and stays 262144.
    f.size = 0x40000;
    const std::string image = make_image(f);
    write_file(dir + "a.smc", image);
    RunResult r = romid({"--json", dir + "a.smc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string rom = image.substr(512);
    SnesHeader h;
    const SnesSource src{reinterpret_cast<const unsigned char*>(image.data()), nullptr,
                         static_cast<std::int64_t>(image.size())};
    // Finds the header again without naming a layout, passing -1, to work out the checksum
    // expected below. ASSERT, because h is used right after.
    ASSERT_TRUE(snes_find_header(&src, 1, -1, &h));
    const std::string sum = std::to_string(snes_checksum(reinterpret_cast<const unsigned char*>(image.data()),
                                                         static_cast<std::int64_t>(image.size()), &h));
    // The whole output is compared, so a new key, a changed order or other spacing in the report
    // has to be made here too. The stored and computed checksums are the same number because the
    // pair is RIGHT.
    EXPECT_EQ(r.out, "[\n{\"file\": \"" + js(dir) + "a.smc\", \"kind\": \"image\", \"size\": 262656, \"copier_header\": true" +
                         hash_keys(rom, "") + hash_keys(image, "file_") +
                         ", \"header\": {\"title\": \"ROMID TEST\", \"layout\": \"HiROM\", \"map_mode\": 49, "
                         "\"fast\": true, \"type\": 53, \"contents\": \"ROM + coprocessor + RAM + battery\", "
                         "\"coprocessor\": \"SA-1\", \"rom_size\": 262144, \"sram_size\": 8192, \"country\": 2, "
                         "\"region\": \"PAL\", \"licensee\": 51, \"version\": \"1.3\", \"checksum\": \"right\", "
                         "\"stored_checksum\": " +
                         sum + ", \"computed_checksum\": " + sum + "}, \"dat\": null}\n]\n");
}

// A file named as a readme that holds no text is read for what it is: an
// image renamed .txt is an image; an empty .txt is a readme stating nothing.
TEST(Romid, ReadmeByNameHoldsText)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "image.txt", make_image({}));
    write_file(dir + "empty.txt", "");
    const RunResult r = romid({"--json", dir + "image.txt", dir + "empty.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json_value(r.out, "kind"), "\"image\"") << r.out;
    // Starting at the second file's name skips the first object; without it the image's "kind"
    // would be read again.
    EXPECT_EQ(json_value(r.out, "kind", r.out.find("empty.txt")), "\"readme\"") << r.out;
}

// The checksum's three states, the layouts, and a file that is no image.
TEST(Romid, HeaderFacts)
{
    const std::string dir = make_temp_dir();
    // The three pair states run on the default LoROM image. The ExHiROM case needs 0x410000 bytes,
    // 4 MiB and 64 KiB, because that layout keeps its header just past the first 4 MiB.
    struct Case {
        ImageFacts facts;
        const char* layout;
        const char* checksum;
    } cases[] = {
        {{}, "\"LoROM\"", "\"right\""},
        {[] { ImageFacts f; f.pair = WRONG; return f; }(), "\"LoROM\"", "\"wrong\""},
        {[] { ImageFacts f; f.pair = ZEROED; return f; }(), "\"LoROM\"", "\"zeroed\""},
        {[] { ImageFacts f; f.layout = SNES_EXHIROM; f.mode = 0x35; f.size = 0x410000; return f; }(), "\"ExHiROM\"",
         "\"right\""},
    };
    for (const Case& c : cases) {
        write_file(dir + "a.sfc", make_image(c.facts));
        RunResult r = romid({"--json", dir + "a.sfc"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(json_value(r.out, "layout"), c.layout);
        EXPECT_EQ(json_value(r.out, "checksum"), c.checksum);
    }
    // The same facts in the text report, where the country is shown as code and name and version
    // byte 0 reads as 1.0.
    ImageFacts wrong;
    wrong.pair = WRONG;
    write_file(dir + "w.sfc", make_image(wrong));
    RunResult r = romid({dir + "w.sfc"});
    EXPECT_NE(r.out.find("\nChecksum: wrong ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nRegion: 0x01 America\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nVersion: 1.0\n"), std::string::npos) << r.out;
    // Text of no kind; an image's name without a header.
    write_file(dir + "notes", "just words");
    // 32 KiB of zeros is long enough for a LoROM header but holds nothing that passes for one, so
    // the .sfc name makes it an image while its header stays null.
    write_file(dir + "blank.sfc", std::string(0x8000, '\0'));
    r = romid({"--json", dir + "notes", dir + "blank.sfc"});
    EXPECT_EQ(r.status, 0);
    // The closing brace right after the size shows that an unknown file gets no hashes and no
    // header.
    EXPECT_NE(r.out.find("{\"file\": \"" + js(dir) + "notes\", \"kind\": \"unknown\", \"size\": 10}"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"kind\": \"image\", \"size\": 32768, \"copier_header\": false"), std::string::npos);
    // The search includes the key's opening quote, so "copier_header" isn't taken for "header".
    EXPECT_EQ(json_value(r.out, "header"), "null");
}

// Each verdict of a BPS or UPS patch that the CRC-32s decide.
TEST(Romid, PatchVerdicts)
{
    const std::string dir = make_temp_dir();
    // Three images of equal size form a chain: one patch turns a into b, the next turns b into c.
    // That gives a source, a target and a patch that fits only after another.
    const std::string a = make_image({});
    ImageFacts bf;
    bf.fill = 0x11;
    const std::string b = make_image(bf);
    ImageFacts cf;
    cf.fill = 0x22;
    const std::string c = make_image(cf);
    write_file(dir + "a.sfc", a);
    write_file(dir + "b.sfc", b);
    write_file(dir + "h.smc", std::string(512, '\0') + a);
    write_file(dir + "ab.bps", make_bps(a, b));
    write_file(dir + "ab.ups", make_ups(a, b));
    write_file(dir + "bc.bps", make_bps(b, c));
    // Files in more are further patches on the same command line. The two cases of a.sfc with
    // bc.bps differ only there: with ab.bps present the verdict is "after", without it
    // "not_source".
    struct Case {
        std::string image, patch;
        std::vector<std::string> more;
        std::string verdict, message;
    } cases[] = {
        {"a.sfc", "ab.bps", {}, "source", "The patch's source: lay it."},
        {"h.smc", "ab.bps", {}, "source_behind_copier_header",
         "The patch's source behind a copier header: lay it (rompatch keeps the header)."},
        {"b.sfc", "ab.bps", {}, "target", "Already patched: the patch's target."},
        {"b.sfc", "ab.ups", {}, "target",
         "Already patched: the patch's target (its output: rompatch --undo turns it back)."},
        {"a.sfc", "bc.bps", {"ab.bps"}, "after", "The patch's source is what " + js(dir) + "ab.bps makes: lay that one first."},
        {"a.sfc", "bc.bps", {}, "not_source",
         "Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(b)) + ", the image's is " +
             make_hex32(make_crc32(a)) + "."},
    };
    for (const Case& t : cases) {
        std::vector<std::string> args = {"--json", dir + t.image, dir + t.patch};
        for (const std::string& m : t.more)
            args.push_back(dir + m);
        RunResult r = romid(args);
        EXPECT_EQ(r.status, 0);
        // Looks for the patch under test by name, since a case with more files has several patch
        // objects. Without the ASSERT, a missing object would only show as two "(missing)" values.
        const std::size_t patch = r.out.find("{\"file\": \"" + js(dir) + t.patch + "\"");
        ASSERT_NE(patch, std::string::npos) << r.out;
        EXPECT_EQ(json_value(r.out, "verdict", patch), "\"" + t.verdict + "\"") << t.image << " " << t.patch;
        EXPECT_EQ(json_value(r.out, "message", patch), "\"" + t.message + "\"") << t.image << " " << t.patch;
    }
    // The patch's sides.
    RunResult r = romid({"--json", dir + "ab.ups"});
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(make_crc32(a)));
    EXPECT_NE(r.out.find("\"format\": \"ups\", \"fault\": null, \"source\": {\"size\": 131072, \"crc32\": \"" + std::string(crc) +
                         "\", \"dat\": null}, \"target\": {\"size\": 131072"),
              std::string::npos)
        << r.out;
}

// An IPS patch without a readme: what the checksum pair it writes shows.
TEST(Romid, IpsPairVerdicts)
{
    const std::string dir = make_temp_dir();
    const std::string a = make_image({});
    // The change, and the pair the changed image's checksum gives.
    std::string b = a;
    // The byte was 0, the default fill, so the byte sum grows by 0x5A and the pair a carries no
    // longer fits.
    b[0x100] = 0x5A;
    {
        SnesHeader h;
        const SnesSource src{reinterpret_cast<const unsigned char*>(b.data()), nullptr,
                             static_cast<std::int64_t>(b.size())};
        // The 0 says that b has no copier header. The pair is worked out from the changed image
        // and must be, because the tests depend on it fitting b and nothing else.
        ASSERT_TRUE(snes_find_header(&src, 0, -1, &h));
        unsigned char pair[4];
        snes_put_pair(pair, snes_checksum(reinterpret_cast<const unsigned char*>(b.data()),
                                          static_cast<std::int64_t>(b.size()), &h));
        b.replace(0x7FDC, 4, reinterpret_cast<char*>(pair), 4);
    }
    // Taken as four bytes by position, zeros included, to go into the patches unchanged.
    const std::string pair = b.substr(0x7FDC, 4);
    write_file(dir + "a.sfc", a);
    write_file(dir + "h.smc", std::string(512, '\0') + a);
    write_file(dir + "b.sfc", b);
    write_file(dir + "p.ips", make_ips({{0x100, "\x5A"}, {0x7FDC, pair}}));
    // The same two writes for a file with a copier header, each offset 0x200 higher: 0x100 becomes
    // 0x300 and 0x7FDC becomes 0x81DC.
    write_file(dir + "hp.ips", make_ips({{0x300, "\x5A"}, {0x81DC, pair}}));
    write_file(dir + "nopair.ips", make_ips({{0x100, "\x5A"}}));
    // The pair of another change: the sum differs.
    write_file(dir + "other.ips", make_ips({{0x100, "\x5B"}, {0x7FDC, pair}}));
    // The line is what follows "IPS carries no hash: " in the message. The verdict is "any"
    // throughout, because a fitting pair is a hint and not a proof; only the message changes with
    // the image and the patch's offsets.
    struct Case {
        const char* image;
        const char* patch;
        const char* line;
    } cases[] = {
        {"a.sfc", "p.ips", "the checksum pair it writes fits this image."},
        {"h.smc", "p.ips", "the checksum pair it writes fits this image without its copier header: lay it with --shift 0x200."},
        {"a.sfc", "hp.ips", "the checksum pair it writes fits this image with a copier header: lay it with --shift -0x200."},
        {"h.smc", "hp.ips", "the checksum pair it writes fits this image."},
        {"a.sfc", "other.ips", "the checksum pair it writes does not fit this image: a patch for another image?"},
        {"a.sfc", "nopair.ips", "it writes no checksum pair at the header, so nothing shows which image it is for."},
        {"b.sfc", "p.ips", "it changes nothing on this image: already applied?"},
    };
    for (const Case& c : cases) {
        RunResult r = romid({"--json", dir + c.image, dir + c.patch});
        EXPECT_EQ(r.status, 0);
        const std::size_t patch = r.out.find("\"kind\": \"patch\"");
        EXPECT_EQ(json_value(r.out, "verdict", patch), "\"any\"") << c.image << " " << c.patch;
        EXPECT_EQ(json_value(r.out, "message", patch), std::string("\"IPS carries no hash: ") + c.line + "\"")
            << c.image << " " << c.patch;
    }
    // Alone, where it writes a pair.
    RunResult r = romid({dir + "hp.ips"});
    // With no image to try it on, the offset alone has to tell: 0x81DC is 0x200 past the pair's
    // place in a LoROM image.
    EXPECT_NE(r.out.find("\nChecksum pair: it writes one where a LoROM header lies behind a copier header\n"),
              std::string::npos)
        << r.out;
}

// Every file read is reported; one that cannot be is one line, status 1.
TEST(Romid, UnreadableFileAndUsage)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "a.sfc", make_image({}));
    RunResult r = romid({"--json", dir + "missing.sfc", dir + "a.sfc"});
    // A file that can't be read gives status 1 and the others are still reported; a faulty command
    // line, below, gives status 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "missing.sfc: File not found\n");
    // The first object is a.sfc's, so the missing file left none behind.
    EXPECT_EQ(json_value(r.out, "file"), "\"" + js(dir) + "a.sfc\"");
    r = romid({dir + "a.sfc", "--dat"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "romid: --dat: Needs a value.\n"
                     "Usage: romid [--dat FILE]... [--no-dat] [--readme FILE]... [--json] FILE...\n");
    r = romid({"--json"});
    EXPECT_EQ(r.status, 2);
    // --dat names the DATs of the run, --no-dat reads none: not both; --dat
    // itself may be given again.
    write_file(dir + "a.dat", "clrmamepro ( name \"A\" )\n");
    // A readable DAT, so the refusal can only come from the two options together.
    r = romid({"--dat", dir + "a.dat", "--no-dat", dir + "a.sfc"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "romid: --no-dat: Not with --dat.\n"
                     "Usage: romid [--dat FILE]... [--no-dat] [--readme FILE]... [--json] FILE...\n");
    // A DAT with a heading and no games is accepted, and naming the same one twice is no error.
    EXPECT_EQ(romid({"--dat", dir + "a.dat", "--dat", dir + "a.dat", dir + "a.sfc"}).status, 0);
}

#ifdef CARTKIT_HAVE_ZLIB
// A zip archive gives an object for each entry, named inside the archive,
// and a text file beside a patch is its readme.
TEST(Romid, ZipOfImagePatchAndReadme)
{
    const std::string dir = make_temp_dir();
    const std::string a = make_image({});
    ImageFacts bf;
    bf.fill = 0x11;
    const std::string b = make_image(bf);
    // States the CRC-32 of a, which gives the IPS patch beside it the hash it can't carry itself.
    const std::string readme = "Apply to the original.\nCRC32: " + make_hex32(make_crc32(a)) + "\n";
    write_file(dir + "hack.zip", make_zip({{"roms/", "", false},
                                           {"roms/a.sfc", a},
                                           {"hack/hack.bps", make_bps(a, b)},
                                           {"hack/hack.ips", make_ips({{0x100, "\x5A"}})},
                                           {"hack/README", readme}}));
    // A readme outside the archive does not speak for the patch in it.
    write_file(dir + "other.txt", "CRC32: 12345678\n");
    // If other.txt were applied to the IPS patch, its made-up CRC-32 would speak against a.sfc;
    // the verdict below shows that only the README in the patch's own folder counts.
    RunResult r = romid({"--json", dir + "hack.zip", dir + "other.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string zip = js(dir) + "hack.zip/";
    // The report must open with roms/a.sfc, although "roms/" comes first in the archive: a folder
    // entry gets no object.
    EXPECT_NE(r.out.find("[\n{\"file\": \"" + zip + "roms/a.sfc\", \"kind\": \"image\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n{\"file\": \"" + zip + "hack/hack.bps\", \"kind\": \"patch\""), std::string::npos);
    // The BPS patch is judged by its own CRC-32s and gets "source", while the IPS patch next to it
    // depends on the readme and gets "readme_source".
    EXPECT_NE(r.out.find("\"verdicts\": [{\"image\": \"" + zip + "roms/a.sfc\", \"verdict\": \"source\""),
              std::string::npos);
    EXPECT_EQ(verdict_of(r.out, dir + "hack.zip/hack/hack.ips").first, "\"readme_source\"");
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(make_crc32(a)));
    EXPECT_NE(r.out.find("\n{\"file\": \"" + zip + "hack/README\", \"kind\": \"readme\", \"size\": " +
                         std::to_string(readme.size()) + ", \"hashes\": [{\"kind\": \"crc32\", \"value\": \"" + crc +
                         "\", \"form\": \"unknown\", \"of\": \"source\"}], \"matches\": [{\"image\": \"" + zip +
                         "roms/a.sfc\", \"hash\": 0, \"matched\": true}]}"),
              std::string::npos)
        << r.out;
    // One entry named alone; a damaged archive is one line.
    const std::string entry = dir + "hack.zip/roms/a.sfc";
    r = romid({entry});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "File: " + entry);
    // Starts with the signature of a zip's end record, so it is taken for an archive, and then
    // holds nothing an archive could be read from.
    write_file(dir + "bad.zip", "PK\x05\x06 not a zip");
    // The damaged archive comes first, so this also shows that the files after it are still read.
    r = romid({dir + "bad.zip", entry});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "bad.zip: Damaged zip archive.\n");
    EXPECT_NE(r.out.find("File: " + entry), std::string::npos);
}
#endif

namespace {

// A DAT entry in clrmamepro text for data, with its CRC-32 and SHA-1 (and
// the flags given).
std::string dat_game(const std::string& game, const std::string& data, const std::string& more = "",
                     const std::string& flags = "")
{
    // The data is hashed exactly as given. Passing a file with its copier header makes an entry
    // that only the whole file matches, as the DAT test does for its bad dump.
    RomHashes h;
    romhash_all(reinterpret_cast<const unsigned char*>(data.data()), data.size(), &h);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(h.crc32));
    return "game (\n\tname \"" + game + "\"" + more + "\n\trom ( name \"" + game + ".sfc\" size " +
           std::to_string(data.size()) + " crc " + crc + " sha1 " + hex_of(h.sha1, 20) + flags + " )\n)\n";
}

// Puts a heading before the entries. The name and version given here are the ones the tests expect
// back in the report.
std::string dat_of(const std::string& games)
{
    return "clrmamepro (\n\tname \"Test - SNES\"\n\tversion \"20270102\"\n)\n\n" + games;
}

}  // namespace

// With DATs: an image named without its copier header or with it, a bad
// dump, a patch's sides named, and the verdicts the names decide.
TEST(Romid, DatNamesAndVerdicts)
{
    const std::string dir = make_temp_dir();
    const std::string usa = make_image({});
    ImageFacts ef;
    ef.fill = 0x11;
    const std::string europe = make_image(ef);
    ImageFacts of;
    of.fill = 0x22;
    const std::string other = make_image(of);
    ImageFacts hf;
    hf.fill = 0x33;
    const std::string hacked = make_image(hf);
    // Used both as the file and as the DAT entry's data, so other.smc matches with its copier
    // header. eur.smc is the opposite: its entry is made without the header, so romid has to leave
    // it out to find the name.
    const std::string headered = std::string(512, '\0') + other;
    write_file(dir + "usa.sfc", usa);
    write_file(dir + "eur.smc", std::string(512, '\0') + europe);
    write_file(dir + "other.smc", headered);
    write_file(dir + "hack.bps", make_bps(usa, hacked));
    write_file(dir + "games.dat",
               dat_of(dat_game("Super Game (USA)", usa) + dat_game("Super Game (Europe) (Rev 1)", europe) +
                      dat_game("Other Game (Japan) [b]", headered, "", " flags baddump")));
    RunResult r = romid({"--json", "--dat", dir + "games.dat", dir + "usa.sfc", dir + "eur.smc", dir + "other.smc",
                         dir + "hack.bps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Holds r by reference, so it searches whatever report r holds at the time of the call; the
    // positions it returns are good only until r is assigned again.
    const auto object = [&](const std::string& name) { return r.out.find("{\"file\": \"" + js(dir + name) + "\""); };
    const std::string named = "\"dat\": {\"name\": \"Super Game (USA)\", \"dat\": \"Test - SNES\", \"version\": "
                              "\"20270102\", \"status\": null, \"match\": \"sha1\"";
    // Only the beginning of the "dat" object is compared, cut to the expected length; the key
    // after it is checked on its own.
    EXPECT_EQ(r.out.substr(r.out.find("\"dat\": ", object("usa.sfc")), named.size()), named);
    EXPECT_EQ(json_value(r.out, "headered", object("usa.sfc")), "false");
    EXPECT_EQ(json_value(r.out, "name", object("eur.smc")), "\"Super Game (Europe) (Rev 1)\"");
    // False although the file has a copier header: "headered" says whether the DAT's entry
    // includes one, not whether the file does.
    EXPECT_EQ(json_value(r.out, "headered", object("eur.smc")), "false");
    EXPECT_EQ(json_value(r.out, "status", object("other.smc")), "\"baddump\"");
    EXPECT_EQ(json_value(r.out, "headered", object("other.smc")), "true");
    // The patch's source is named; its target is in no DAT.
    const std::size_t patch = object("hack.bps");
    // Each search starts at the side's own key, because "name" and "dat" occur many times in the
    // report.
    EXPECT_EQ(json_value(r.out, "name", r.out.find("\"source\": ", patch)), "\"Super Game (USA)\"");
    EXPECT_EQ(json_value(r.out, "dat", r.out.find("\"target\": ", patch)), "null");
    EXPECT_EQ(verdict_of(r.out, dir + "hack.bps"),
              std::make_pair(std::string("\"source\""), std::string("\"The patch's source: lay it.\"")));
    // The patch and the DAT stay the same and only the image changes. The two names share "Super
    // Game" before the brackets, hence "other_release"; Other Game below gives "other_game".
    r = romid({"--json", "--dat", dir + "games.dat", dir + "eur.smc", dir + "hack.bps"});
    EXPECT_EQ(verdict_of(r.out, dir + "hack.bps"),
              std::make_pair(std::string("\"other_release\""),
                             std::string("\"Not made for this image: the patch wants Super Game (USA), the image is "
                                         "Super Game (Europe) (Rev 1) (behind its copier header): another release of "
                                         "the same game.\"")));
    r = romid({"--json", "--dat", dir + "games.dat", dir + "other.smc", dir + "hack.bps"});
    EXPECT_EQ(verdict_of(r.out, dir + "hack.bps").first, "\"other_game\"");
    // Not named: the sizes and CRC-32s, and in text what the checksum shows.
    ImageFacts wf;
    wf.fill = 0x44;
    // A wrong pair on an image no DAT knows makes the text report add what the checksum suggests.
    wf.pair = WRONG;
    write_file(dir + "mod.sfc", make_image(wf));
    r = romid({"--dat", dir + "games.dat", dir + "mod.sfc", dir + "hack.bps"});
    EXPECT_NE(r.out.find("\nDAT: in none of the DATs read; its checksum is wrong: modified, or a bad dump\n"),
              std::string::npos)
        << r.out;
    // The search stops before the image's own CRC-32, so only the patch's side of the message is
    // pinned down here.
    EXPECT_NE(r.out.find("On " + dir + "mod.sfc: not_source: Not made for this image: the patch wants CRC-32 " +
                         make_hex32(make_crc32(usa)) + ", the image's is "),
              std::string::npos);
    EXPECT_NE(r.out.find(". The patch wants Super Game (USA).\n"), std::string::npos) << r.out;
    // The patch carries nothing but a CRC-32 for its source, so the report says the name was found
    // by that, where an image is matched by its SHA-1.
    EXPECT_NE(r.out.find("\nSource: 131072 bytes, CRC-32 " + make_hex32(make_crc32(usa)) +
                         ", Super Game (USA) (Test - SNES 20270102); by its CRC-32\n"),
              std::string::npos)
        << r.out;
}

// The DAT folder is read unless DATs are named or --no-dat is given; a DAT
// named that cannot be read makes the status 1, the report standing.
TEST(Romid, DatFolderAndFailures)
{
    const std::string dir = make_temp_dir(), home = make_temp_dir();
    const std::string image = make_image({});
    write_file(dir + "a.sfc", image);
    // The bracket is never closed, which makes the DAT unreadable.
    write_file(dir + "bad.dat", "clrmamepro (\n\tname \"Broken\"\n");
#ifdef _WIN32
    const std::string folder = home + "cartkit\\dat\\";
    run_program("cmd", {"/c", "mkdir", folder});
#else
    const std::string folder = home + "cartkit/dat/";
    // With -p both levels, cartkit and dat, are made in one call.
    run_program("/bin/mkdir", {"-p", folder});
#endif
    write_file(folder + "mine.dat", dat_of(dat_game("Super Game (USA)", image)));
    // Set directly, and the runs below use run_program: romid() would point the variables back at
    // the empty folder and mine.dat would not be read.
    set_variable("XDG_DATA_HOME", home);
    set_variable("APPDATA", home);
    RunResult r = run_program(ROMID_PATH, {"--json", dir + "a.sfc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json_value(r.out, "name"), "\"Super Game (USA)\"") << r.out;
    r = run_program(ROMID_PATH, {"--json", "--no-dat", dir + "a.sfc"});
    EXPECT_EQ(json_value(r.out, "dat"), "null");
    // The image is in mine.dat, so the null "dat" below also shows that the folder is not read
    // once a DAT is named, even when that one fails.
    r = run_program(ROMID_PATH, {"--json", "--dat", dir + "bad.dat", dir + "a.sfc"});
    EXPECT_EQ(r.status, 1);
    // Compares only the start of the message: the folder and the 12 characters of "bad.dat: lin".
    // The line number and the wording after it are left open.
    EXPECT_EQ(r.err.compare(0, dir.size() + 12, dir + "bad.dat: lin"), 0) << r.err;
    EXPECT_EQ(json_value(r.out, "dat"), "null");
    EXPECT_EQ(json_value(r.out, "file"), "\"" + js(dir) + "a.sfc\"");
    // A broken DAT in the folder only warns.
    write_file(folder + "zz.dat", "clrmamepro (\n");
    // The same kind of fault as in bad.dat, but in a file the user didn't name: the status stays
    // 0, something is written to the error output, and mine.dat still gives the name.
    r = run_program(ROMID_PATH, {"--json", dir + "a.sfc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(json_value(r.out, "name"), "\"Super Game (USA)\"");
    romid({});   // the empty folder again, for the tests after
}

// An IPS patch with a readme: the readme's hashes decide, in both forms.
TEST(Romid, ReadmeVerdicts)
{
    const std::string dir = make_temp_dir();
    const std::string rom = make_image({});
    const std::string copier = std::string(512, '\0') + rom;
    // The two forms a readme may mean: plain is the ROM alone, whole is the file with its copier
    // header.
    RomHashes plain, whole;
    romhash_all(reinterpret_cast<const unsigned char*>(rom.data()), rom.size(), &plain);
    romhash_all(reinterpret_cast<const unsigned char*>(copier.data()), copier.size(), &whole);
    const std::string rom_sha1 = hex_of(plain.sha1, 20), file_sha1 = hex_of(whole.sha1, 20);
    write_file(dir + "game.sfc", rom);
    write_file(dir + "game.smc", copier);
    // Writes no checksum pair, so nothing but the readme can decide; the case without a hash falls
    // back to "any".
    write_file(dir + "hack.ips", make_ips({{0x100, "\x5A"}}));
    // The labels decide which form a hash stands for. With both hashes stated, game.smc fits as it
    // is while game.sfc needs a header added; with only the ROM's hash and "Headerless", game.smc
    // has to lose its header.
    struct Case {
        const char* image;
        std::string readme;
        const char* verdict;
    } cases[] = {
        {"game.sfc", "Apply to the original.\nSHA-1: " + rom_sha1 + "\n", "readme_source"},
        {"game.smc", "File SHA-1: " + file_sha1 + "\nROM SHA-1: " + rom_sha1 + "\n", "readme_source"},
        {"game.sfc", "File SHA-1: " + file_sha1 + "\nROM SHA-1: " + rom_sha1 + "\n", "readme_add_header"},
        {"game.smc", "Headerless ROM.\nSHA-1: " + rom_sha1 + "\n", "readme_strip_header"},
        {"game.sfc", "SHA-1: " + file_sha1 + "\n", "readme_other"},
        {"game.sfc", "No hash here.\n", "any"},
        // The image is what the readme says the patch makes: already patched.
        {"game.sfc", "Original SHA-1: " + file_sha1 + "\nAfter patching, SHA-1: " + rom_sha1 + "\n", "target"},
    };
    for (const Case& c : cases) {
        // Rewritten for each case under the same name, so each run sees just one readme beside the
        // patch.
        write_file(dir + "readme.txt", c.readme);
        RunResult r = romid({"--json", dir + c.image, dir + "hack.ips", dir + "readme.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(verdict_of(r.out, dir + "hack.ips").first, std::string("\"") + c.verdict + "\"")
            << c.image << "\n" << c.readme << r.out;
    }
    // The readme's hashes against each image, in which form.
    write_file(dir + "readme.txt", "File SHA-1: " + file_sha1 + "\nROM SHA-1: " + rom_sha1 + "\n");
    // No patch this time: the readme's hashes are matched against both images on their own.
    RunResult r = romid({"--json", dir + "game.sfc", dir + "game.smc", "--readme", dir + "readme.txt"});
    const std::size_t at = r.out.find("\"kind\": \"readme\"");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Compared up to the end of the output. The matches go hash by hash, and by image within each:
    // the file hash fits only game.smc, the ROM hash fits both, game.smc without its copier
    // header.
    EXPECT_EQ(r.out.substr(r.out.find("\"hashes\": ", at)),
              "\"hashes\": [{\"kind\": \"sha1\", \"value\": \"" + file_sha1 +
                  "\", \"form\": \"file\", \"of\": \"source\"}, {\"kind\": \"sha1\", \"value\": \"" + rom_sha1 +
                  "\", \"form\": \"rom\", \"of\": \"source\"}], \"matches\": [{\"image\": \"" + js(dir) +
                  "game.sfc\", \"hash\": 0, \"matched\": false}, {\"image\": \"" + js(dir) +
                  "game.smc\", \"hash\": 0, \"matched\": true}, {\"image\": \"" + js(dir) +
                  "game.sfc\", \"hash\": 1, \"matched\": true}, {\"image\": \"" + js(dir) +
                  "game.smc\", \"hash\": 1, \"matched\": true}]}\n]\n");
    // The text report counts hashes from 1, so "Hash 2" is the one the JSON numbers 1.
    r = romid({dir + "game.smc", "--readme", dir + "readme.txt"});
    EXPECT_NE(r.out.find("Hash 2 on " + dir + "game.smc: matches it without its copier header\n"), std::string::npos)
        << r.out;
}
