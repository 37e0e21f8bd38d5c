// programs_test.cpp -- what every program of the package does alike: --help,
// --version, and the usage line for arguments it cannot take.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

namespace {

struct Program {
    const char* path;
    std::string name;
    std::string usage;
    int trouble;   // the exit status of a failure
};

const Program Programs[] = {
    {ROMGAP_PATH, "romgap", "Usage: romgap <rom.smc> <zero>\n", 1},
    {ROMSUM_PATH, "romsum",
     "Usage: romsum [--fix] [--lorom | --hirom | --exhirom] [--copier | --no-copier] IMAGE\n", 2},
    {GAPMAP_PATH, "gapmap", "Usage: gapmap [LISTING]\n", 1},
    {IPSINFO_PATH, "ipsinfo", "Usage: ipsinfo [--summary] [--json] PATCH\n", 1},
    {PATCHCONV_PATH, "patchconv", "Usage: patchconv <patch.ips> <output.zuv>\n", 1},
    {IPSPATCH_PATH, "ipspatch", "Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]\n", 1},
    {IPSDIFF_PATH, "ipsdiff", "Usage: ipsdiff ORIGINAL MODIFIED PATCH\n", 1},
};

TEST(Programs, HelpAndVersion)
{
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        const std::string version = p.name + " " + CARTKIT_VERSION + "\n";
        struct Case {
            std::vector<std::string> args;
            std::string out;
        } cases[] = {
            {{"--help"}, p.usage},
            {{"--version"}, version},
            // Anywhere before "--", and the first of the two wins.
            {{"x", "--version", "--help"}, version},
            {{"--help", "--version", "x", "y"}, p.usage},
        };
        for (const Case& c : cases) {
            RunResult r = run_program(p.path, c.args);
            EXPECT_EQ(r.status, 0) << c.args[0];
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
        // Wrong arguments still get the usage line on standard error.
        RunResult r = run_program(p.path, {"a", "b", "c", "d"});
        EXPECT_EQ(r.status, p.trouble);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, p.usage);
        // After "--", "--help" is a name like any other.
        r = run_program(p.path, {"--", "--help"});
        EXPECT_EQ(r.status, p.trouble);
        EXPECT_EQ(r.out, "");
#ifndef _WIN32
        r = run_program(p.path, {"--help"}, "", "/dev/full");
        EXPECT_EQ(r.status, p.trouble);
        EXPECT_EQ(r.err, p.name + ": Write error.\n");
#endif
    }
}

}  // namespace
