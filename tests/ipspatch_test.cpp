// SPDX-License-Identifier: Zlib
// ipspatch_test.cpp -- the ipspatch program as a process: the image it
// writes, its refusals and warnings, --shift, the wrong-image check by the
// checksum pair, and --fix.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ips_reference.h"
#include "patch_make.h"
#include "run.h"
#include "snes.h"

namespace {

RunResult ipspatch(const std::vector<std::string>& args, const std::string& stdin_path = "")
{
    return run_program(IPSPATCH_PATH, args, stdin_path);
}

const char USAGE[] = "Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]\n";

const std::string EOF3("EOF", 3);

TEST(Ipspatch, LaysPatchesInOrder)
{
    const std::string dir = make_temp_dir();
    const std::string image = "0123456789";
    write_file(dir + "a.sfc", image);
    write_file(dir + "p1.ips", "PATCH" + make_ips_record(2, "ab") + make_ips_run(12, 3, 'r') + EOF3);
    write_file(dir + "p2.ips", "PATCH" + make_ips_record(3, "b") + make_ips_record(0, "Z") + EOF3 + make_be24(14));
    const std::string both = std::string("Z1ab456789\0\0rr", 14);
    struct Case {
        std::vector<std::string> args;
        std::string stdin_name;
        std::string out;       // file whose bytes are checked ("-": standard output)
        std::string bytes;
        std::string err = "";  // "@" for p2's truncation cutting off p1's last byte
    } cases[] = {
        {{"-o", dir + "o.sfc", dir + "a.sfc", dir + "p1.ips"}, "", dir + "o.sfc",
         std::string("01ab456789\0\0rrr", 15)},
        {{"-o", dir + "o.sfc", dir + "a.sfc", dir + "p1.ips", dir + "p2.ips"}, "", dir + "o.sfc", both, "@"},
        // Options among and after the operands; "-o -" is standard output.
        {{dir + "a.sfc", "-o", "-", dir + "p1.ips", dir + "p2.ips"}, "", "-", both, "@"},
        {{dir + "a.sfc", dir + "p1.ips", dir + "p2.ips", "-o", "-"}, "", "-", both, "@"},
        // The image or one patch from standard input.
        {{"-o", "-", "-", dir + "p1.ips", dir + "p2.ips"}, dir + "a.sfc", "-", both, "@"},
        {{"-o", "-", dir + "a.sfc", dir + "p1.ips", "-"}, dir + "p2.ips", "-", both, "-@"},
        // Every record moved.
        {{"--shift", "-2", "-o", "-", dir + "a.sfc", dir + "p1.ips"}, "", "-", std::string("ab23456789rrr", 13)},
        {{"--shift", "0x10", "-o", "-", dir + "a.sfc", dir + "p1.ips"}, "", "-",
         reference_lay(image, read_file(dir + "p1.ips"), 0x10)},
    };
    for (const Case& c : cases) {
        const RunResult r = ipspatch(c.args, c.stdin_name);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args);
        const std::string cut = ": Cuts off bytes " + dir + "p1.ips wrote, first at 0x00000E.\n";
        EXPECT_EQ(r.err, c.err == "" ? "" : c.err == "@" ? dir + "p2.ips" + cut : "-" + cut)
            << testing::PrintToString(c.args);
        EXPECT_EQ(c.out == "-" ? r.out : read_file(c.out), c.bytes) << testing::PrintToString(c.args);
    }

