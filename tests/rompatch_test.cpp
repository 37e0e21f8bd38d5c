// SPDX-License-Identifier: Zlib
// rompatch_test.cpp -- the rompatch program with BPS and UPS patches: laying
// them exactly, their refusals, the image each is for (its source, behind a
// copier header, already its target, backwards, --force), several patches in
// one run (one on another's result, one combined over the others), --fix
// after them, and its old name ipspatch.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "patch_make.h"
#include "run.h"
#include "snes.h"

namespace {

RunResult rompatch(const std::vector<std::string>& args)
{
    return run_program(ROMPATCH_PATH, args);
}

// An image of n bytes that is not all alike.
std::string image_of(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>((k * 31 + seed) ^ (k >> 5));
    return s;
}

std::string with(std::string s, std::size_t at, const std::string& bytes)
{
    return s.replace(at, bytes.size(), bytes);
}

const std::string HEADER(512, 'h');

// One patch laid on an image: which image it is for decides what is written
// and said.
TEST(Rompatch, ChoosesTheImageEachPatchIsFor)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(4096, 1), b = with(a, 100, "hack") + "tail";
    const std::string other = image_of(4096, 2);
    write_file(dir + "a.sfc", a);
    write_file(dir + "b.sfc", b);
    write_file(dir + "ha.smc", HEADER + a);
    write_file(dir + "other.sfc", other);
    // The source with one byte changed, behind a copier header.
    const std::string a1 = with(a, 7, "!");
    write_file(dir + "ha1.smc", HEADER + a1);
    write_file(dir + "ph.bps", make_bps(HEADER + a, HEADER + b));
    // Another image with the UPS patch's changes on it.
    std::string ob = other + "tail";
    for (std::size_t k = 0; k < a.size(); ++k)
        ob[k] = static_cast<char>(other[k] ^ a[k] ^ b[k]);
    write_file(dir + "ob.sfc", ob);
    write_file(dir + "p.bps", make_bps(a, b, std::string("meta\0data\xff", 10)));
    write_file(dir + "p.ups", make_ups(a, b));
    const std::string bps = dir + "p.bps: ", ups = dir + "p.ups: ";
    const std::string behind = "Made for the image without its copier header: laid behind it, the header kept.\n";
    const std::string wants = "Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(a));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;   // what OUT holds after ("" : left as it was)
        std::string err;
    } cases[] = {
        {{"a.sfc", "p.bps"}, 0, b, ""},
        {{"a.sfc", "p.ups"}, 0, b, ""},
        {{"ha.smc", "p.bps"}, 0, HEADER + b, bps + behind},
        {{"ha.smc", "p.ups"}, 0, HEADER + b, ups + behind},
        // Where the sizes differ, they are named too.
        {{"--exact", "ha.smc", "p.bps"}, 1, "",
         bps + "Not made for this image: the patch wants " + std::to_string(a.size()) + " bytes with CRC-32 " +
             make_hex32(make_crc32(a)) + ", the image is " + std::to_string(HEADER.size() + a.size()) +
             " bytes with CRC-32 " + make_hex32(make_crc32(HEADER + a)) + " (" + make_hex32(make_crc32(a)) +
             " behind its copier header): made for the image behind its copier header; lay it without --exact.\n"},
        // A headered image named by the CRC-32 behind its header too, and a
        // patch for the headered image given the one without.
        {{"ha1.smc", "p.bps"}, 1, "",
         bps + "Not made for this image: the patch wants " + std::to_string(a.size()) + " bytes with CRC-32 " +
             make_hex32(make_crc32(a)) + ", the image is " + std::to_string(HEADER.size() + a.size()) +
             " bytes with CRC-32 " + make_hex32(make_crc32(HEADER + a1)) + " (" + make_hex32(make_crc32(a1)) +
             " behind its copier header).\n"},
        {{"a.sfc", "ph.bps"}, 1, "",
         dir + "ph.bps: Not made for this image: the patch wants " + std::to_string(HEADER.size() + a.size()) +
             " bytes with CRC-32 " + make_hex32(make_crc32(HEADER + a)) + ", the image is " + std::to_string(a.size()) +
             " bytes with CRC-32 " + make_hex32(make_crc32(a)) +
             ": the patch was made for the image with a 512-byte copier header, which this one lacks; lay it on the "
             "image with its header.\n"},
        {{"b.sfc", "p.bps"}, 1, "", bps + "Already applied.\n"},
        // A UPS patch's output is the patch applied, as BPS's target; laid
        // backwards only when asked, and nothing but UPS undoes.
        {{"b.sfc", "p.ups"}, 1, "", ups + "Already applied.\n"},
        {{"--strict", "b.sfc", "p.ups"}, 1, "", ups + "Already applied.\n"},
        {{"--undo", "b.sfc", "p.ups"}, 0, a, ups + "Made to give this image: laid backwards, to the image it was made from.\n"},
        {{"--undo", "a.sfc", "p.ups"}, 1, "", ups + "The image is the patch's input, not its output: nothing to undo.\n"},
        {{"--undo", "b.sfc", "p.bps"}, 1, "", bps + "Only UPS patches can be undone (--undo).\n"},
        // Forced, undone from where the output would be: XOR takes the
        // patch's bytes off another image.
        {{"--undo", "--force", "ob.sfc", "p.ups"}, 0, other,
         ups + "Not made for this image (CRC-32 " + make_hex32(make_crc32(ob)) + ", the patch wants " +
             make_hex32(make_crc32(b)) + "): laid anyway.\n" + ups + "The result is not the patch's input: CRC-32 " +
             make_hex32(make_crc32(other)) + ", not " + make_hex32(make_crc32(a)) + ".\n"},
        {{"other.sfc", "p.bps"}, 1, "", bps + wants + ", the image's is " + make_hex32(make_crc32(other)) + ".\n"},
        {{"other.sfc", "p.ups"}, 1, "",
         ups + wants + " (or " + make_hex32(make_crc32(b)) + " backwards), the image's is " + make_hex32(make_crc32(other)) +
             ".\n"},
        // Laid anyway: the patch's own bytes over the other image's.
        {{"--force", "other.sfc", "p.bps"}, 0, with(other, 100, "hack") + "tail",
         bps + "Not made for this image (CRC-32 " + make_hex32(make_crc32(other)) + ", the patch wants " +
             make_hex32(make_crc32(a)) + "): laid anyway.\n" + bps + "The result is not the patch's target: CRC-32 " +
             make_hex32(make_crc32(with(other, 100, "hack") + "tail")) + ", not " + make_hex32(make_crc32(b)) + ".\n"},
        {{"--force", "--strict", "other.sfc", "p.bps"}, 1, "",
         bps + "Not made for this image (CRC-32 " + make_hex32(make_crc32(other)) + ", the patch wants " +
             make_hex32(make_crc32(a)) + "): laid anyway.\n" + bps + "The result is not the patch's target: CRC-32 " +
             make_hex32(make_crc32(with(other, 100, "hack") + "tail")) + ", not " + make_hex32(make_crc32(b)) + ".\n"},
        // Forced behind a copier header, where the sizes say: the header kept.
        {{"--force", "ha1.smc", "p.bps"}, 0, HEADER + with(b, 7, "!"),
         bps + behind + bps + "Not made for this image (CRC-32 " + make_hex32(make_crc32(a1)) +
             " behind its copier header, the patch wants " + make_hex32(make_crc32(a)) + "): laid anyway.\n" + bps +
             "The result is not the patch's target: CRC-32 " + make_hex32(make_crc32(with(b, 7, "!"))) + ", not " +
             make_hex32(make_crc32(b)) + ".\n"},
    };
    for (const Case& c : cases) {
        write_file(dir + "o.sfc", "old");
        std::vector<std::string> args{"-o", dir + "o.sfc"};
        for (const std::string& s : c.args)
            args.push_back(s[0] == '-' ? s : dir + s);
        const RunResult r = rompatch(args);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_TRUE(read_file(dir + "o.sfc") == (c.out == "" ? "old" : c.out)) << what;
    }
    // A UPS patch that claims an output past what any image holds.
    write_file(dir + "huge.ups", make_sealed("UPS1" + make_number(a.size()) + make_number(std::uint64_t{3} << 30) +
                                             make_le32(make_crc32(a)) + make_le32(0)));
    RunResult huge = rompatch({"--force", "-o", dir + "o.sfc", dir + "other.sfc", dir + "huge.ups"});
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, dir + "huge.ups: The result would be over 2 GiB.\n");
    // Where an action leaves the image, even --force refuses it, and the
    // patch, which is sound, is not called damaged.
    write_file(dir + "short.sfc", a.substr(0, 50));
    const RunResult r = rompatch({"--force", "-o", dir + "o.sfc", dir + "short.sfc", dir + "p.bps"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bps + "Not made for this image, and its actions read past its end: not laid, even with --force.\n");
}

