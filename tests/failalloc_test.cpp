// failalloc_test.cpp -- the allocation-failure table: each command line run
// by the programs' fail-alloc copies (failalloc.cpp) once for every
// allocation it makes, that allocation failing. Every such run must fail as
// the program fails when memory runs out: one line on standard error, on
// standard output no more than the start of the report, a nonzero status, no block left allocated, and
// OUT as it was, with no temporary file beside it. The run in which no
// allocation fails must give what the program itself gives.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_make.h"
#include "run.h"

namespace {

#ifdef ROMPATCH_FAILALLOC_PATH

struct Case {
    const char* program;   // the program, whose name its messages give
    const char* copy;      // its fail-alloc copy
    std::vector<std::string> args;   // file names relative to the case's folder
};

// Runs the command line, the nth allocation failing (none for 0).
RunResult run_failing(const char* program, const std::vector<std::string>& args, long n)
{
    if (n)
        setenv("CARTKIT_FAIL_ALLOC", std::to_string(n).c_str(), 1);
    RunResult r = run_program(program, args);
    unsetenv("CARTKIT_FAIL_ALLOC");
    return r;
}

TEST(FailAlloc, EveryAllocationFailingIsAFailure)
{
    const std::string dir = make_temp_dir();
    // The package's sample, whose checksum --fix sets.
    const std::string image = read_file("sample.sfc");
    std::string modified = image;
    modified.replace(0x100, 5, "hack!");
    modified.replace(0x4000, 300, std::string(300, '\xEA'));
    modified += "more bytes at the end";
    const std::string ips =
        "PATCH" + make_ips_record(0x100, "hack!") + make_ips_run(0x4000, 300, '\xEA') + "EOF";
    std::string after_ips = image;
    after_ips.replace(0x100, 5, "hack!");
    after_ips.replace(0x4000, 300, std::string(300, '\xEA'));
    // An image of a MiB or more, which rompatch lays a window at a time.
    std::string big;
    while (big.size() < 0x180000)
        big += image;
    std::string big_modified = big;
    big_modified.replace(0x100, 5, "hack!");
    big_modified.replace(0x150000, 7, "changed");
    write_file(dir + "big.sfc", big);
    write_file(dir + "big_modified.sfc", big_modified);
    write_file(dir + "image.sfc", image);
    write_file(dir + "modified.sfc", modified);
    write_file(dir + "p.ips", ips);
    write_file(dir + "p.bps", make_bps(image, modified, "meta"));
    write_file(dir + "p.ups", make_ups(image, modified));
    write_file(dir + "then.bps", make_bps(after_ips, modified));
    write_file(dir + "last.ips", "PATCH" + make_ips_record(0x10, "last") + "EOF");

    const Case cases[] = {
        {"rompatch", ROMPATCH_FAILALLOC_PATH, {"-o", "out", "image.sfc", "p.ips"}},
        {"rompatch", ROMPATCH_FAILALLOC_PATH, {"-o", "out", "image.sfc", "p.bps"}},
        {"rompatch", ROMPATCH_FAILALLOC_PATH, {"-o", "out", "image.sfc", "p.ups"}},
        {"rompatch", ROMPATCH_FAILALLOC_PATH, {"--fix", "-o", "out", "image.sfc", "p.ips", "then.bps", "last.ips"}},
        {"rompatch", ROMPATCH_FAILALLOC_PATH, {"-o", "out", "big.sfc", "p.ips"}},
        {"rompatch", ROMPATCH_FAILALLOC_PATH, {"-o", "-", "image.sfc", "p.ips", "then.bps"}},
        {"romdiff", ROMDIFF_FAILALLOC_PATH, {"--ips", "image.sfc", "modified.sfc", "out"}},
        {"romdiff", ROMDIFF_FAILALLOC_PATH, {"--ips", "big.sfc", "big_modified.sfc", "out"}},
        {"romdiff", ROMDIFF_FAILALLOC_PATH, {"--bps", "image.sfc", "modified.sfc", "out"}},
        {"patchinfo", PATCHINFO_FAILALLOC_PATH, {"p.ips"}},
        {"patchinfo", PATCHINFO_FAILALLOC_PATH, {"p.bps"}},
        {"patchinfo", PATCHINFO_FAILALLOC_PATH, {"p.ups"}},
        {"patchinfo", PATCHINFO_FAILALLOC_PATH, {"--json", "p.ips"}},
        {"patchinfo", PATCHINFO_FAILALLOC_PATH, {"--summary", "--json", "p.bps"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a[0] == '-' ? a : dir + a);
        const std::string what = testing::PrintToString(c.args);
        write_file(dir + "out", "old");
        const std::vector<std::string> files = list_dir(dir);

        // What the program itself gives, which the copy must give too when
        // no allocation fails.
        write_file(dir + "out", "old");
        const std::string program_path = c.program == std::string("rompatch") ? ROMPATCH_PATH
                                         : c.program == std::string("romdiff") ? ROMDIFF_PATH
                                                                               : PATCHINFO_PATH;
        const RunResult want = run_program(program_path, args);
        ASSERT_EQ(want.status, 0) << what << ": " << want.err;
        const std::string want_out = read_file(dir + "out");

        const std::string oom = std::string(c.program) + ": Out of memory.\n";
        long n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 1000) << what << ": no run without a failing allocation";
            write_file(dir + "out", "old");
            const RunResult r = run_failing(c.copy, args, n);
            if (r.status == 0) {
                EXPECT_EQ(r.out, want.out) << what << ", allocation " << n;
                EXPECT_EQ(r.err, want.err) << what << ", allocation " << n;
                EXPECT_EQ(read_file(dir + "out"), want_out) << what << ", allocation " << n;
                break;
            }
            EXPECT_EQ(r.status, 1) << what << ", allocation " << n << ": " << r.err;
            EXPECT_EQ(r.err, oom) << what << ", allocation " << n;
            // patchinfo's report streams: standard output holds its start,
            // as far as it went before the failure. The others write
            // nothing.
            EXPECT_EQ(r.out, c.program == std::string("patchinfo") ? want.out.substr(0, r.out.size()) : "")
                << what << ", allocation " << n;
            EXPECT_EQ(read_file(dir + "out"), "old") << what << ", allocation " << n;
            EXPECT_EQ(list_dir(dir), files) << what << ", allocation " << n;
        }
        // The copy's allocations are the ones counted: the first fails.
        EXPECT_GT(n, 1) << what;
    }
}

#else

TEST(FailAlloc, EveryAllocationFailingIsAFailure)
{
    GTEST_SKIP() << "no fail-alloc copies of the programs in this build (they need GNU ld's --wrap)";
}

#endif

}  // namespace
