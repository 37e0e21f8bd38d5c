// SPDX-License-Identifier: Zlib
// romdiff_test.cpp -- the romdiff program: the format by option or by the
// patch's extension, BPS and UPS patches that lay back to MODIFIED, the
// copier headers left out of them, BPS metadata, and its old name ipsdiff,
// which makes IPS patches alone.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cartkit/bps.h>
#include <cartkit/ups.h>
#include <cartkit/patch.h>
#include "patch_make.h"
#include "patchverify.h"
#include "run.h"

namespace {

std::string image_of(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>((k * 13 + seed) ^ (k >> 7));
    return s;
}

// The facts of the patch in the file at path.
PatchFacts facts_of(const std::string& path)
{
    const std::string p = read_file(path);
    PatchFacts f;
    patch_check(reinterpret_cast<const unsigned char*>(p.data()), p.size(), 0, &f);
    return f;
}

TEST(Romdiff, FormatByOptionElseExtension)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(5000, 1), b = a.substr(0, 1000) + "moved" + a.substr(900);
    write_file(dir + "a.sfc", a);
    write_file(dir + "b.sfc", b);
    struct Case {
        const char* path;
        std::vector<std::string> options;
        std::string name;
        int format;
    } cases[] = {
        {ROMDIFF_PATH, {}, "p.bps", PATCH_BPS},
        {ROMDIFF_PATH, {}, "p.BpS", PATCH_BPS},
        {ROMDIFF_PATH, {}, "p.ips", PATCH_IPS},
        {ROMDIFF_PATH, {}, "p.IPS", PATCH_IPS},
        {ROMDIFF_PATH, {}, "p", PATCH_IPS},
        {ROMDIFF_PATH, {}, "p.ups", PATCH_UPS},
        {ROMDIFF_PATH, {}, "p.uPS", PATCH_UPS},
        {ROMDIFF_PATH, {"--bps"}, "p.ips", PATCH_BPS},
        {ROMDIFF_PATH, {"--bps"}, "p.ups", PATCH_BPS},
        {ROMDIFF_PATH, {"--ups"}, "p.bps", PATCH_UPS},
        {ROMDIFF_PATH, {"--ups"}, "p", PATCH_UPS},
        {ROMDIFF_PATH, {"--ips"}, "p.bps", PATCH_IPS},
        {ROMDIFF_PATH, {"--ips"}, "p.ups", PATCH_IPS},
        // Under the old name, IPS always.
        {IPSDIFF_PATH, {}, "p.bps", PATCH_IPS},
        {IPSDIFF_PATH, {}, "p.ups", PATCH_IPS},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        for (const std::string& s : {dir + "a.sfc", dir + "b.sfc", dir + c.name})
            args.push_back(s);
        const RunResult r = run_program(c.path, args);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        const PatchFacts f = facts_of(dir + c.name);
        EXPECT_EQ(f.format, c.format) << c.name;
        EXPECT_EQ(f.fault, PATCH_FAULT_NONE) << c.name;
    }
    // romdiff --ips is ipsdiff.
    ASSERT_EQ(run_program(IPSDIFF_PATH, {dir + "a.sfc", dir + "b.sfc", dir + "old.ips"}).status, 0);
    ASSERT_EQ(run_program(ROMDIFF_PATH, {"--ips", dir + "a.sfc", dir + "b.sfc", dir + "new.ips"}).status, 0);
    EXPECT_TRUE(read_file(dir + "old.ips") == read_file(dir + "new.ips"));
    // One format only; and the old name takes no options.
    const std::string usage =
        "Usage: romdiff [--ips | --bps | --ups] [--exact] [--metadata FILE] [--quiet] ORIGINAL MODIFIED PATCH\n";
    RunResult r = run_program(ROMDIFF_PATH, {"--ips", "--bps", dir + "a.sfc", dir + "b.sfc", dir + "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "romdiff: --bps: Not with --ips.\n" + usage);
    r = run_program(ROMDIFF_PATH, {"--ups", "--bps", dir + "a.sfc", dir + "b.sfc", dir + "x"});
    EXPECT_EQ(r.err, "romdiff: --bps: Not with --ups.\n" + usage);
    r = run_program(IPSDIFF_PATH, {"--bps", dir + "a.sfc", dir + "b.sfc", dir + "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ipsdiff: Unknown option --bps.\nUsage: ipsdiff ORIGINAL MODIFIED PATCH\n");
    EXPECT_FALSE(file_exists(dir + "x"));
}

// A BPS or UPS patch lays back to MODIFIED, whatever the sizes; when both
// images carry a copier header by the size rule it is made without them,
// and a note says whether the patch loses a change of the header.
TEST(Romdiff, BpsAndUpsPatchesAndCopierHeaders)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(4096, 2), header(512, 'H'), other_header(512, 'J');
    const std::string b = a.substr(2048) + a.substr(0, 2000) + "new";
    const std::string b4096 = (b + a).substr(0, 4096);
    const std::string same_note =
        "romdiff: Both images have a copier header: the patch is made without them (--exact keeps them).\n";
    const std::string differ_note = "romdiff: The copier headers differ; the patch leaves them out. --exact keeps them.\n";
    struct Case {
        std::string original, modified;
        std::vector<std::string> options;
        std::size_t left_out;   // bytes of copier header left out
        std::string note;
    } cases[] = {
        {a, b, {}, 0, ""},
        {a, "", {}, 0, ""},
        {"", b, {}, 0, ""},
        {header + a, header + b4096, {}, 512, same_note},
        {header + a, other_header + b4096, {}, 512, differ_note},
        {header + a, other_header + b4096, {"--exact"}, 0, ""},
        // One image alone with a header: both kept.
        {header + a, b4096, {}, 0, ""},
    };
    for (const char* format : {"--bps", "--ups"}) {
        for (const Case& c : cases) {
            write_file(dir + "a.smc", c.original);
            write_file(dir + "b.smc", c.modified);
            std::vector<std::string> args = c.options;
            for (const std::string& s : {std::string(format), dir + "a.smc", dir + "b.smc", dir + "p"})
                args.push_back(s);
            const RunResult r = run_program(ROMDIFF_PATH, args);
            EXPECT_EQ(r.status, 0) << format;
            EXPECT_EQ(r.err, c.note) << format;
            const PatchFacts f = facts_of(dir + "p");
            EXPECT_EQ(f.format, format[2] == 'b' ? PATCH_BPS : PATCH_UPS);
            EXPECT_EQ(f.fault, PATCH_FAULT_NONE) << format;
            EXPECT_EQ(f.source_size, c.original.size() - c.left_out) << format;
            EXPECT_EQ(f.target_size, c.modified.size() - c.left_out) << format;
            // Laid on ORIGINAL, it gives MODIFIED, its header being ORIGINAL's.
            ASSERT_EQ(run_program(ROMPATCH_PATH, {"-o", dir + "o.smc", dir + "a.smc", dir + "p"}).status, 0);
            EXPECT_TRUE(read_file(dir + "o.smc") == c.original.substr(0, c.left_out) + c.modified.substr(c.left_out))
                << format;
        }
    }
}

// --metadata FILE: its bytes, whatever they are, are the BPS patch's
// metadata; refused for the other formats and when FILE cannot be read.
TEST(Romdiff, BpsMetadata)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(3000, 4), b = a.substr(0, 1000) + "changed" + a.substr(1200);
    write_file(dir + "a.sfc", a);
    write_file(dir + "b.sfc", b);
    for (const std::string& metadata : {std::string("<patch>\xC3\xA9</patch>\n"), std::string("\0\x01\0", 3),
                                        std::string(), std::string(70000, 'm')}) {
        write_file(dir + "m", metadata);
        const RunResult r =
            run_program(ROMDIFF_PATH, {"--metadata", dir + "m", dir + "a.sfc", dir + "b.sfc", dir + "p.bps"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string p = read_file(dir + "p.bps");
        const PatchFacts f = facts_of(dir + "p.bps");
        EXPECT_EQ(f.fault, PATCH_FAULT_NONE);
        EXPECT_TRUE(p.substr(f.metadata_at, f.metadata_size) == metadata);
        // The patch is bps_diff's otherwise: laid, it gives MODIFIED.
        ASSERT_EQ(run_program(ROMPATCH_PATH, {"-o", dir + "o.sfc", dir + "a.sfc", dir + "p.bps"}).status, 0);
        EXPECT_TRUE(read_file(dir + "o.sfc") == b);
    }
    const std::string only = "romdiff: --metadata: Only a BPS patch holds metadata.\n";
    struct Refused {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"--metadata", dir + "m", dir + "a.sfc", dir + "b.sfc", dir + "x.ips"}, only},
        {{"--metadata", dir + "m", dir + "a.sfc", dir + "b.sfc", dir + "x"}, only},
        {{"--metadata", dir + "m", "--ups", dir + "a.sfc", dir + "b.sfc", dir + "x.bps"}, only},
        {{"--metadata", dir + "m", "--ips", dir + "a.sfc", dir + "b.sfc", dir + "x.bps"}, only},
        {{"--metadata", dir + "none", dir + "a.sfc", dir + "b.sfc", dir + "x.bps"}, dir + "none: File not found\n"},
        {{"--metadata", dir + "x.bps", dir + "a.sfc", dir + "b.sfc", dir + "x.bps"}, dir + "x.bps: Same file as the metadata.\n"},
    };
    write_file(dir + "x.bps", "kept");
    for (const Refused& c : refused) {
        const RunResult r = run_program(ROMDIFF_PATH, c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(dir + "x.ips") || file_exists(dir + "x"));
        EXPECT_EQ(read_file(dir + "x.bps"), "kept");
    }
}

// What romdiff checks before it writes a patch: laid on ORIGINAL, it gives
// MODIFIED, every byte and the length.
TEST(Romdiff, PatchGivesTheModifiedImage)
{
    const std::string a = image_of(3000, 3), b = a.substr(0, 1000) + "changed" + a.substr(1200);
    const std::string bps = make_bps(a, b), ips = std::string("PATCH\0\0\x05\0\x01zEOF", 14);
    std::string damaged = bps;
    damaged[damaged.size() - 20] ^= 1;
    // crc, when not null, the source's and the target's CRC-32s as the
    // caller has them.
    auto gives = [](const std::string& p, const std::string& s, const std::string& t,
                    const std::uint32_t* crc = nullptr) {
        return patchverify_gives(reinterpret_cast<const unsigned char*>(p.data()), p.size(),
                                 reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                                 reinterpret_cast<const unsigned char*>(t.data()), t.size(), crc);
    };
    EXPECT_EQ(gives(bps, a, b), 1);
    EXPECT_EQ(gives(bps, a, b.substr(0, b.size() - 1)), 0);
    std::string other = b;
    other[1003] ^= 1;
    EXPECT_EQ(gives(bps, a, other), 0);
    EXPECT_EQ(gives(damaged, a, b), 0);
    EXPECT_EQ(gives(make_bps(a, other), a, b), 0);
    // A sound patch laid on a target that differs where each kind of action
    // writes, with the CRC-32 the caller has at hand its own (so that the
    // actions alone tell), and one whose stored target CRC-32 is wrong. The
    // source "xyz" and target "xyzabcabcz": a SourceRead, a TargetRead of
    // "abc", a TargetCopy of 3 back, a SourceCopy of the "z".
    const std::string s = "xyz", t = "xyzabcabcz";
    const std::string actions = make_number(2 << 2 | 0) + make_number(2 << 2 | 1) + "abc" +
                                make_number(2 << 2 | 3) + make_number(3 << 1) + make_number(0 << 2 | 2) +
                                make_number(2 << 1);
    const std::string sound = make_bps_of(3, 10, "", actions, make_crc32(s), make_crc32(t));
    const std::uint32_t crc[2] = {make_crc32(s), make_crc32(t)};
    EXPECT_EQ(gives(sound, s, t), 1);
    EXPECT_EQ(gives(sound, s, t, crc), 1);
    for (const char* wrong : {"xyqabcabcz", "xyzabdabcz", "xyzabcabdz", "xyzabcabcy"}) {
        EXPECT_EQ(gives(sound, s, wrong), 0) << wrong;
        EXPECT_EQ(gives(sound, s, wrong, crc), 0) << wrong;
    }
    EXPECT_EQ(gives(make_bps_of(3, 10, "", actions, make_crc32(s), make_crc32(t) ^ 1), s, t), 0);
    // A patch that says its source's CRC-32 wrongly is refused by rompatch
    // on the very image it was made from.
    EXPECT_EQ(gives(make_bps_of(3, 10, "", actions, make_crc32(s) ^ 1, make_crc32(t)), s, t), 0);
    EXPECT_EQ(gives(make_bps_of(3, 10, "", actions, make_crc32(s) ^ 1, make_crc32(t)), s, t, crc), 0);
    std::string laid_ips = a;
    laid_ips[5] = 'z';
    EXPECT_EQ(gives(ips, a, laid_ips), 1);
    EXPECT_EQ(gives(ips, a, a), 0);
}

#ifndef _WIN32
// A BPS patch of several parts, made on threads, is the library's own,
// byte for byte, and so is a UPS patch made in steps; with
// CARTKIT_PROGRESS=now the line of how far it is is drawn, rising to 100%
// and erased, and --quiet draws none.
TEST(Romdiff, ProgressLineAndQuiet)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(5 << 19, 3);
    std::string b = a.substr(1 << 20) + a.substr(0, 1 << 20);
    for (std::size_t k = 1000; k < b.size(); k += 30011)
        b[k] = static_cast<char>(~b[k]);
    write_file(dir + "a.bin", a);
    write_file(dir + "b.bin", b);
    struct Case {
        const char* option;
        const char* what;
        MadeBy library;
    } cases[] = {{"--bps", "making the BPS patch", bps_diff}, {"--ups", "making the UPS patch", ups_diff}};
    for (const Case& c : cases) {
        setenv("CARTKIT_PROGRESS", "now", 1);
        const RunResult shown = run_program(ROMDIFF_PATH, {c.option, dir + "a.bin", dir + "b.bin", dir + "shown"});
        const RunResult quiet =
            run_program(ROMDIFF_PATH, {"--quiet", c.option, dir + "a.bin", dir + "b.bin", dir + "quiet"});
        unsetenv("CARTKIT_PROGRESS");
        const std::string lead = std::string("romdiff: ") + c.what + ": ";
        EXPECT_EQ(shown.status, 0);
        // The last line drawn says 100%.
        EXPECT_TRUE(progress_lines(shown.err, lead) && shown.err.find("\r" + lead + "100%\r ") != std::string::npos)
            << testing::PrintToString(shown.err);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
        bool made = false;
        const std::string library = make_by(c.library, a, b, &made);
        EXPECT_TRUE(made);
        EXPECT_TRUE(read_file(dir + "shown") == library) << c.option;
        EXPECT_TRUE(read_file(dir + "quiet") == library) << c.option;
    }
}
#endif

}  // namespace