// A patch that cannot be laid stops the run with one line, and nothing is
// written.
TEST(Rompatch, Refusals)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(300, 3), b = with(a, 10, "xyz");
    write_file(dir + "a.sfc", a);
    const std::string good = make_bps(a, b);
    std::string damaged = good;
    damaged[20] ^= 1;
    // Actions that end before the target is complete, and one past it.
    const std::string head = "BPS1" + make_number(a.size()) + make_number(4) + make_number(0);
    const std::string crcs = make_le32(make_crc32(a)) + make_le32(make_crc32(b.substr(0, 4)));
    struct Case {
        std::string patch;
        std::string err;
    } cases[] = {
        {damaged, "Patch damaged: its CRC-32 is wrong."},
        {good.substr(0, 9), "Patch cut short."},
        {make_sealed(head + make_number(2 << 2) + crcs), "Patch damaged: it ends before the target is complete."},
        {make_sealed(head + make_number(4 << 2) + crcs), "Patch damaged: it writes past the end of the target."},
        {make_sealed("BPS1" + make_number(1) + make_number(1) + make_number(1000) + crcs),
         "Patch damaged: its metadata runs past its end."},
        {"UPS1" + make_ups(a, b).substr(4, 6), "Patch cut short."},
        {"BPX1 no format", "Not an IPS, BPS or UPS patch."},
    };
    for (const Case& c : cases) {
        write_file(dir + "o.sfc", "old");
        write_file(dir + "p.bin", c.patch);
        const RunResult r = rompatch({"-o", dir + "o.sfc", dir + "a.sfc", dir + "p.bin"});
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, dir + "p.bin: " + c.err + "\n");
        EXPECT_EQ(read_file(dir + "o.sfc"), "old") << c.err;
    }
}