    // In place: OUT is IMAGE.
    const RunResult r = ipspatch({"-o", dir + "a.sfc", dir + "a.sfc", dir + "p1.ips", dir + "p2.ips"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir + "p2.ips: Cuts off bytes " + dir + "p1.ips wrote, first at 0x00000E.\n");
    EXPECT_EQ(read_file(dir + "a.sfc"), both);
    // "--" ends the options.
    EXPECT_EQ(ipspatch({"-o", "-", dir + "a.sfc", "--", "--fix"}).err, "--fix: File not found\n");
}

#ifdef __linux__
// Runs the shell command cmd in a child of its own whose mount namespace has
// a 600 KiB tmpfs at disk. Returns 0 when cmd ran, 1 when it failed, and -1
// when no such disk can be mounted here (it needs root).
static int on_small_disk(const std::string& disk, const std::string& cmd)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=600k") != 0)
            _exit(77);
        _exit(std::system(cmd.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// An output with a second link is written into: on a disk too full for its
// new content, that is refused before a byte of it changes. The disk is a
// small tmpfs, mounted in a mount namespace of a child of its own, which
// needs root; elsewhere the test is skipped.
TEST(Ipspatch, FullDiskLeavesALinkedImageWhole)
{
    const std::string out = make_temp_dir(), disk = make_temp_dir();
    std::string image(128 * 1024, '\0');
    for (std::size_t k = 0; k < image.size(); ++k)
        image[k] = static_cast<char>(k * 7 + k / 251);
    write_file(out + "image.sfc", image);
    // The patch lengthens the image to 300,001 bytes.
    write_file(out + "p.ips", "PATCH" + make_ips_record(300000, "z") + EOF3);
    const std::string cmd = "cp '" + out + "image.sfc' '" + disk + "image.sfc' && ln '" + disk + "image.sfc' '" + disk +
                          "link.sfc' && head -c 143360 /dev/zero > '" + disk + "other' && '" + IPSPATCH_PATH +
                          "' -o '" + disk + "image.sfc' '" + disk + "image.sfc' '" + out + "p.ips' 2> '" + out +
                          "err'; echo $? > '" + out + "status'; cp '" + disk + "link.sfc' '" + out +
                          "after.sfc'; ls -a '" + disk + "' > '" + out + "list'";
    const int status = on_small_disk(disk, cmd);
    if (status < 0)
        GTEST_SKIP() << "no tmpfs of our own can be mounted here";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(out + "status"), "1\n");
    EXPECT_EQ(read_file(out + "err"), disk + "image.sfc: Write error.\n");
    EXPECT_TRUE(read_file(out + "after.sfc") == image);
    // The temporary file is gone.
    EXPECT_EQ(read_file(out + "list"), ".\n..\nimage.sfc\nlink.sfc\nother\n");
}
#endif

#ifdef __linux__
// A large image laid as the result is written, on a disk too small for it:
// "Write error." and only the warnings the whole result gives, nothing left
// on the disk. (Mounted as above; skipped where that cannot be done.)
TEST(Ipspatch, FullDiskWhileWritingALargeImage)
{
    const std::string out = make_temp_dir(), disk = make_temp_dir();
    std::string image(0x120000, '\0');
    for (std::size_t k = 0; k < image.size(); ++k)
        image[k] = static_cast<char>(k * 7 + k / 251);
    write_file(out + "image.sfc", image);
    // Changes the last window alone: a pass cut short would call it a patch
    // that changes nothing.
    write_file(out + "p.ips", "PATCH" + make_ips_record(0x11FFFE, "zz") + EOF3);
    const std::string cmd = "'" + std::string(IPSPATCH_PATH) + "' -o '" + disk + "o.sfc' '" + out + "image.sfc' '" +
                          out + "p.ips' 2> '" + out + "err'; echo $? > '" + out + "status'; ls -a '" + disk +
                          "' > '" + out + "list'";
    const int status = on_small_disk(disk, cmd);
    if (status < 0)
        GTEST_SKIP() << "no tmpfs of our own can be mounted here";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_file(out + "status"), "1\n");
    EXPECT_EQ(read_file(out + "err"), disk + "o.sfc: Write error.\n");
    EXPECT_EQ(read_file(out + "list"), ".\n..\n");
}
#endif

// Past every offset a patch can reach, the image is copied through.
TEST(Ipspatch, ImagePastWhatPatchesReach)
{
    const std::string dir = make_temp_dir();
    std::string image(0x1000000 + 0x10000 + 10, '\0');
    for (std::size_t k = 0; k < image.size(); k += 4093)
        image[k] = static_cast<char>(k >> 12);
    write_file(dir + "a.sfc", image);
    write_file(dir + "p.ips", "PATCH" + make_ips_record(0xFFFFFF, "xyz") + make_ips_run(0x10, 2, 'r') + EOF3);
    const RunResult r = ipspatch({"-o", dir + "o.sfc", dir + "a.sfc", dir + "p.ips", dir + "p.ips"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir + "p.ips: Changes nothing: already applied?\n");
    image.replace(0xFFFFFF, 3, "xyz");
    image.replace(0x10, 2, "rr");
    EXPECT_TRUE(read_file(dir + "o.sfc") == image);
}

TEST(Ipspatch, Refusals)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "a.sfc", "0123456789");
    write_file(dir + "good.ips", "PATCH" + make_ips_record(8, "x") + EOF3);
    const std::string rec = "PATCH" + make_ips_record(1, "xy");
    struct Case {
        std::string patch;
        std::vector<std::string> options;
        std::string err;   // after the patch's name
    } cases[] = {
        {"PATCX" + EOF3, {}, "Not an IPS patch."},
        {std::string(0x100000, 'x'), {}, "Not an IPS patch."},   // known by its first bytes, mapped or read
        {"", {}, "Patch cut short."},
        {"PATC", {}, "Patch cut short."},
        {rec.substr(0, rec.size() - 1), {}, "Patch cut short."},
        {rec + "EO", {}, "Patch cut short."},
        {rec, {}, "Patch cut short: no end marker."},
        {"PATCH" + make_ips_run(1, 0, 'x') + EOF3, {}, "Run-length record of count 0."},
        {rec + EOF3, {"--shift", "-2"}, "Offset shifted out of range."},
        {"PATCH" + make_ips_record(0xFFFFF0, "xy") + EOF3, {"--shift", "0x10"}, "Offset shifted out of range."},
        // A record at 0x454F46 reads as the end marker, and the records after it would be lost.
        {"PATCH" + make_ips_record(0x454F46, "xy") + make_ips_record(2, "z") + EOF3, {},
         "Records after the end marker: a record at 0x454F46 reads as the end marker."},
    };
    for (const Case& c : cases) {
        write_file(dir + "o.sfc", "old");
        write_file(dir + "p.ips", c.patch);
        std::vector<std::string> args = c.options;
        for (const std::string& a : {std::string("-o"), dir + "o.sfc", dir + "a.sfc", dir + "good.ips", dir + "p.ips"})
            args.push_back(a);
        const RunResult r = ipspatch(args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, dir + "p.ips: " + c.err + "\n");
        EXPECT_EQ(read_file(dir + "o.sfc"), "old") << c.err;
    }
    struct Other {
        std::vector<std::string> args;
        std::string err;
    } others[] = {
        {{dir + "a.sfc", dir + "good.ips"}, USAGE},                        // no -o
        {{"-o", dir + "o.sfc", dir + "a.sfc"}, USAGE},                     // no patch
        {{"-o", dir + "o.sfc", "-", "-"}, USAGE},                          // standard input twice
        {{"-o", dir + "o.sfc", "-o", dir + "o.sfc", dir + "a.sfc", dir + "good.ips"},
         std::string("ipspatch: -o: Given twice.\n") + USAGE},
        {{"--shift", "12x", "-o", dir + "o.sfc", dir + "a.sfc", dir + "good.ips"},
         std::string("ipspatch: --shift: Not a number.\n") + USAGE},
        {{"--shift", "0x1000000", "-o", dir + "o.sfc", dir + "a.sfc", dir + "good.ips"},
         std::string("ipspatch: --shift: Out of range.\n") + USAGE},
        {{"--strict", "--strict", "-o", dir + "o.sfc", dir + "a.sfc", dir + "good.ips"},
         std::string("ipspatch: --strict: Given twice.\n") + USAGE},
        {{"-x", "-o", dir + "o.sfc", dir + "a.sfc", dir + "good.ips"}, std::string("ipspatch: Unknown option -x.\n") + USAGE},
        {{"--strct", "-o", dir + "o.sfc", dir + "a.sfc", dir + "good.ips"},
         std::string("ipspatch: Unknown option --strct.\n") + USAGE},
        {{"-o", dir + "o.sfc", dir + "missing", dir + "good.ips"}, dir + "missing: File not found\n"},
        {{"-o", dir + "o.sfc", dir + "a.sfc", dir + "missing"}, dir + "missing: File not found\n"},
        {{"-o", dir + "no/dir/o.sfc", dir + "a.sfc", dir + "good.ips"}, dir + "no/dir/o.sfc: Can't open for write.\n"},
        {{"-o", dir, dir + "a.sfc", dir + "good.ips"}, dir + ": Can't open for write.\n"},
    };
    write_file(dir + "o.sfc", "old");
    for (const Other& c : others) {
        const RunResult r = ipspatch(c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(dir + "o.sfc"), "old");
    // The result in place of a patch would lose the patch; in place of the
    // image it is what was asked.
    const RunResult r = ipspatch({"-o", dir + "./good.ips", dir + "a.sfc", dir + "good.ips"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir + "./good.ips: Same file as a patch.\n");
    EXPECT_EQ(read_file(dir + "good.ips"), "PATCH" + make_ips_record(8, "x") + EOF3);
}

TEST(Ipspatch, Warnings)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "a.sfc", "0123456789");
    struct Case {
        std::vector<std::string> patches;   // named p0.ips, p1.ips ..
        std::string err;                    // "@" for the folder
        std::string out;
    } cases[] = {
        {{"PATCH" + make_ips_record(1, "x") + EOF3 + "12345"}, "@p0.ips: 5 bytes after the end marker ignored.\n",
         "0x23456789"},
        {{"PATCH" + make_ips_record(1, "x") + EOF3 + "1"}, "@p0.ips: 1 byte after the end marker ignored.\n",
         "0x23456789"},
        {{"PATCH" + make_ips_record(4, "wxyz") + EOF3 + make_be24(6)},
         "@p0.ips: Truncation below the data the patch writes.\n", "0123wx"},
        {{"PATCH" + make_ips_record(1, "x") + EOF3 + make_be24(10)},
         "@p0.ips: Truncation does not shorten the image: a patch for another image?\n", "0x23456789"},
        {{"PATCH" + make_ips_record(1, "12") + EOF3}, "@p0.ips: Changes nothing: already applied?\n", "0123456789"},
        {{"PATCH" + make_ips_record(1, "xy") + EOF3,
          "PATCH" + make_ips_record(2, "zz") + make_ips_run(8, 2, 'Q') + EOF3},
         "@p1.ips: Writes other bytes where @p0.ips wrote, first at 0x000002.\n", "0xzz4567QQ"},
        // A later truncation that cuts off what an earlier patch wrote.
        {{"PATCH" + make_ips_record(12, "xy") + EOF3, "PATCH" + make_ips_record(1, "z") + EOF3 + make_be24(11)},
         "@p1.ips: Cuts off bytes @p0.ips wrote, first at 0x00000C.\n", std::string("0z23456789\0", 11)},
        // Identical bytes are no clash; the name is the last patch to write the byte.
        {{"PATCH" + make_ips_record(1, "xy") + EOF3, "PATCH" + make_ips_record(5, "v") + EOF3,
          "PATCH" + make_ips_record(5, "Vy") + make_ips_record(1, "x") + EOF3},
         "@p2.ips: Writes other bytes where @p1.ips wrote, first at 0x000005.\n", "0xy34Vy789"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-o", dir + "o.sfc", dir + "a.sfc"};
        for (std::size_t k = 0; k < c.patches.size(); ++k) {
            const std::string name = dir + "p" + std::to_string(k) + ".ips";
            write_file(name, c.patches[k]);
            args.push_back(name);
        }
        write_file(dir + "o.sfc", "old");
        std::string err = c.err;
        for (std::size_t at = err.find('@'); at != std::string::npos; at = err.find('@'))
            err.replace(at, 1, dir);
        RunResult r = ipspatch(args);
        EXPECT_EQ(r.status, 0) << c.err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(read_file(dir + "o.sfc"), c.out) << c.err;
        // --strict: the same words, and nothing written.
        write_file(dir + "o.sfc", "old");
        args.insert(args.begin(), "--strict");
        r = ipspatch(args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(read_file(dir + "o.sfc"), "old") << c.err;
    }
    // The earlier patch is named whole, however long its name.
    const std::string earlier = dir + std::string(120, 'n') + ".ips";
    write_file(earlier, "PATCH" + make_ips_record(1, "xy") + EOF3);
    write_file(dir + "p1.ips", "PATCH" + make_ips_record(2, "z") + EOF3);
    const RunResult r = ipspatch({"-o", dir + "o.sfc", dir + "a.sfc", earlier, dir + "p1.ips"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, dir + "p1.ips: Writes other bytes where " + earlier + " wrote, first at 0x000002.\n");
}

// The package's sample image, with its checksum right, and what the tests
// make of it.
struct Cartridge {
    std::string image;
    std::int64_t pair;   // where its checksum pair lies
};

Cartridge sample()
{
    Cartridge c{read_file("sample.sfc"), 0};
    const SnesSource src{reinterpret_cast<const unsigned char*>(c.image.data()), nullptr,
                         static_cast<std::int64_t>(c.image.size())};
    SnesHeader h;
    EXPECT_EQ(snes_find_header(&src, -1, -1, &h), 1);
    EXPECT_EQ(h.layout, SNES_LOROM);
    c.pair = h.at + SNES_CHECKSUMC_AT;
    return c;
}

// The image with its checksum pair set right.
std::string fixed(std::string image, std::int64_t pair)
{
    const SnesSource src{reinterpret_cast<const unsigned char*>(image.data()), nullptr,
                         static_cast<std::int64_t>(image.size())};
    SnesHeader h;
    snes_find_header(&src, -1, -1, &h);
    unsigned char bytes[4];
    snes_put_pair(bytes, snes_checksum(reinterpret_cast<const unsigned char*>(image.data()),
                                       static_cast<std::int64_t>(image.size()), &h));
    image.replace(static_cast<std::size_t>(pair), 4, reinterpret_cast<char*>(bytes), 4);
    return image;
}

TEST(Ipspatch, NoticesThePatchForAnotherImage)
{
    const std::string dir = make_temp_dir();
    const Cartridge c = sample();
    const std::uint32_t pair = static_cast<std::uint32_t>(c.pair);
    // A hack: new code, and the pair that fits it.
    std::string hacked = c.image;
    hacked.replace(0x1000, 4, "HACK");
    hacked = fixed(hacked, c.pair);
    const std::string hack =
        "PATCH" + make_ips_record(0x1000, "HACK") + make_ips_record(pair, hacked.substr(pair, 4)) + EOF3;
    const std::string copier(0x200, '\0');
    write_file(dir + "plain.sfc", c.image);
    write_file(dir + "copier.smc", copier + c.image);
    write_file(dir + "hack.ips", hack);
    write_file(dir + "hack-copier.ips", "PATCH" + make_ips_record(0x1200, "HACK") +
                                            make_ips_record(pair + 0x200, hacked.substr(pair, 4)) + EOF3);
    // The hack on another image: its first bytes differ.
    std::string other = c.image;
    other[0x2000] = static_cast<char>(other[0x2000] ^ 1);
    write_file(dir + "other.sfc", other);
    // Bytes only, the pair untouched.
    write_file(dir + "code.ips", "PATCH" + make_ips_record(0x1000, "HACK") + EOF3);
    // A pair written that is no checksum (zeroed, as a patch made between two
    // images can carry it along): no evidence of another image. (A sei at the
    // reset vector keeps the header in view without its pair.)
    const std::string zeros(4, '\0');
    write_file(dir + "zeroed.ips", "PATCH" + make_ips_record(0, "\x78") + make_ips_record(0x1000, "HACK") +
                                       make_ips_record(pair, zeros) + EOF3);
    std::string zeroed = c.image;
    zeroed[0] = '\x78';
    zeroed.replace(0x1000, 4, "HACK");
    zeroed.replace(pair, 4, zeros);

    // Hacks whose records write over the header's evidence in the image
    // with the other copier state: laid there, the result shows no header.
    const std::string blank(SNES_INFO_SIZE, '\0');
    std::string wiped = c.image;
    wiped.replace(0x1000, 4, "HACK");
    wiped.replace(0x81C0, blank.size(), blank);
    wiped = fixed(wiped, c.pair);
    write_file(dir + "wipe.ips", "PATCH" + make_ips_record(0x1000, "HACK") + make_ips_record(0x81C0, blank) +
                                     make_ips_record(pair, wiped.substr(pair, 4)) + EOF3);
    std::string wiped_copier = c.image;
    wiped_copier.replace(0x1000, 4, "HACK");
    wiped_copier.replace(0x7DC0, blank.size(), blank);
    wiped_copier = copier + fixed(wiped_copier, c.pair);
    write_file(dir + "wipe-copier.ips", "PATCH" + make_ips_record(0x1200, "HACK") + make_ips_record(0x7FC0, blank) +
                                            make_ips_record(pair + 0x200, wiped_copier.substr(pair + 0x200, 4)) + EOF3);
    // A hack whose pair shares bytes with the old one writes only the others.
    std::string nudged = c.image;
    std::size_t at = 0x1000;
    while (static_cast<unsigned char>(nudged[at]) == 0xFF)
        ++at;
    nudged[at] = static_cast<char>(nudged[at] + 1);
    nudged = fixed(nudged, c.pair);
    std::string nudge = "PATCH" + make_ips_record(static_cast<std::uint32_t>(at), nudged.substr(at, 1));
    int written = 0;
    for (std::uint32_t k = 0; k < 4; ++k)
        if (nudged[pair + k] != c.image[pair + k]) {
            nudge += make_ips_record(pair + k, nudged.substr(pair + k, 1));
            ++written;
        }
    ASSERT_GT(written, 0);
    ASSERT_LT(written, 4);
    write_file(dir + "nudge.ips", nudge + EOF3);
    // Bytes that read as a consistent pair 0x200 past the header, where no
    // pair lies, beside code that leaves the checksum wrong.
    write_file(dir + "lookalike.ips", "PATCH" + make_ips_record(0x1000, "HACK") +
                                          make_ips_record(pair + 0x200, "\xFF\xFF\x00\x00") + EOF3);

    const std::string out = dir + "o.sfc";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string written;   // empty: nothing written
    } cases[] = {
        {{"-o", out, dir + "plain.sfc", dir + "wipe.ips"}, 0, "", wiped},
        {{"-o", out, dir + "copier.smc", dir + "wipe.ips"}, 1,
         dir + "wipe.ips: Made for the image without a copier header: lay it with --shift 0x200.\n", ""},
        {{"-o", out, dir + "copier.smc", dir + "wipe-copier.ips"}, 0, "", wiped_copier},
        {{"-o", out, dir + "plain.sfc", dir + "wipe-copier.ips"}, 1,
         dir + "wipe-copier.ips: Made for the image with a copier header: lay it with --shift -0x200.\n", ""},
        {{"-o", out, dir + "plain.sfc", dir + "nudge.ips"}, 0, "", nudged},
        {{"-o", out, dir + "copier.smc", dir + "nudge.ips"}, 1,
         dir + "nudge.ips: Made for the image without a copier header: lay it with --shift 0x200.\n", ""},
        {{"-o", out, dir + "other.sfc", dir + "nudge.ips"}, 0,
         out + ": The checksum the patches write does not fit the result: a patch for another image?\n", ""},
        {{"-o", out, dir + "plain.sfc", dir + "lookalike.ips"}, 0, "", ""},
        // The state named is the image's the patch was made for, whatever
        // the shift given, and a shift that lays it wrong is named too.
        {{"--shift", "0x400", "-o", out, dir + "copier.smc", dir + "hack.ips"}, 1,
         dir + "hack.ips: Made for the image without a copier header: lay it with --shift 0x200.\n", ""},
        {{"--shift", "0x400", "-o", out, dir + "plain.sfc", dir + "hack.ips"}, 1,
         dir + "hack.ips: Made for this image: lay it without --shift.\n", ""},
        {{"--shift", "-0x400", "-o", out, dir + "plain.sfc", dir + "hack-copier.ips"}, 1,
         dir + "hack-copier.ips: Made for the image with a copier header: lay it with --shift -0x200.\n", ""},
        {{"-o", out, dir + "plain.sfc", dir + "hack.ips"}, 0, "", hacked},
        {{"-o", out, dir + "copier.smc", dir + "hack.ips"}, 1,
         dir + "hack.ips: Made for the image without a copier header: lay it with --shift 0x200.\n", ""},
        {{"--shift", "0x200", "-o", out, dir + "copier.smc", dir + "hack.ips"}, 0, "", copier + hacked},
        {{"-o", out, dir + "plain.sfc", dir + "hack-copier.ips"}, 1,
         dir + "hack-copier.ips: Made for the image with a copier header: lay it with --shift -0x200.\n", ""},
        {{"-o", out, dir + "copier.smc", dir + "hack-copier.ips"}, 0, "", copier + hacked},
        // A shift given where none is wanted.
        {{"--shift", "0x200", "-o", out, dir + "plain.sfc", dir + "hack.ips"}, 1,
         dir + "hack.ips: Made for this image: lay it without --shift.\n", ""},
        {{"--shift", "-0x200", "-o", out, dir + "copier.smc", dir + "hack-copier.ips"}, 1,
         dir + "hack-copier.ips: Made for this image: lay it without --shift.\n", ""},
        {{"-o", out, dir + "other.sfc", dir + "hack.ips"}, 0,
         out + ": The checksum the patches write does not fit the result: a patch for another image?\n", ""},
        // The pair left alone: no word, and --fix sets it.
        {{"-o", out, dir + "plain.sfc", dir + "code.ips"}, 0, "", ""},
        {{"-o", out, dir + "plain.sfc", dir + "zeroed.ips"}, 0, "", zeroed},
        {{"--fix", "-o", out, dir + "plain.sfc", dir + "code.ips"}, 0, "", hacked},
        {{"-o", out, "--fix", dir + "copier.smc", "--shift", "0x200", dir + "code.ips"}, 0, "", copier + hacked},
    };
    for (const Case& k : cases) {
        write_file(out, "old");
        const RunResult r = ipspatch(k.args);
        EXPECT_EQ(r.status, k.status) << testing::PrintToString(k.args);
        EXPECT_EQ(r.err, k.err);
        if (k.status != 0) {
            EXPECT_EQ(read_file(out), "old");
        } else if (!k.written.empty()) {
            EXPECT_EQ(read_file(out), k.written) << testing::PrintToString(k.args);
        }
    }
    // The other image's result, with the hack's pair as it wrote it, and
    // with --fix the pair that fits.
    std::string wrong = other;
    wrong.replace(0x1000, 4, "HACK");
    wrong.replace(pair, 4, hacked.substr(pair, 4));
    ipspatch({"-o", out, dir + "other.sfc", dir + "hack.ips"});
    EXPECT_EQ(read_file(out), wrong);
    ipspatch({"--fix", "-o", out, dir + "other.sfc", dir + "hack.ips"});
    EXPECT_EQ(read_file(out), fixed(wrong, c.pair));
}

// Too short for any header, or long enough but with no evidence of one.
TEST(Ipspatch, FixRefusesAnImageWithoutHeader)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "p.ips", "PATCH" + make_ips_record(1, "x") + EOF3);
    for (std::size_t size : {0x100, 0x10000}) {
        write_file(dir + "a.sfc", std::string(size, '\0'));
        write_file(dir + "o.sfc", "old");
        RunResult r = ipspatch({"--fix", "-o", dir + "o.sfc", dir + "a.sfc", dir + "p.ips"});
        EXPECT_EQ(r.status, 1) << size;
        EXPECT_EQ(r.err, dir + "o.sfc: No cartridge header.\n");
        EXPECT_EQ(read_file(dir + "o.sfc"), "old");
        // Without --fix such an image is patched without a word.
        r = ipspatch({"-o", dir + "o.sfc", dir + "a.sfc", dir + "p.ips"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir + "o.sfc").size(), size);
    }
}

