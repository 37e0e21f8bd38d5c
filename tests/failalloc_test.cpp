// SPDX-License-Identifier: Zlib
// failalloc_test.cpp -- the allocation-failure table: each command line run
// by the programs' fail-alloc copies (failalloc.cpp) once for every
// allocation it makes, that allocation failing. Every such run must fail as
// the program fails when memory runs out: one line on standard error, on
// standard output no more than the start of the report, a nonzero status,
// no block left allocated, and OUT as it was, with no temporary file beside
// it. Or it gives just what the program gives, where the program refuses
// the command line before it needs that memory or goes another way without
// it (rompatch reads an image whole when it has no room to lay it a window
// at a time). With no allocation failing, the copy gives what the program
// gives.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_make.h"
#include "run.h"

namespace {

#ifdef ROMPATCH_FAILALLOC_PATH

struct Copy {
    const char* name;      // the program, whose name its messages give
    const char* path;      // the program itself
    const char* failing;   // its fail-alloc copy
};
const Copy ROMPATCH = {"rompatch", ROMPATCH_PATH, ROMPATCH_FAILALLOC_PATH};
const Copy ROMDIFF = {"romdiff", ROMDIFF_PATH, ROMDIFF_FAILALLOC_PATH};
const Copy PATCHINFO = {"patchinfo", PATCHINFO_PATH, PATCHINFO_FAILALLOC_PATH};
const Copy ROMID = {"romid", ROMID_PATH, ROMID_FAILALLOC_PATH};

// Runs the copy on the command line with CARTKIT_FAIL_ALLOC set to n.
RunResult run_failing(const Copy& c, const std::vector<std::string>& args, long n)
{
    setenv("CARTKIT_FAIL_ALLOC", std::to_string(n).c_str(), 1);
    RunResult r = run_program(c.failing, args);
    unsetenv("CARTKIT_FAIL_ALLOC");
    return r;
}

TEST(FailAlloc, EveryAllocationFailingIsAFailure)
{
    const std::string dir = make_temp_dir();
    // The package's sample, whose checksum --fix sets, and an image of a MiB
    // or more, which rompatch lays a window at a time.
    const std::string image = read_file("sample.sfc");
    ASSERT_FALSE(image.empty()) << "sample.sfc: run from the build folder";
    std::string big;
    while (big.size() < 0x180000)
        big += image;
    std::string modified = image, big_modified = big;
    modified.replace(0x100, 5, "hack!");
    modified.replace(0x4000, 300, std::string(300, '\xEA'));
    modified += "more bytes at the end";
    big_modified.replace(0x100, 5, "hack!");
    big_modified.replace(0x150000, 7, "changed");
    std::string after_ips = image;
    after_ips.replace(0x100, 5, "hack!");
    after_ips.replace(0x4000, 300, std::string(300, '\xEA'));
    std::string other = image;
    other[0x2000] = static_cast<char>(other[0x2000] ^ 1);
    write_file(dir + "image.sfc", image);
    const std::string copier = std::string(0x200, '\0') + image;
    write_file(dir + "copier.smc", copier);
    write_file(dir + "copier_modified.smc", std::string(0x200, '\0') + modified);
    // A UPS patch that changes the copier header alone.
    write_file(dir + "header.ups", make_ups(copier, "X" + copier.substr(1)));
    write_file(dir + "other.sfc", other);
    write_file(dir + "modified.sfc", modified);
    write_file(dir + "big.sfc", big);
    write_file(dir + "big_modified.sfc", big_modified);
    write_file(dir + "p.ips", "PATCH" + make_ips_record(0x100, "hack!") + make_ips_run(0x4000, 300, 0xEA) + "EOF");
    write_file(dir + "p.bps", make_bps(image, modified, "meta"));
    write_file(dir + "p.ups", make_ups(image, modified));
    write_file(dir + "then.bps", make_bps(after_ips, modified));
    write_file(dir + "last.ips", make_ips({{0x10, "last"}}));
    // A hack that writes the checksum pair that fits it, made by the
    // package's own programs.
    std::string hacked = image;
    hacked.replace(0x1000, 4, "HACK");
    write_file(dir + "hacked.sfc", hacked);
    ASSERT_EQ(run_program(ROMSUM_PATH, {"--fix", dir + "hacked.sfc"}).status, 0);
    ASSERT_EQ(run_program(ROMDIFF_PATH, {"--ips", dir + "image.sfc", dir + "hacked.sfc", dir + "hack.ips"}).status, 0);
    std::remove((dir + "hacked.sfc").c_str());
    // A readme that names the image, for romid.
    write_file(dir + "notes.txt", "Apply to: CRC32: " + make_hex32(make_crc32(image)) + "\n");

    const struct {
        const Copy& program;
        std::vector<std::string> args;   // file names relative to the folder; options, numbers
        int status;                      // the program's
    } cases[] = {
        {ROMPATCH, {"-o", "out", "image.sfc", "p.ips"}, 0},
        {ROMPATCH, {"-o", "out", "out", "p.ips"}, 0},
        {ROMPATCH, {"-o", "out", "image.sfc", "p.bps"}, 0},
        {ROMPATCH, {"-o", "out", "image.sfc", "p.ups"}, 0},
        {ROMPATCH, {"--fix", "-o", "out", "image.sfc", "p.ips", "then.bps", "last.ips"}, 0},
        {ROMPATCH, {"-o", "out", "big.sfc", "p.ips"}, 0},
        {ROMPATCH, {"-o", "-", "image.sfc", "p.ips", "then.bps"}, 0},
        // The checksum pair the patch writes: made for the image without a
        // copier header (refused), laid with the shift, or on another image.
        {ROMPATCH, {"-o", "out", "copier.smc", "hack.ips"}, 1},
        {ROMPATCH, {"--shift", "0x200", "-o", "out", "copier.smc", "hack.ips"}, 0},
        {ROMPATCH, {"-o", "out", "other.sfc", "hack.ips"}, 0},
        // Beside a UPS patch: the run laid again with the IPS patch moved.
        {ROMPATCH, {"-o", "out", "copier.smc", "header.ups", "hack.ips"}, 1},
        {ROMDIFF, {"--ips", "image.sfc", "modified.sfc", "out"}, 0},
        {ROMDIFF, {"--ips", "big.sfc", "big_modified.sfc", "out"}, 0},
        {ROMDIFF, {"--bps", "image.sfc", "modified.sfc", "out"}, 0},
        {ROMDIFF, {"--bps", "copier.smc", "copier_modified.smc", "out"}, 0},
        {ROMDIFF, {"--bps", "--metadata", "p.ips", "image.sfc", "modified.sfc", "out"}, 0},
        {ROMDIFF, {"--ups", "image.sfc", "modified.sfc", "out"}, 0},
        {ROMDIFF, {"--ups", "copier.smc", "copier_modified.smc", "out"}, 0},
        {ROMDIFF, {"image.sfc", "modified.sfc", "-"}, 0},
        {PATCHINFO, {"p.ips"}, 0},
        {PATCHINFO, {"p.bps"}, 0},
        {PATCHINFO, {"p.ups"}, 0},
        {PATCHINFO, {"--json", "p.ips"}, 0},
        {PATCHINFO, {"--summary", "--json", "p.bps"}, 0},
        // Every verdict's way: the checksum pair laid on copies, the CRC-32s,
        // a readme's hashes.
        {ROMID, {"--no-dat", "image.sfc", "copier.smc", "hack.ips"}, 0},
        {ROMID, {"--no-dat", "--json", "image.sfc", "other.sfc", "p.bps", "p.ups", "then.bps"}, 0},
        {ROMID, {"--no-dat", "image.sfc", "p.ips", "--readme", "notes.txt"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a[0] == '-' || (a[0] >= '0' && a[0] <= '9') ? a : dir + a);
        const std::string what = testing::PrintToString(c.args);
        write_file(dir + "out", "old");
        const std::vector<std::string> files = list_dir(dir);
        const RunResult want = run_program(c.program.path, args);
        EXPECT_EQ(want.status, c.status) << what << ": " << want.err;
        const std::string want_out = read_file(dir + "out");

        // The copy, counting its allocations.
        write_file(dir + "out", "old");
        RunResult r = run_failing(c.program, args, 0);
        const std::size_t at = r.err.rfind("failalloc: ");
        ASSERT_NE(at, std::string::npos) << what << ": " << r.err;
        const long count = std::atol(r.err.c_str() + at + 11);
        r.err.erase(at);
        EXPECT_EQ(r.status, want.status) << what;
        EXPECT_TRUE(r.out == want.out) << what;
        EXPECT_EQ(r.err, want.err) << what;
        EXPECT_TRUE(read_file(dir + "out") == want_out) << what;
        EXPECT_GT(count, 0) << what;

        const std::string oom = std::string(c.program.name) + ": Out of memory.\n";
        for (long n = 1; n <= count; ++n) {
            write_file(dir + "out", "old");
            r = run_failing(c.program, args, n);
            const std::string where = what + ", allocation " + std::to_string(n) + " failing";
            const std::string laid = read_file(dir + "out");
            EXPECT_EQ(list_dir(dir), files) << where;
            // What the program gives: the allocation came after a refusal,
            // or another way took its place.
            if (r.status == want.status && r.err == want.err && r.out == want.out && laid == want_out)
                continue;
            EXPECT_TRUE(laid == "old") << where;
            EXPECT_EQ(r.status, 1) << where << ": " << r.err;
            EXPECT_EQ(r.err, oom) << where;
            // patchinfo's report streams: standard output holds its start,
            // as far as it went before the failure. romid reports the files
            // it read, one that memory failed left out as one it could not
            // read. The others write nothing.
            if (&c.program != &ROMID) {
                EXPECT_TRUE(r.out == (&c.program == &PATCHINFO ? want.out.substr(0, r.out.size()) : "")) << where;
            }
        }
    }
}

// A patch refused by its CRC-32s is refused before anything of the size it
// claims is allocated: every allocation past 64 MiB fails, and the refusal
// is still the program's own. A BPS patch whose source is right, and any
// under --force, is laid: the claim is then allocated, within 2 GiB.
TEST(FailAlloc, ClaimedSizesAreAllocatedOnlyOnceTheCrc32sAgree)
{
    const std::string dir = make_temp_dir();
    const std::string a(4096, 'a'), other(4096, 'b');
    const std::uint64_t claim = std::uint64_t{256} << 20;
    write_file(dir + "a.sfc", a);
    write_file(dir + "other.sfc", other);
    // The right input's CRC-32, and an output CRC-32 no image has.
    write_file(dir + "big.ups", make_ups_of(a.size(), claim, "", make_crc32(a), 0x12345678));
    // The source read, then its last byte copied on to the claim.
    write_file(dir + "big.bps", make_bps_of(a.size(), claim, "",
                                            make_number((a.size() - 1) << 2) + make_number((claim - a.size() - 1) << 2 | 3) +
                                                make_number((a.size() - 1) << 1),
                                            make_crc32(a), 0x12345678));
    const std::string oom = "rompatch: Out of memory.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;   // "@" stands for the folder
    } cases[] = {
        {{"a.sfc", "big.ups"}, "@big.ups: The result is not the patch's target: its CRC-32 is wrong.\n"},
        {{"other.sfc", "big.bps"}, "@big.bps: Not made for this image: the patch wants CRC-32 " + make_hex32(make_crc32(a)) +
                                       ", the image's is " + make_hex32(make_crc32(other)) + ".\n"},
        {{"a.sfc", "big.bps"}, oom},
        {{"--force", "other.sfc", "big.ups"}, oom},
    };
    setenv("CARTKIT_FAIL_LARGER", std::to_string(64 << 20).c_str(), 1);
    for (const auto& c : cases) {
        std::vector<std::string> args{"-o", dir + "out"};
        for (const std::string& s : c.args)
            args.push_back(s[0] == '-' ? s : dir + s);
        const RunResult r = run_program(ROMPATCH_FAILALLOC_PATH, args);
        std::string err = c.err;
        if (err[0] == '@')
            err.replace(0, 1, dir);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, err) << testing::PrintToString(c.args);
    }
    unsetenv("CARTKIT_FAIL_LARGER");
}

#else

TEST(FailAlloc, EveryAllocationFailingIsAFailure)
{
    GTEST_SKIP() << "no fail-alloc copies of the programs in this build (they need GNU ld's --wrap)";
}

#endif

}  // namespace