// Several patches in order: an IPS patch on the result so far, a BPS patch
// on the result it was made for, and one made for IMAGE as read combined
// over what the others wrote.
TEST(Rompatch, SeveralPatches)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(2048, 4);
    const std::string hack = with(a, 200, "HACK"), addon = with(hack, 1000, "ADDON");
    const std::string fix = with(a, 1500, "FIX");
    write_file(dir + "a.sfc", a);
    write_file(dir + "hack.bps", make_bps(a, hack));
    write_file(dir + "addon.bps", make_bps(hack, addon));
    write_file(dir + "addon.ups", make_ups(hack, addon));
    write_file(dir + "fix.bps", make_bps(a, fix));
    write_file(dir + "hack.ups", make_ups(a, hack));
    write_file(dir + "longer.bps", make_bps(a, a + "MORE"));
    write_file(dir + "shorter.bps", make_bps(a, a.substr(0, 1400)));
    write_file(dir + "zero.ips", make_ips({{0, "Z"}}));
    write_file(dir + "clash.ips", make_ips({{0x5DD, "QQ"}}));
    write_file(dir + "grow.ips", make_ips({{0x900, "G"}}));
    write_file(dir + "cut.ips", make_ips({{0, "Z"}}) + make_be24(0x500));
    const std::string other = image_of(2048, 9);
    write_file(dir + "other.bps", make_bps(other, with(other, 9, "O")));
    write_file(dir + "other.ups", make_ups(other, with(other, 9, "U")));
    write_file(dir + "cut.bps", make_bps(a, hack).substr(0, 9));
    write_file(dir + "not.ips", "not a patch");
    const std::string combined = ": Made for the image as it was read: what it changes there is laid over the patches before it.\n";
    struct Case {
        std::vector<std::string> patches;
        int status;
        std::string out;
        std::string err;   // "@" stands for the folder
    } cases[] = {
        // A hack, then its add-on, then an IPS patch.
        {{"hack.bps", "addon.bps", "zero.ips"}, 0, with(addon, 0, "Z"), ""},
        {{"hack.bps", "addon.ups"}, 0, addon, ""},
        // Made for IMAGE, laid after others changed it.
        {{"hack.bps", "fix.bps"}, 0, with(hack, 1500, "FIX"), "@fix.bps" + combined},
        {{"zero.ips", "hack.bps", "fix.bps"}, 0, with(with(hack, 1500, "FIX"), 0, "Z"),
         "@hack.bps" + combined + "@fix.bps" + combined},
        // The add-on refused after an IPS patch changed the hack's result:
        // the image's CRC-32, the result's as such, and the order in which
        // the CRC-32s fit.
        {{"hack.bps", "zero.ips", "addon.bps"}, 1, "",
         "@addon.bps: Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(hack)) +
             ", the image's is " + make_hex32(make_crc32(a)) + ", and the result of the patches before it has CRC-32 " +
             make_hex32(make_crc32(with(hack, 0, "Z"))) +
             ". In the order @hack.bps @addon.bps @zero.ips, each BPS and UPS patch fits the result "
             "before it.\n"},
        // Listed above the patch that makes its image: laid after it, or,
        // with an IPS patch in the run (its place is the user's), refused
        // with that patch named.
        {{"addon.bps", "hack.bps"}, 0, addon,
         "rompatch: Laid in the order @hack.bps @addon.bps, in which each patch fits the result before it.\n"},
        {{"addon.bps", "hack.bps", "zero.ips"}, 1, "",
         "@addon.bps: Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(hack)) +
             ", the image's is " + make_hex32(make_crc32(a)) +
             ". @hack.bps makes the image it wants: lay it first. In the order @hack.bps @addon.bps @zero.ips, each "
             "BPS and UPS patch fits the result before it.\n"},
        // Every patch for another image is named, not only the first; one
        // whose image another patch makes is not.
        {{"other.bps", "hack.bps", "other.ups", "addon.ups"}, 1, "",
         "@other.bps: Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(other)) +
             ", the image's is " + make_hex32(make_crc32(a)) + ".\n@other.ups: Not made for this image either: the "
             "patch wants CRC-32 " + make_hex32(make_crc32(other)) +
             ", which neither the image nor another patch gives.\n"},
        // Every patch that cannot be read is named.
        {{"cut.bps", "hack.bps", "not.ips"}, 1, "",
         "@cut.bps: Patch cut short.\n@not.ips: Not an IPS, BPS or UPS patch.\n"},
        // No order fits: the refusal alone.
        {{"addon.bps", "zero.ips"}, 1, "",
         "@addon.bps: Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(hack)) +
             ", the image's is " + make_hex32(make_crc32(a)) + ".\n"},
        // The result already the add-on's target.
        {{"hack.bps", "addon.bps", "addon.bps"}, 1, "", "@addon.bps: Already applied.\n"},
        // A UPS patch whose output an earlier patch made from IMAGE, its
        // input, is not laid backwards over it.
        {{"hack.bps", "hack.ups"}, 1, "", "@hack.ups: Already applied.\n"},
        // Another value where an earlier patch wrote: both named, the lowest offset.
        {{"clash.ips", "fix.bps"}, 0, with(a, 1500, "FIX"),
         "@fix.bps" + combined + "@fix.bps: Writes other bytes where @clash.ips wrote, first at 0x0005DD.\n"},
        {{"--strict", "clash.ips", "fix.bps"}, 1, "",
         "@fix.bps" + combined + "@fix.bps: Writes other bytes where @clash.ips wrote, first at 0x0005DD.\n"},
        // Lengths: what stays unambiguous is laid, the rest refused.
        {{"zero.ips", "longer.bps"}, 0, with(a, 0, "Z") + "MORE", "@longer.bps" + combined},
        {{"grow.ips", "fix.bps"}, 0, with(with(a, 1500, "FIX") + std::string(2304 - 2048, '\0'), 2304, "G"),
         "@grow.ips: Grows the image from 2048 to 2305 bytes.\n@fix.bps" + combined},
        {{"grow.ips", "longer.bps"}, 1, "",
         "@grow.ips: Grows the image from 2048 to 2305 bytes.\n@longer.bps: Made for @a.sfc as it was read, and both it and @grow.ips change its length: lay it before "
         "@grow.ips.\n"},
        // Two patches for IMAGE that both change its length: no order lays both.
        {{"longer.bps", "shorter.bps"}, 1, "",
         "@shorter.bps: Made for @a.sfc as it was read, and both it and @longer.bps change its length: they cannot "
         "be laid in one run.\n"},
        // --shift moves only IPS patches.
        {{"--shift", "0x200", "hack.bps"}, 0, hack,
         "rompatch: --shift moves IPS patches only: the BPS and UPS patches are laid as they are.\n"},
        {{"cut.ips", "fix.bps"}, 1, "",
         "@fix.bps: Made for @a.sfc as it was read, and changes bytes past the end @cut.ips cut it to: lay it before "
         "@cut.ips.\n"},
        {{"clash.ips", "shorter.bps"}, 0, a.substr(0, 1400),
         "@shorter.bps" + combined + "@shorter.bps: Cuts off bytes @clash.ips wrote, first at 0x0005DD.\n"},
    };
    for (const Case& c : cases) {
        write_file(dir + "o.sfc", "old");
        std::vector<std::string> args{"-o", dir + "o.sfc", dir + "a.sfc"};
        for (const std::string& s : c.patches)
            args.push_back(s[0] == '-' || s[0] == '0' ? s : dir + s);
        const RunResult r = rompatch(args);
        const std::string what = testing::PrintToString(c.patches);
        std::string err = c.err;
        for (std::size_t at; (at = err.find('@')) != std::string::npos;)
            err.replace(at, 1, dir);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, err) << what;
        EXPECT_TRUE(read_file(dir + "o.sfc") == (c.out == "" ? "old" : c.out)) << what;
    }
}

