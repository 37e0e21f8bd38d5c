// romdiff_test.cpp -- the romdiff program: the format by option or by the
// patch's extension, BPS patches that lay back to MODIFIED, the copier
// headers left out of a BPS patch, and its old name ipsdiff, which makes IPS
// patches alone.

#include <string>
#include <vector>

#include <gtest/gtest.h>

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
        {ROMDIFF_PATH, {}, "p.ups", PATCH_IPS},
        {ROMDIFF_PATH, {"--bps"}, "p.ips", PATCH_BPS},
        {ROMDIFF_PATH, {"--ips"}, "p.bps", PATCH_IPS},
        // Under the old name, IPS always.
        {IPSDIFF_PATH, {}, "p.bps", PATCH_IPS},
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
    RunResult r = run_program(ROMDIFF_PATH, {"--ips", "--bps", dir + "a.sfc", dir + "b.sfc", dir + "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "romdiff: --bps: Not with --ips.\nUsage: romdiff [--ips | --bps] [--exact] ORIGINAL MODIFIED PATCH\n");
    r = run_program(IPSDIFF_PATH, {"--bps", dir + "a.sfc", dir + "b.sfc", dir + "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ipsdiff: Unknown option --bps.\nUsage: ipsdiff ORIGINAL MODIFIED PATCH\n");
    EXPECT_FALSE(file_exists(dir + "x"));
}

// A BPS patch lays back to MODIFIED, whatever the sizes; when both images
// carry a copier header by the size rule it is made without them.
TEST(Romdiff, BpsPatchesAndCopierHeaders)
{
    const std::string dir = make_temp_dir();
    const std::string a = image_of(4096, 2), header(512, 'H'), other_header(512, 'J');
    const std::string b = a.substr(2048) + a.substr(0, 2000) + "new";
    const std::string b4096 = (b + a).substr(0, 4096);
    struct Case {
        std::string original, modified;
        std::vector<std::string> options;
        std::size_t left_out;   // bytes of copier header left out
    } cases[] = {
        {a, b, {}, 0},
        {a, "", {}, 0},
        {"", b, {}, 0},
        {header + a, other_header + b4096, {}, 512},
        {header + a, other_header + b4096, {"--exact"}, 0},
        // One image alone with a header: both kept.
        {header + a, b4096, {}, 0},
    };
    for (const Case& c : cases) {
        write_file(dir + "a.smc", c.original);
        write_file(dir + "b.smc", c.modified);
        std::vector<std::string> args = c.options;
        for (const std::string& s : {dir + "a.smc", dir + "b.smc", dir + "p.bps"})
            args.push_back(s);
        const RunResult r = run_program(ROMDIFF_PATH, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.left_out ? "romdiff: Both images have a copier header: the patch is made without them "
                                      "(--exact keeps them).\n"
                                    : "");
        const PatchFacts f = facts_of(dir + "p.bps");
        EXPECT_EQ(f.fault, PATCH_FAULT_NONE);
        EXPECT_EQ(f.source_size, c.original.size() - c.left_out);
        EXPECT_EQ(f.target_size, c.modified.size() - c.left_out);
        // Laid on ORIGINAL, it gives MODIFIED, its header being ORIGINAL's.
        ASSERT_EQ(run_program(ROMPATCH_PATH, {"-o", dir + "o.smc", dir + "a.smc", dir + "p.bps"}).status, 0);
        EXPECT_TRUE(read_file(dir + "o.smc") == c.original.substr(0, c.left_out) + c.modified.substr(c.left_out));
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
    auto gives = [](const std::string& p, const std::string& s, const std::string& t) {
        return patchverify_gives(reinterpret_cast<const unsigned char*>(p.data()), p.size(),
                           reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                           reinterpret_cast<const unsigned char*>(t.data()), t.size());
    };
    EXPECT_EQ(gives(bps, a, b), 1);
    EXPECT_EQ(gives(bps, a, b.substr(0, b.size() - 1)), 0);
    std::string other = b;
    other[1003] ^= 1;
    EXPECT_EQ(gives(bps, a, other), 0);
    EXPECT_EQ(gives(damaged, a, b), 0);
    EXPECT_EQ(gives(make_bps(a, other), a, b), 0);
    std::string laid_ips = a;
    laid_ips[5] = 'z';
    EXPECT_EQ(gives(ips, a, laid_ips), 1);
    EXPECT_EQ(gives(ips, a, a), 0);
}

}  // namespace