#ifdef __linux__
// An image of a MiB or more is mapped, and one patch laid on it a window at a
// time as the result is written. The result, the messages and the status are
// those of laying in memory, which an image read from a pipe takes: for
// records in and out of order, across the windows, past the end, changing
// nothing, writing the pair right or wrong; into a new file, over an old
// one, over the image itself, and into a file with a second name.
TEST(Ipspatch, LargeImageLaidAsWrittenGivesWhatMemoryGives)
{
    const std::string dir = make_temp_dir();
    const Cartridge c = sample();
    std::string image = c.image;
    for (std::size_t k = image.size(); k < 0x140000; ++k)
        image += static_cast<char>(k * 13 + k / 509);
    image = fixed(image, c.pair);
    const std::uint32_t pair = static_cast<std::uint32_t>(c.pair);
    std::string hacked = image;
    hacked.replace(0x20000 - 2, 4, "HACK");
    hacked = fixed(hacked, c.pair);
    const std::string big(3000, 'B');
    // Three bytes of the pair, so that with the image's fourth it is
    // consistent, but wrong; 0x200 later, the image's byte makes it none.
    const unsigned char last = static_cast<unsigned char>(image[pair + 3]);
    ASSERT_NE(static_cast<unsigned char>(image[pair + 0x203]), last);
    const unsigned sum = (unsigned{last} << 8 | (static_cast<unsigned char>(image[pair + 2]) ^ 0x55)) ^ 0xFFFF;
    const std::string three = {static_cast<char>(sum), static_cast<char>(sum >> 8), static_cast<char>(~sum)};
    const std::string patches[] = {
        "PATCH" + make_ips_record(0x1FFFE, big) + make_ips_record(0x40000, "x") + make_ips_run(0x7FFF0, 0x30, 'r') +
            EOF3,
        "PATCH" + make_ips_record(0x60000, big) + make_ips_record(0x10, "late") + make_ips_record(0x60100, "over") +
            make_ips_record(0x5FFFF, "yy") + EOF3,
        "PATCH" + make_ips_record(0x13FFFE, "grows") + make_ips_record(0x140010, "past") + EOF3,
        "PATCH" + make_ips_record(0x100, image.substr(0x100, 40)) + EOF3,
        "PATCH" + make_ips_record(0x20000 - 2, "HACK") + make_ips_record(pair, hacked.substr(pair, 4)) + EOF3,
        "PATCH" + make_ips_record(0x20000 - 2, "HACK") + make_ips_record(pair, image.substr(pair, 4)) + EOF3,
        "PATCH" + make_ips_record(pair, "\xff\xff\x00\x00") + EOF3,
        "PATCH" + make_ips_record(0x20000 - 2, "HACK") + make_ips_record(pair, three) + EOF3,
    };
    int k = 0;
    for (const std::string& patch : patches) {
        write_file(dir + "p.ips", patch);
        for (const char* strict : {"", "--strict"})
            for (const char* out : {"new", "old", "image", "linked"}) {
                const std::string what = "patch " + std::to_string(k) + " " + strict + " into " + out;
                std::vector<std::string> args;
                if (*strict)
                    args.push_back(strict);
                // In memory: the image from a pipe, the result to a new file.
                FilledPipe p;
                fill_pipe(&p, image);
                std::remove((dir + "memory.sfc").c_str());
                std::vector<std::string> in_memory = args;
                in_memory.insert(in_memory.end(), {"-o", dir + "memory.sfc", p.name, dir + "p.ips"});
                const RunResult expected = ipspatch(in_memory);
                close_pipe(&p);
                const std::string before = std::string(out) == "new" ? "" : "old bytes";
                std::remove((dir + "o.sfc").c_str());
                std::remove((dir + "link.sfc").c_str());
                if (!before.empty())
                    write_file(dir + "o.sfc", before);
                if (std::string(out) == "linked") {
                    ASSERT_EQ(link((dir + "o.sfc").c_str(), (dir + "link.sfc").c_str()), 0);
                }
                write_file(dir + "a.sfc", image);
                const std::string target = std::string(out) == "image" ? dir + "a.sfc" : dir + "o.sfc";
                args.insert(args.end(), {"-o", target, dir + "a.sfc", dir + "p.ips"});
                const RunResult r = ipspatch(args);
                EXPECT_EQ(r.status, expected.status) << what;
                std::string err = expected.err;
                for (std::size_t at = err.find(dir + "memory.sfc"); at != std::string::npos;
                     at = err.find(dir + "memory.sfc"))
                    err.replace(at, (dir + "memory.sfc").size(), target);
                EXPECT_EQ(r.err, err) << what;
                const std::string want = expected.status == 0 ? read_file(dir + "memory.sfc")
                                         : std::string(out) == "image" ? image : before;
                EXPECT_TRUE(read_file(target) == want) << what;
                if (std::string(out) == "linked") {
                    EXPECT_TRUE(read_file(dir + "link.sfc") == want) << what;
                }
            }
        ++k;
    }
}
#endif

}  // namespace
