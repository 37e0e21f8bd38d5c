// SPDX-License-Identifier: Zlib
// datfile_test.cpp -- DAT files (common/datfile.h): both forms read to the
// same entries, the lines a DAT that cannot be read gives, the lookup by the
// strongest hash both sides have, releases of one game, and the DATs of a
// run (named, zipped, the folder).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "datfile.h"
#include "run.h"
#include "zip_make.h"

namespace {

// One small DAT in both forms: a verified entry, a clone of it, a bad dump
// with its hex in upper case, a headered entry with a CRC-32 alone, and a
// nodump; names with entities, a comment, attributes in another order.
const char XML_DAT[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
    "<datafile>\n"
    "\t<header>\n"
    "\t\t<name>Nintendo - Super Nintendo Entertainment System</name>\n"
    "\t\t<description>Test &amp; more</description>\n"
    "\t\t<version>20240101-000000</version>\n"
    "\t\t<clrmamepro forcenodump=\"required\"/>\n"
    "\t</header>\n"
    "\t<!-- a comment <game name=\"not this\"> -->\n"
    "\t<game name=\"Super Game (USA)\">\n"
    "\t\t<description>Super Game (USA)</description>\n"
    "\t\t<rom name=\"Super Game (USA).sfc\" size=\"1024\" crc=\"0a1b2c3d\" "
    "md5=\"00112233445566778899aabbccddeeff\" sha1=\"00112233445566778899aabbccddeeff00112233\" "
    "sha256=\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\" status=\"verified\"/>\n"
    "\t</game>\n"
    "\t<game cloneof=\"Super Game (USA)\" name=\"Super Game (Europe) (En,Fr,De)\">\n"
    "\t\t<rom sha1=\"1111111111111111111111111111111111111111\" crc=\"11111111\" size=\"1024\" "
    "name=\"Super Game (Europe) (En,Fr,De).sfc\"/>\n"
    "\t</game>\n"
    "\t<game name=\"Tom &amp; Jerry&#39;s &#x41;dventure (Japan) [b]\">\n"
    "\t\t<rom name=\"Tom &amp; Jerry.sfc\" size=\"2048\" crc=\"ABCDEF01\" "
    "md5=\"FFEEDDCCBBAA99887766554433221100\" status=\"baddump\"/>\n"
    "\t</game>\n"
    "\t<game name=\"Hack (Headered)\">\n"
    "\t\t<rom name=\"Hack.smc\" size=\"1536\" crc=\"12345678\"/>\n"
    "\t\t<rom name=\"Missing.smc\" size=\"0\" status=\"nodump\"/>\n"
    "\t</game>\n"
    "</datafile>\n";

const char CMP_DAT[] =
    "clrmamepro (\n"
    "\tname \"Nintendo - Super Nintendo Entertainment System\"\n"
    "\tdescription \"Test (with parentheses)\"\n"
    "\tversion 20240101-000000\n"
    ")\n"
    "\n"
    "emulator (\n\tname \"passed over\"\n)\n"
    "game (\n"
    "\tname \"Super Game (USA)\"\n"
    "\tregion \"USA\"\n"
    "\trom ( name \"Super Game (USA).sfc\" size 1024 crc 0A1B2C3D md5 00112233445566778899aabbccddeeff "
    "sha1 00112233445566778899AABBCCDDEEFF00112233 "
    "sha256 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff flags verified )\n"
    ")\n"
    "game (\n"
    "\tcloneof \"Super Game (USA)\"\n"
    "\trom ( name \"Super Game (Europe) (En,Fr,De).sfc\" size 1024 crc 11111111 "
    "sha1 1111111111111111111111111111111111111111 )\n"
    "\tname \"Super Game (Europe) (En,Fr,De)\"\n"
    ")\n"
    "game ( name \"Tom & Jerry's Adventure (Japan) [b]\" rom ( name \"Tom & Jerry.sfc\" size 2048 crc abcdef01 "
    "md5 ffeeddccbbaa99887766554433221100 flags baddump ) )\n"
    "game (\n"
    "\tname \"Hack (Headered)\"\n"
    "\trom ( name Hack.smc size 1536 crc 12345678 )\n"
    "\trom ( name Missing.smc size 0 flags nodump )\n"
    "\tdisk ( name \"passed over\" sha1 x )\n"
    ")\n";

std::string hex(const unsigned char* p, std::size_t n)
{
    std::string s;
    char two[3];
    for (std::size_t k = 0; k < n; ++k) {
        std::snprintf(two, sizeof two, "%02x", p[k]);
        s += two;
    }
    return s;
}

// What a set holds, as one line an entry, so both forms compare whole.
std::string describe(const DatSet& set)
{
    std::string s;
    for (std::size_t k = 0; k < set.count; ++k) {
        const DatEntry& e = set.entries[k];
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", e.crc32);
        s += std::string(e.game) + " | " + e.rom + " | " + (e.cloneof ? e.cloneof : "-") + " | " +
             std::to_string(e.size) + " | " + std::to_string(e.has) + " | " + crc + " " + hex(e.md5, 16) + " " +
             hex(e.sha1, 20) + " " + hex(e.sha256, 32) + " | " + std::to_string(e.status) + " | " + e.dat->name +
             " " + e.dat->version + "\n";
    }
    return s;
}

std::vector<unsigned char> bytes_of(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// A build without expat refuses the XML form in one line (checked here);
// the tests of what XML gives are then skipped.
bool without_expat()
{
    if (datfile_reads_xml())
        return false;
    DatSet none;
    datfile_init(&none);
    char said[256];
    const unsigned char xml[] = "<datafile/>";
    EXPECT_FALSE(datfile_read(&none, "x.dat", xml, sizeof xml - 1, said, sizeof said));
    EXPECT_STREQ(said, "x.dat: line 1: XML DATs are not supported in this build (give it in clrmamepro form).");
    datfile_free(&none);
    return true;
}

TEST(Datfile, BothFormsGiveTheSameEntries)
{
    if (without_expat())
        GTEST_SKIP() << "no expat in this build";
    DatSet xml, cmp;
    datfile_init(&xml);
    datfile_init(&cmp);
    char error[256] = "";
    const std::string x = XML_DAT, c = CMP_DAT;
    ASSERT_TRUE(datfile_read(&xml, "x.dat", bytes_of(x).data(), x.size(), error, sizeof error)) << error;
    ASSERT_TRUE(datfile_read(&cmp, "c.dat", bytes_of(c).data(), c.size(), error, sizeof error)) << error;
    ASSERT_EQ(xml.count, 5u);
    EXPECT_EQ(describe(xml), describe(cmp));
    const DatEntry& usa = xml.entries[0];
    EXPECT_STREQ(usa.game, "Super Game (USA)");
    EXPECT_EQ(usa.has, unsigned(DATFILE_HAS_CRC32 | DATFILE_HAS_MD5 | DATFILE_HAS_SHA1 | DATFILE_HAS_SHA256));
    EXPECT_EQ(usa.crc32, 0x0A1B2C3Du);
    EXPECT_EQ(usa.status, DATFILE_STATUS_VERIFIED);
    EXPECT_STREQ(xml.entries[1].cloneof, "Super Game (USA)");
    EXPECT_STREQ(xml.entries[2].game, "Tom & Jerry's Adventure (Japan) [b]");
    EXPECT_EQ(xml.entries[2].status, DATFILE_STATUS_BADDUMP);
    EXPECT_EQ(xml.entries[3].has, unsigned(DATFILE_HAS_CRC32));
    EXPECT_EQ(xml.entries[4].status, DATFILE_STATUS_NODUMP);
    EXPECT_EQ(xml.entries[4].has, 0u);
    ASSERT_EQ(xml.dat_count, 1u);
    EXPECT_STREQ(xml.dats[0]->name, "Nintendo - Super Nintendo Entertainment System");
    EXPECT_STREQ(xml.dats[0]->version, "20240101-000000");
    EXPECT_STREQ(xml.dats[0]->path, "x.dat");
    datfile_free(&xml);
    datfile_free(&cmp);
    // MAME's words: <mame> and <machine>, machine ( ... ).
    const std::string mame = "<mame build=\"1\">\n<machine name=\"b\" cloneof=\"a\">\n"
                             "<rom name=\"r\" size=\"2\" crc=\"1\" status=\"good\"/>\n</machine>\n</mame>\n",
                      machine = "machine ( name b cloneof a rom ( name r size 2 crc 1 ) )\n";
    ASSERT_TRUE(datfile_read(&xml, "m.xml", bytes_of(mame).data(), mame.size(), error, sizeof error)) << error;
    ASSERT_TRUE(datfile_read(&cmp, "m.dat", bytes_of(machine).data(), machine.size(), error, sizeof error)) << error;
    ASSERT_EQ(xml.count, 1u);
    EXPECT_EQ(describe(xml), describe(cmp));
    EXPECT_STREQ(xml.entries[0].cloneof, "a");
    datfile_free(&xml);
    datfile_free(&cmp);
}

// Each DAT that cannot be read: the one line, at the line reading stopped,
// and nothing of it kept.
TEST(Datfile, ADatThatCannotBeReadIsOneLine)
{
    if (without_expat())
        GTEST_SKIP() << "no expat in this build";
    const struct {
        const char* dat;
        const char* line;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"a\">\n<rom name=\"a\" size=\"1\"/>\n</datafile>\n",
         "bad.dat: line 5: Mismatched tag."},
        {"<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"a &nbsp;\"/>\n</datafile>\n",
         "bad.dat: line 3: Undefined entity."},
        {"<?xml version=\"1.0\"?>\n<html>\n</html>\n", "bad.dat: line 2: Not a DAT: its root element is not <datafile>."},
        {"<datafile>\n<game name=\"a\">\n<rom name=\"a\" size=\"1\" crc=\"xyz\"/>\n</game>\n</datafile>\n",
         "bad.dat: line 3: The rom's crc is not a hash."},
        {"<datafile>\n<game name=\"a\">\n\n<rom name=\"a\" sha1=\"00\"/>\n</game>\n</datafile>\n",
         "bad.dat: line 4: A rom without a size."},
        {"<datafile>\n<game>\n<rom name=\"a\" size=\"1\"/>\n</game>\n</datafile>\n", "bad.dat: line 2: A game without a name."},
        {"<datafile>\n<game name=\"a\">\n<rom name=\"a\" size=\"-1\"/>\n</game>\n</datafile>\n",
         "bad.dat: line 3: The rom's size is not a number."},
        {"game (\n\tname \"a\"\n\trom ( name a size 1 md5 0011 )\n)\n", "bad.dat: line 3: The rom's md5 is not a hash."},
        {"game (\n\tname \"a\n)\n", "bad.dat: line 2: A string that does not end on its line."},
        {"game (\n\tname \"a\"\n\trom ( name a size 1\n", "bad.dat: line 4: The DAT ends inside a block."},
        {"game (\n\trom ( size 1 )\n)\n", "bad.dat: line 2: A rom without a name."},
        {"game (\n\tname\n)\n", "bad.dat: line 3: No value for the key name."},
        {"Just some text\n", "bad.dat: line 1: Not a DAT: \"(\" was expected after a block's name."},
        {"\n\n\"quoted\" (\n", "bad.dat: line 3: Not a DAT: a block's name was expected."},
        {"", "bad.dat: line 1: Empty: no DAT in it."},
        {" \r\n\n", "bad.dat: line 1: Empty: no DAT in it."},
    };
    for (const auto& c : cases) {
        DatSet set;
        datfile_init(&set);
        char error[256] = "";
        const std::string good = CMP_DAT, bad = c.dat;
        ASSERT_TRUE(datfile_read(&set, "good.dat", bytes_of(good).data(), good.size(), error, sizeof error));
        EXPECT_FALSE(datfile_read(&set, "bad.dat", bytes_of(bad).data(), bad.size(), error, sizeof error)) << c.dat;
        EXPECT_STREQ(error, c.line) << c.dat;
        EXPECT_EQ(set.count, 5u) << c.dat;
        EXPECT_EQ(set.dat_count, 1u) << c.dat;
        datfile_free(&set);
    }
}

// A DAT of n games, game k of size k + 1 and CRC-32 k, in either form; with
// hide, the games from n / 3 to 2n / 3 are inside a comment (XML) or a
// block that is passed over (clrmamepro).
std::string large_dat(bool xml, int n, bool hide)
{
    std::string s = xml ? "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [<!ENTITY co \"Company\">]>\n<datafile>\n"
                          "\t<header>\n\t\t<name>Large</name>\n\t</header>\n"
                        : "clrmamepro (\n\tname \"Large\"\n)\n";
    for (int k = 0; k < n; ++k) {
        if (hide && k == n / 3)
            s += xml ? "<!--\n" : "passed (\n";
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", k);
        const std::string name = "Game " + std::to_string(k) + (xml ? " &co; (USA)" : " Company (USA)");
        s += xml ? "\t<game name=\"" + name + "\">\n\t\t<description>" + name + "</description>\n\t\t<rom name=\"g.sfc\" size=\"" +
                       std::to_string(k + 1) + "\" crc=\"" + crc + "\" sha1=\"" + std::string(40, 'a') + "\"/>\n\t</game>\n"
                 : "game (\n\tname \"" + name + "\"\n\tdescription \"" + name + "\"\n\trom ( name g.sfc size " +
                       std::to_string(k + 1) + " crc " + crc + " sha1 " + std::string(40, 'a') + " )\n)\n";
        if (hide && k == 2 * n / 3)
            s += xml ? "-->\n" : ")\n";
    }
    return s + (xml ? "</datafile>\n" : "");
}

// A DAT large enough to be read in pieces gives what it gives read whole:
// every game once, in order; games a comment spanning pieces hides stay
// hidden; an error in a late piece is said at its line.
TEST(Datfile, ALargeDatReadsAsAWhole)
{
    if (without_expat())
        GTEST_SKIP() << "no expat in this build";
    const int n = 8000;
    for (const bool xml : {true, false}) {
        for (const bool hide : {false, true}) {
            const std::string dat = large_dat(xml, n, hide);
            ASSERT_GT(dat.size(), 1u << 20);
            DatSet set;
            datfile_init(&set);
            char error[256] = "";
            ASSERT_TRUE(datfile_read(&set, "large.dat", bytes_of(dat).data(), dat.size(), error, sizeof error)) << error;
            std::vector<int> want;
            for (int k = 0; k < n; ++k)
                if (!hide || k < n / 3 || k > 2 * n / 3)
                    want.push_back(k);
            ASSERT_EQ(set.count, want.size()) << xml << hide;
            for (std::size_t j = 0; j < set.count; ++j) {
                const DatEntry& e = set.entries[j];
                ASSERT_EQ(std::string(e.game), "Game " + std::to_string(want[j]) + " Company (USA)");
                ASSERT_EQ(e.crc32, static_cast<std::uint32_t>(want[j]));
                ASSERT_EQ(e.size, static_cast<std::uint64_t>(want[j] + 1));
                ASSERT_EQ(e.dat, set.dats[0]);
            }
            EXPECT_STREQ(set.dats[0]->name, "Large");
            datfile_free(&set);
        }
        // A rom without a size near the end.
        std::string bad = large_dat(xml, n, false);
        const std::size_t at = bad.rfind(xml ? "size=\"" : "size ");
        bad.replace(at, 4, "seiz");
        const unsigned line = static_cast<unsigned>(std::count(bad.begin(), bad.begin() + static_cast<long>(at), '\n')) + 1;
        DatSet set;
        datfile_init(&set);
        char error[256] = "";
        EXPECT_FALSE(datfile_read(&set, "large.dat", bytes_of(bad).data(), bad.size(), error, sizeof error));
        EXPECT_EQ(std::string(error), "large.dat: line " + std::to_string(xml ? line : line) + ": A rom without a size.");
        EXPECT_EQ(set.count, 0u);
        datfile_free(&set);
    }
}

TEST(Datfile, FindsByTheStrongestHashBothHave)
{
    if (without_expat())
        GTEST_SKIP() << "no expat in this build";
    DatSet set;
    datfile_init(&set);
    char error[256];
    const std::string x = XML_DAT;
    ASSERT_TRUE(datfile_read(&set, "x.dat", bytes_of(x).data(), x.size(), error, sizeof error)) << error;
    const DatEntry& usa = set.entries[0];
    unsigned char md5[16], sha1[20], sha256[32];
    std::memcpy(md5, usa.md5, 16);
    std::memcpy(sha1, usa.sha1, 20);
    std::memcpy(sha256, usa.sha256, 32);
    const unsigned all = DATFILE_HAS_CRC32 | DATFILE_HAS_MD5 | DATFILE_HAS_SHA1 | DATFILE_HAS_SHA256;
    int match = -1;
    EXPECT_EQ(datfile_find(&set, 1024, all, 0x0A1B2C3D, md5, sha1, sha256, &match), &usa);
    EXPECT_EQ(match, DATFILE_MATCH_SHA256);
    // The CRC-32 and size alone, as a BPS patch knows its source.
    EXPECT_EQ(datfile_find(&set, 1024, DATFILE_HAS_CRC32, 0x0A1B2C3D, nullptr, nullptr, nullptr, &match), &usa);
    EXPECT_EQ(match, DATFILE_MATCH_CRC32);
    // Another size is another image.
    EXPECT_EQ(datfile_find(&set, 1025, DATFILE_HAS_CRC32, 0x0A1B2C3D, nullptr, nullptr, nullptr, &match), nullptr);
    EXPECT_EQ(match, DATFILE_MATCH_NONE);
    // The strongest decides: a SHA-256 that differs is no match, whatever
    // the weaker hashes say.
    sha256[31] ^= 1;
    EXPECT_EQ(datfile_find(&set, 1024, all, 0x0A1B2C3D, md5, sha1, sha256, &match), nullptr);
    // Where the entry lacks the caller's strongest, the next both have decides.
    EXPECT_EQ(datfile_find(&set, 2048, all, 0xABCDEF01, set.entries[2].md5, sha1, sha256, &match), &set.entries[2]);
    EXPECT_EQ(match, DATFILE_MATCH_MD5);
    EXPECT_EQ(datfile_find(&set, 1536, all, 0x12345678, md5, sha1, sha256, &match), &set.entries[3]);
    EXPECT_EQ(match, DATFILE_MATCH_CRC32);
    // No hash in common: none, even for the nodump of the right size.
    EXPECT_EQ(datfile_find(&set, 0, all, 0, md5, sha1, sha256, &match), nullptr);
    datfile_free(&set);
}

TEST(Datfile, ReleasesOfOneGame)
{
    const struct {
        const char* a;
        const char* a_clone;
        const char* b;
        const char* b_clone;
        int same;
    } cases[] = {
        {"Super Game (USA)", nullptr, "Super Game (Europe) (En,Fr,De)", nullptr, 1},
        {"Super Game (USA) (Rev 1)", nullptr, "Super Game  (Japan) (v1.1) [b]", nullptr, 1},
        {"Super Game (USA)", nullptr, "Super Game 2 (USA)", nullptr, 0},
        {"Super Game (USA)", nullptr, "Super Gamer (USA)", nullptr, 0},
        {"Chou Game (Japan)", "Super Game (USA)", "Super Game (USA)", nullptr, 1},
        {"Super Game (USA)", nullptr, "Chou Game (Japan)", "Super Game (USA)", 1},
        {"Chou Game (Japan)", "Super Game (USA)", "Gran Game (Europe)", "Super Game (USA)", 1},
        {"Chou Game (Japan)", "Super Game (USA)", "Other (Europe)", "Other (USA)", 0},
        {"(Proto)", nullptr, "(Beta)", nullptr, 0},
    };
    for (const auto& c : cases) {
        DatEntry a{}, b{};
        a.game = c.a;
        a.cloneof = c.a_clone;
        b.game = c.b;
        b.cloneof = c.b_clone;
        EXPECT_EQ(datfile_same_game(&a, &b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(datfile_same_game(&b, &a), c.same) << c.b << " / " << c.a;
    }
}

// Standard error sent to the file path until the returned descriptor is
// given back to stderr_restore, which returns what was written.
int stderr_to(const std::string& path)
{
    std::fflush(stderr);
    const int saved = dup(fileno(stderr));
    FILE* f = std::fopen(path.c_str(), "wb");
    dup2(fileno(f), fileno(stderr));
    std::fclose(f);
    return saved;
}

std::string stderr_restore(int saved, const std::string& path)
{
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    return read_file(path);
}

// The DATs of a run: those named (a zip among them), or the folder's, whose
// failures only warn; --no-dat reads none.
TEST(Datfile, LoadsTheNamedOrTheFolder)
{
    if (without_expat())
        GTEST_SKIP() << "no expat in this build";
    const std::string dir = make_temp_dir();
#ifdef _WIN32
    const std::string folder = dir + "cartkit\\dat\\";
#else
    const std::string folder = dir + "cartkit/dat/";
#endif
    std::filesystem::create_directories(folder);
    write_file(folder + "b.dat", CMP_DAT);
    write_file(folder + "a.xml", XML_DAT);
    write_file(folder + "broken.dat", "game (\n");
    write_file(folder + "notes.txt", "not a DAT");
    // A zip of DATs: each file named as a DAT, the rest passed over.
    write_file(folder + "c.zip", make_zip({{"inside.dat", "game ( name \"Zipped\" rom ( name z size 3 crc 1 ) )\n"},
                                           {"readme.txt", "not a DAT"},
                                           {"sub/more.DAT", "game ( name \"More\" rom ( name m size 3 crc 3 ) )\n"}}));
    write_file(dir + "one.zip", make_zip({{"any name", "game ( name \"One\" rom ( name o size 3 crc 4 ) )\n"}}));
    write_file(dir + "named.dat", "game ( name \"Named\" rom ( name n size 3 crc 2 ) )\n");
    set_dat_home(dir);
    const std::string err = dir + "stderr";
    const int saved = stderr_to(err);

    DatSet set;
    datfile_init(&set);
    EXPECT_EQ(datfile_load(&set, nullptr, 0, 0), 1);
    // In the order of their names, the broken one passed over.
    ASSERT_EQ(set.dat_count, 4u);
    EXPECT_EQ(set.dats[0]->path, folder + "a.xml");
    EXPECT_EQ(set.dats[1]->path, folder + "b.dat");
    EXPECT_EQ(set.dats[2]->path, folder + "c.zip/inside.dat");
    EXPECT_EQ(set.dats[3]->path, folder + "c.zip/sub/more.DAT");
    EXPECT_STREQ(set.entries[set.count - 2].game, "Zipped");
    EXPECT_STREQ(set.entries[set.count - 1].game, "More");
    datfile_free(&set);

    datfile_init(&set);
    EXPECT_EQ(datfile_load(&set, nullptr, 0, 1), 1);
    EXPECT_EQ(set.dat_count, 0u);
    write_file(dir + "none.zip", make_zip({{"a.txt", "x"}, {"b.txt", "y"}}));
    const std::string named = dir + "named.dat", missing = dir + "missing.dat", one = dir + "one.zip",
                      none = dir + "none.zip";
    const char* names[] = {missing.c_str(), named.c_str(), one.c_str(), none.c_str()};
    EXPECT_EQ(datfile_load(&set, names, 4, 0), 0);
    ASSERT_EQ(set.dat_count, 2u);
    EXPECT_STREQ(set.entries[0].game, "Named");
    // An archive of one file: that file, whatever its name.
    EXPECT_STREQ(set.entries[1].game, "One");
    datfile_free(&set);
    set_dat_home(make_temp_dir());
    EXPECT_EQ(stderr_restore(saved, err), folder + "broken.dat: line 2: The DAT ends inside a block.\n" + missing +
                                  ": File not found\n" + none + ": No DAT in the zip archive.\n");
}

}  // namespace