// --fix and the wrong-checksum warning work after a BPS patch as after IPS.
TEST(Rompatch, FixAfterBps)
{
    const std::string dir = make_temp_dir();
    const std::string sample = read_file("sample.sfc");
    const SnesSource src{reinterpret_cast<const unsigned char*>(sample.data()), nullptr,
                         static_cast<std::int64_t>(sample.size())};
    SnesHeader h;
    ASSERT_EQ(snes_find_header(&src, -1, -1, &h), 1);
    ASSERT_GE(h.layout, 0);
    const std::size_t pair = static_cast<std::size_t>(h.at + SNES_CHECKSUMC_AT);
    // A hack whose checksum is left as it was, and one that writes a pair
    // that does not fit it.
    const std::string hack = with(sample, 0x1000, "new code");
    const std::string wrong = with(hack, pair, std::string("\x34\x12\xCB\xED", 4));
    write_file(dir + "a.sfc", sample);
    write_file(dir + "hack.bps", make_bps(sample, hack));
    write_file(dir + "wrong.bps", make_bps(sample, wrong));
    RunResult r = rompatch({"--fix", "-o", dir + "o.sfc", dir + "a.sfc", dir + "hack.bps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string fixed = read_file(dir + "o.sfc");
    ASSERT_EQ(fixed.size(), hack.size());
    EXPECT_NE(fixed.substr(pair, 4), hack.substr(pair, 4));
    unsigned char p[4];
    snes_put_pair(p, snes_checksum(reinterpret_cast<const unsigned char*>(fixed.data()),
                                   static_cast<std::int64_t>(fixed.size()), &h));
    EXPECT_EQ(fixed.substr(pair, 4), std::string(reinterpret_cast<const char*>(p), 4));
    // A BPS patch whose CRC-32s prove the image and the result is for this
    // image, whatever pair it writes: no guess of another image, even with
    // --strict.
    r = rompatch({"--strict", "-o", dir + "o.sfc", dir + "a.sfc", dir + "wrong.bps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir + "o.sfc") == wrong);
}

// An IPS add-on after a BPS hack laid behind a copier header: the run works
// on the image behind the header, so an add-on made for the hack's result
// without one is laid right, with a note; one made for the result with the
// header is named, by its checksum pair, with the --shift that lays it.
TEST(Rompatch, IpsAfterBpsBehindACopierHeader)
{
    const std::string dir = make_temp_dir();
    const std::string sample = read_file("sample.sfc");
    const SnesSource src{reinterpret_cast<const unsigned char*>(sample.data()), nullptr,
                         static_cast<std::int64_t>(sample.size())};
    SnesHeader h;
    ASSERT_EQ(snes_find_header(&src, -1, -1, &h), 1);
    ASSERT_GE(h.layout, 0);
    // The hack, and the add-on's result with its checksum pair set right.
    const std::string hack = with(sample, 0x1000, "new code");
    std::string addon = with(hack, 0x2000, "add-on");
    unsigned char pair[4];
    snes_put_pair(pair, snes_checksum(reinterpret_cast<const unsigned char*>(addon.data()),
                                      static_cast<std::int64_t>(addon.size()), &h));
    addon = with(addon, static_cast<std::size_t>(h.at + SNES_CHECKSUMC_AT), std::string(reinterpret_cast<char*>(pair), 4));
    write_file(dir + "copier.smc", HEADER + sample);
    write_file(dir + "hack.bps", make_bps(sample, hack));
    write_file(dir + "hack.sfc", hack);
    write_file(dir + "addon.sfc", addon);
    write_file(dir + "hack.smc", HEADER + hack);
    write_file(dir + "addon.smc", HEADER + addon);
    ASSERT_EQ(run_program(ROMDIFF_PATH, {"--ips", dir + "hack.sfc", dir + "addon.sfc", dir + "addon.ips"}).status, 0);
    ASSERT_EQ(run_program(ROMDIFF_PATH, {"--ips", dir + "hack.smc", dir + "addon.smc", dir + "headered.ips"}).status, 0);
    const std::string behind =
        dir + "hack.bps: Made for the image without its copier header: laid behind it, the header kept.\n";
    const std::string note = ": Laid behind the copier header, as " + dir +
                             "hack.bps was: an add-on made for the result with its header is laid with --shift -0x200.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"addon.ips"}, 0, behind + dir + "addon.ips" + note},
        {{"--strict", "addon.ips"}, 0, behind + dir + "addon.ips" + note},
        {{"--shift", "0x200", "addon.ips"}, 1, behind + dir + "addon.ips: Made for this image: lay it without --shift.\n"},
        {{"headered.ips"}, 1,
         behind + dir + "headered.ips" + note + dir +
             "headered.ips: Made for the image with a copier header: lay it with --shift -0x200.\n"},
        {{"--shift", "-0x200", "headered.ips"}, 0, behind},
    };
    for (const auto& c : cases) {
        write_file(dir + "o.smc", "old");
        std::vector<std::string> args{"-o", dir + "o.smc"};
        for (std::size_t k = 0; k + 1 < c.args.size(); ++k)
            args.push_back(c.args[k]);
        args.push_back(dir + "copier.smc");
        args.push_back(dir + "hack.bps");
        args.push_back(dir + c.args.back());
        const RunResult r = rompatch(args);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_TRUE(read_file(dir + "o.smc") == (c.status == 0 ? HEADER + addon : "old")) << what;
    }
    // The other way round, an IPS patch for the headerless image first and
    // a BPS patch made for its result: the BPS patch is refused, and the
    // shift that lays them both is named after the refusal.
    ASSERT_EQ(run_program(ROMDIFF_PATH, {"--ips", dir + "hack.sfc", dir + "addon.sfc", dir + "first.ips"}).status, 0);
    // Its result's checksum pair set right too, the evidence that tells.
    std::string then = with(addon, 0x3000, "then");
    snes_put_pair(pair, snes_checksum(reinterpret_cast<const unsigned char*>(then.data()),
                                      static_cast<std::int64_t>(then.size()), &h));
    then = with(then, static_cast<std::size_t>(h.at + SNES_CHECKSUMC_AT), std::string(reinterpret_cast<char*>(pair), 4));
    write_file(dir + "then.bps", make_bps(addon, then));
    write_file(dir + "hackc.smc", HEADER + hack);
    const std::vector<std::string> order = {dir + "hackc.smc", dir + "first.ips", dir + "then.bps"};
    std::vector<std::string> args{"-o", dir + "o.smc"};
    args.insert(args.end(), order.begin(), order.end());
    write_file(dir + "o.smc", "old");
    RunResult refused = rompatch(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(dir + "then.bps: Not made for this image"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("\n" + dir + "first.ips: Made for the image without a copier header: lay it with "
                               "--shift 0x200.\n"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(read_file(dir + "o.smc"), "old");
    args.insert(args.begin(), {"--shift", "0x200"});
    EXPECT_EQ(rompatch(args).status, 0);
    EXPECT_TRUE(read_file(dir + "o.smc") == HEADER + then);

    // Behind the header, the patches that wrote a byte are told by where
    // they were laid: the hack, then the first of two IPS patches.
    write_file(dir + "x.ips", make_ips({{0x1000, "XX"}}));
    write_file(dir + "y.ips", make_ips({{0x1000, "YY"}}));
    write_file(dir + "o.smc", "old");
    const RunResult r =
        rompatch({"-o", dir + "o.smc", dir + "copier.smc", dir + "hack.bps", dir + "x.ips", dir + "y.ips"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, behind + dir + "x.ips" + note + dir + "x.ips: Writes other bytes where " + dir +
                         "hack.bps wrote, first at 0x001200.\n" + dir + "y.ips" + note + dir +
                         "y.ips: Writes other bytes where " + dir + "x.ips wrote, first at 0x001200.\n");
    EXPECT_TRUE(read_file(dir + "o.smc") == HEADER + with(hack, 0x1000, "YY"));
}

// Where the checksum pair says nothing, an IPS patch's place tells of the
// copier header (a note naming the --shift), and its growth of the image it
// was made for: past what the result's header names, or to more than twice
// the image, a warning that --strict fails on; less, a note. Under the old
// name, none of them.
TEST(Rompatch, WhatAnIpsPatchTellsOfItsImage)
{
    const std::string dir = make_temp_dir();
    const std::string sample = read_file("sample.sfc");   // 256 KiB, its header naming 256 KiB
    const SnesSource src{reinterpret_cast<const unsigned char*>(sample.data()), nullptr,
                         static_cast<std::int64_t>(sample.size())};
    SnesHeader h;
    ASSERT_EQ(snes_find_header(&src, -1, -1, &h), 1);
    ASSERT_EQ(snes_rom_size_stated(snes_decode_info(h.record).romsize), 0x40000);
    // A hack with its checksum pair set right: the pair speaks for it.
    std::string hack = with(sample, 0x1000, "new code");
    unsigned char pair[4];
    snes_put_pair(pair, snes_checksum(reinterpret_cast<const unsigned char*>(hack.data()),
                                      static_cast<std::int64_t>(hack.size()), &h));
    const std::size_t at = static_cast<std::size_t>(h.at + SNES_CHECKSUMC_AT);
    hack = with(hack, at, std::string(reinterpret_cast<char*>(pair), 4));
    write_file(dir + "a.sfc", sample);
    write_file(dir + "a.smc", HEADER + sample);
    write_file(dir + "small.sfc", image_of(4096, 6));
    write_file(dir + "code.ips", make_ips({{0x1000, "new code"}}));
    write_file(dir + "more.ips", make_ips({{0x2000, "more"}}));
    write_file(dir + "paired.ips", make_ips({{0x1200, "new code"}, {static_cast<std::uint32_t>(at + 0x200), hack.substr(at, 4)}}));
    write_file(dir + "headered.ips", make_ips({{0x300, "x"}, {4096 + 0x200 - 2, "yy"}}));
    write_file(dir + "low.ips", make_ips({{0x100, "x"}, {4096 + 0x200 - 2, "yy"}}));
    write_file(dir + "twice.ips", make_ips({{2 * 4096, "z"}}));
    write_file(dir + "double.ips", make_ips({{2 * 4096 - 1, "z"}}));
    write_file(dir + "past.ips", make_ips({{0x40000, "z"}}));
    // A hack's expansion that sets the size code along.
    write_file(dir + "expand.ips", make_ips({{static_cast<std::uint32_t>(h.at + 23), "\x09"}, {0x7FFFF, "z"}}));
    write_file(dir + "pastc.ips", make_ips({{0x40200, "z"}}));
    // Its header naming 512 KiB, grown to that behind the copier header.
    write_file(dir + "big.smc", HEADER + with(sample, static_cast<std::size_t>(h.at + 23), "\x09"));
    write_file(dir + "fill.ips", make_ips({{0x801FF, "z"}}));
    const std::string copier = ": Laid on an image with a copier header, and nothing in the patch tells whether it "
                               "was made for one: if it was made for the image without its header, lay it with "
                               "--shift 0x200.\n";
    const struct {
        std::vector<std::string> args;   // the image, then the patches
        int status;
        std::string err;                 // "@" stands for the folder
    } cases[] = {
        {{"a.smc", "code.ips"}, 0, "@code.ips" + copier},
        {{"a.smc", "code.ips", "more.ips"}, 0, "@code.ips" + copier + "@more.ips" + copier},
        {{"--strict", "a.smc", "code.ips"}, 0, "@code.ips" + copier},
        // A shift given, or the pair written right: nothing to say.
        {{"--shift", "0x200", "a.smc", "code.ips"}, 0, ""},
        {{"a.smc", "paired.ips"}, 0, ""},
        {{"small.sfc", "headered.ips"}, 0,
         "@headered.ips: Grows the image from 4096 to 4608 bytes.\n@headered.ips: Writes nothing below 0x200 and "
         "ends 0x200 past the image's end, as a patch made for the image with a copier header would: if it was, "
         "lay it with --shift -0x200.\n"},
        // It writes where the copier header would be.
        {{"small.sfc", "low.ips"}, 0, "@low.ips: Grows the image from 4096 to 4608 bytes.\n"},
        {{"small.sfc", "twice.ips"}, 0,
         "@twice.ips: Grows the image from 4096 to 8193 bytes, more than twice its size: a patch for another "
         "image?\n"},
        {{"small.sfc", "double.ips"}, 0, "@double.ips: Grows the image from 4096 to 8192 bytes.\n"},
        {{"--strict", "small.sfc", "twice.ips"}, 1,
         "@twice.ips: Grows the image from 4096 to 8193 bytes, more than twice its size: a patch for another "
         "image?\n"},
        {{"a.sfc", "past.ips"}, 0,
         "@past.ips: Grows the image from 262144 to 262145 bytes, past the 262144 bytes of ROM data its cartridge "
         "header names: a patch for another image?\n"},
        {{"a.smc", "pastc.ips"}, 0,
         "@pastc.ips: Grows the image from 262656 to 262657 bytes, past the 262144 bytes of ROM data its cartridge "
         "header names: a patch for another image?\n@pastc.ips" + copier},
        {{"big.smc", "fill.ips"}, 0, "@fill.ips: Grows the image from 262656 to 524800 bytes.\n@fill.ips" + copier},
        {{"a.sfc", "expand.ips"}, 0, "@expand.ips: Grows the image from 262144 to 524288 bytes.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-o", dir + "o.sfc"};
        for (const std::string& s : c.args)
            args.push_back(s[0] == '-' || s[0] == '0' ? s : dir + s);
        write_file(dir + "o.sfc", "old");
        const RunResult r = rompatch(args);
        const std::string what = testing::PrintToString(c.args);
        std::string err = c.err;
        for (std::size_t k; (k = err.find('@')) != std::string::npos;)
            err.replace(k, 1, dir);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, err) << what;
        EXPECT_EQ(read_file(dir + "o.sfc") == "old", c.status != 0) << what;
        // The old name says none of it, and --strict passes.
        if (c.args[0] != "--strict")
            args.insert(args.begin(), "--strict");
        const RunResult o = run_program(IPSPATCH_PATH, args);
        EXPECT_EQ(o.status, 0) << what;
        EXPECT_EQ(o.err, "") << what;
    }
    // A large image, mapped and patched as the result is written: the same.
    write_file(dir + "large.smc", HEADER + image_of(1 << 20, 7));
    write_file(dir + "large.sfc", image_of(1 << 20, 7));
    write_file(dir + "far.ips", make_ips({{(2 << 20) + 1, "z"}}));
    RunResult r = rompatch({"-o", dir + "o.sfc", dir + "large.smc", dir + "code.ips"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir + "code.ips" + copier);
    r = rompatch({"--strict", "-o", dir + "o.sfc", dir + "large.sfc", dir + "far.ips"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "far.ips: Grows the image from 1048576 to 2097154 bytes, more than twice its size: a patch "
                           "for another image?\n");
}

// Without -o, the result is a new file beside IMAGE, named after the last
// patch with IMAGE's extension; a file of that name is never replaced, and
// the old name still wants -o.
TEST(Rompatch, OutputNamedAfterTheLastPatch)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(1024, 6);
    for (const char* folder : {"games", "patches", "patches/v1.2"})
        std::filesystem::create_directories(dir + folder);
    write_file(dir + "games/game.sfc", a);
    write_file(dir + "games/plain", a);
    write_file(dir + "patches/hack.bps", make_bps(a, with(a, 5, "hack")));
    write_file(dir + "patches/v1.2/fix", make_ips({{9, "fix"}}));
    write_file(dir + "patches/v1.2/fix.ips", make_ips({{9, "fix"}}));
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"games/game.sfc", "patches/hack.bps"}, "games/hack.sfc"},
        {{"games/game.sfc", "patches/hack.bps", "patches/v1.2/fix.ips"}, "games/fix.sfc"},
        {{"games/game.sfc", "patches/v1.2/fix"}, "games/fix.sfc"},
        {{"games/plain", "patches/v1.2/fix.ips"}, "games/fix"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& s : c.args)
            args.push_back(dir + s);
        std::remove((dir + c.out).c_str());
        const std::string what = testing::PrintToString(c.args);
        write_file(dir + "o.sfc", "old");
        std::vector<std::string> with_o{"-o", dir + "o.sfc"};
        with_o.insert(with_o.end(), args.begin(), args.end());
        ASSERT_EQ(rompatch(with_o).status, 0) << what;
        RunResult r = rompatch(args);
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_TRUE(read_file(dir + c.out) == read_file(dir + "o.sfc")) << what;
        // Once there, it stays.
        write_file(dir + c.out, "mine");
        r = rompatch(args);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, dir + c.out + ": Exists already: not replaced (name the output with -o).\n") << what;
        EXPECT_EQ(read_file(dir + c.out), "mine") << what;
    }
    const RunResult old = run_program(IPSPATCH_PATH, {dir + "games/game.sfc", dir + "patches/v1.2/fix.ips"});
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.err.rfind("Usage: ipspatch ", 0), 0u) << old.err;
    // Standard input has no folder to write beside: -o names the output.
    EXPECT_EQ(rompatch({"-", dir + "patches/hack.bps"}).status, 1);
#ifndef _WIN32
    // A link to nothing is a name taken: nothing is made through it.
    std::remove((dir + "games/hack.sfc").c_str());
    ASSERT_EQ(symlink((dir + "elsewhere.sfc").c_str(), (dir + "games/hack.sfc").c_str()), 0);
    const RunResult linked = rompatch({dir + "games/game.sfc", dir + "patches/hack.bps"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, dir + "games/hack.sfc: Exists already: not replaced (name the output with -o).\n");
    EXPECT_FALSE(file_exists(dir + "elsewhere.sfc"));
#endif
}

// Patches given before or as the image, in the order other patchers take
// them, are refused with the order that works, and standard output opened
// on a patch is no place for the result: nothing is made or changed.
TEST(Rompatch, PatchesAreNoImageAndNoOutput)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(1024, 6);
    const std::string hack = make_bps(a, with(a, 5, "hack"));
    write_file(dir + "game.sfc", a);
    write_file(dir + "hack.bps", hack);
    write_file(dir + "addon.ips", make_ips({{9, "fix"}}));
    const std::string said = ": A patch, not an image: the image comes first, then the patches.\n";
    RunResult r = rompatch({dir + "hack.bps", dir + "addon.ips"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "hack.bps" + said);
    EXPECT_FALSE(file_exists(dir + "addon.bps"));
    r = rompatch({"-o", dir + "out.sfc", dir + "addon.ips", dir + "addon.ips"});
    EXPECT_EQ(r.err, dir + "addon.ips" + said);
    EXPECT_FALSE(file_exists(dir + "out.sfc"));
    r = run_program(ROMPATCH_PATH, {"-o", "-", dir + "game.sfc", dir + "hack.bps"}, "", dir + "hack.bps");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Same file as a patch.\n");
    EXPECT_EQ(read_file(dir + "hack.bps"), hack);
}

// ipspatch is rompatch under its old name: the same bytes, messages and
// status for IPS patches, BPS too, and its own words for a file that is no
// patch.
TEST(Rompatch, OldName)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(1024, 5);
    write_file(dir + "a.sfc", a);
    write_file(dir + "p1.ips", make_ips({{2, "ab"}}));
    write_file(dir + "p2.ips", make_ips({{3, "z"}}) + make_be24(1000));
    write_file(dir + "p.bps", make_bps(a, with(a, 9, "bps")));
    write_file(dir + "none", "nothing");
    const std::vector<std::vector<std::string>> lines = {
        {"a.sfc", "p1.ips"},          {"a.sfc", "p1.ips", "p2.ips"}, {"--strict", "a.sfc", "p1.ips", "p2.ips"},
        {"--shift", "3", "a.sfc", "p1.ips"}, {"a.sfc", "p1.ips", "p1.ips"}, {"--fix", "a.sfc", "p1.ips"},
        {"a.sfc", "p.bps", "p1.ips"}, {"missing.sfc", "p1.ips"},
    };
    for (const std::vector<std::string>& line : lines) {
        std::vector<std::string> args;
        for (const std::string& s : line)
            args.push_back(s[0] == '-' || (s[0] >= '0' && s[0] <= '9') ? s : dir + s);
        args.push_back("-o");
        args.push_back(dir + "o.sfc");
        write_file(dir + "o.sfc", "old");
        const RunResult n = run_program(ROMPATCH_PATH, args);
        const std::string new_out = read_file(dir + "o.sfc");
        write_file(dir + "o.sfc", "old");
        const RunResult o = run_program(IPSPATCH_PATH, args);
        const std::string what = testing::PrintToString(line);
        EXPECT_EQ(o.status, n.status) << what;
        EXPECT_EQ(o.err, n.err) << what;
        EXPECT_TRUE(read_file(dir + "o.sfc") == new_out) << what;
    }
    EXPECT_EQ(run_program(IPSPATCH_PATH, {"-o", dir + "o.sfc", dir + "a.sfc", dir + "none"}).err,
              dir + "none: Not an IPS patch.\n");
    // Refused, it names the first patch at fault alone, in its own words.
    const std::string other = image_of(1024, 8);
    write_file(dir + "q.bps", make_bps(other, with(other, 1, "q")));
    write_file(dir + "r.bps", make_bps(other, with(other, 1, "r")));
    EXPECT_EQ(run_program(IPSPATCH_PATH, {"-o", dir + "o.sfc", dir + "a.sfc", dir + "q.bps", dir + "r.bps"}).err,
              dir + "q.bps: Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(other)) +
                  ", the image's is " + make_hex32(make_crc32(a)) + ".\n");
    EXPECT_EQ(run_program(IPSPATCH_PATH, {"-o", dir + "o.sfc", dir + "a.sfc", dir + "none", dir + "none"}).err,
              dir + "none: Not an IPS patch.\n");
    // Nor does it lay patches in another order than given.
    write_file(dir + "hack.bps", make_bps(a, with(a, 2, "hack")));
    write_file(dir + "addon.bps", make_bps(with(a, 2, "hack"), with(a, 2, "hack+")));
    const RunResult listed = run_program(IPSPATCH_PATH, {"-o", dir + "o.sfc", dir + "a.sfc", dir + "addon.bps", dir + "hack.bps"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, dir + "addon.bps: Not made for this image: the patch wants CRC-32 " +
                              make_hex32(make_crc32(with(a, 2, "hack"))) + ", the image's is " +
                              make_hex32(make_crc32(a)) + ". In the order " + dir + "hack.bps " + dir +
                              "addon.bps, each BPS and UPS patch fits the result before it.\n");
    // A UPS patch given its output is laid backwards under the old name, as
    // it always was.
    write_file(dir + "b.sfc", with(a, 9, "ups"));
    write_file(dir + "p.ups", make_ups(a, with(a, 9, "ups")));
    const RunResult back = run_program(IPSPATCH_PATH, {"-o", dir + "o.sfc", dir + "b.sfc", dir + "p.ups"});
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.err, dir + "p.ups: Made to give this image: laid backwards, to the image it was made from.\n");
    EXPECT_TRUE(read_file(dir + "o.sfc") == a);
    EXPECT_EQ(rompatch({"-o", dir + "o.sfc", dir + "a.sfc", dir + "none"}).err,
              dir + "none: Not an IPS, BPS or UPS patch.\n");
    // The patch named first, as other patchers take it: the image comes
    // first. The old name says what it always said.
    for (const char* patch : {"p.bps", "p1.ips"}) {
        const std::vector<std::string> swapped{"-o", dir + "o.sfc", dir + patch, dir + "a.sfc"};
        const RunResult r = rompatch(swapped);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, dir + "a.sfc: Not an IPS, BPS or UPS patch, and " + dir + patch +
                             " is one: the image comes first, then the patches.\n");
        EXPECT_EQ(run_program(IPSPATCH_PATH, swapped).err, dir + "a.sfc: Not an IPS patch.\n");
    }
}

}  // namespace
