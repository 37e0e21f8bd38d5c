// SPDX-License-Identifier: Zlib
// programs_test.cpp -- what every program of the package does alike: --help,
// --version, and the usage line for arguments it cannot take.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cartkit/version.h>

#include "run.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

struct Program {
    const char* path;
    std::string name;
    std::string usage;
    int trouble;                       // the exit status of a failure
    std::vector<std::string> options;  // the options it takes, which its help explains
};

const std::vector<std::string> ROMPATCH_TAKES = {"--fix", "--strict", "--force", "--exact", "--undo", "--shift", "-o"};

const Program Programs[] = {
    {ROMGAP_PATH, "romgap", "Usage: romgap <rom.smc> <zero>\n", 1, {}},
    {ROMSUM_PATH, "romsum",
     "Usage: romsum [--fix] [--lorom | --hirom | --exhirom] [--copier | --no-copier] [--quiet] IMAGE\n", 2,
     {"--fix", "--lorom", "--hirom", "--exhirom", "--copier", "--no-copier", "--quiet"}},
    {GAPMAP_PATH, "gapmap", "Usage: gapmap [--quiet] [LISTING]\n", 1, {"--quiet"}},
    {PATCHINFO_PATH, "patchinfo", "Usage: patchinfo [--summary] [--json] [--quiet] PATCH\n", 1,
     {"--summary", "--json", "--quiet"}},
    {PATCHCONV_PATH, "patchconv", "Usage: patchconv [--quiet] <patch.ips> <output.zuv>\n", 1, {"--quiet"}},
    {ROMPATCH_PATH, "rompatch",
     "Usage: rompatch [--fix] [--strict] [--force] [--exact] [--undo] [--shift N] [--quiet] [-o OUT] IMAGE PATCH...\n", 1,
     {"--fix", "--strict", "--force", "--exact", "--undo", "--shift", "-o", "--quiet"}},
    {ROMDIFF_PATH, "romdiff", "Usage: romdiff [--ips | --bps | --ups] [--exact] [--metadata FILE] [--quiet] ORIGINAL MODIFIED PATCH\n",
     1, {"--ips", "--bps", "--ups", "--exact", "--metadata", "--quiet"}},
    {ROMID_PATH, "romid", "Usage: romid [--dat FILE]... [--no-dat] [--readme FILE]... [--json] FILE...\n", 2,
     {"--dat", "--no-dat", "--readme", "--json"}},
    {ROMHEADER_PATH, "romheader", "Usage: romheader (--strip [--keep FILE] | --add [--header FILE]) IMAGE OUT\n", 1,
     {"--strip", "--add", "--keep", "--header"}},
    // The old names.
    {IPSINFO_PATH, "ipsinfo", "Usage: ipsinfo [--summary] [--json] PATCH\n", 1, {"--summary", "--json"}},
    {IPSPATCH_PATH, "ipspatch", "Usage: ipspatch [--fix] [--strict] [--shift N] -o OUT IMAGE PATCH [PATCH...]\n", 1,
     ROMPATCH_TAKES},
    {IPSDIFF_PATH, "ipsdiff", "Usage: ipsdiff ORIGINAL MODIFIED PATCH\n", 1, {}},
};

// The exit status of an input that cannot be read: romid's is 1, below its
// usage error's.
int unread_status(const Program& p)
{
    return p.name == "romid" ? 1 : p.trouble;
}

// The column where the help's explanations start.
constexpr std::size_t HELP_COLUMN = 20;

// The table above holds every program of the package's list, and no other.
TEST(Programs, TableIsTheList)
{
    const std::vector<std::string> listed = {
#define CARTKIT_PROGRAM(name) #name,
#define CARTKIT_ALIAS(old, name) #old,
#include "tools/programs.h"
#undef CARTKIT_ALIAS
#undef CARTKIT_PROGRAM
    };
    std::vector<std::string> tested;
    for (const Program& p : Programs)
        tested.push_back(p.name);
    EXPECT_EQ(tested, listed);
}

// --help: the usage line, a line of what the program does, an empty line,
// then each operand and option with its explanation, aligned, lines of 79
// columns at most, and the man page named last.
TEST(Programs, HelpExplainsEveryOption)
{
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        const RunResult r = run_program(p.path, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string& help = r.out;
        ASSERT_EQ(help.compare(0, p.usage.size(), p.usage), 0) << help;
        const std::string man = "\n\nSee man " + p.name + " for the details, the messages and the exit status.\n";
        ASSERT_GT(help.size(), p.usage.size() + man.size());
        EXPECT_EQ(help.substr(help.size() - man.size()), man) << help;
        // What it does, on one line, then the lines of the operands and
        // options.
        const std::size_t what = p.usage.size(), blank = help.find('\n', what);
        EXPECT_GT(blank, what + 1) << help;
        EXPECT_EQ(help.substr(blank, 2), "\n\n") << help;
        std::vector<std::string> lines, labels;
        for (std::size_t at = blank + 2; at < help.size() - man.size() + 1;) {
            const std::size_t end = help.find('\n', at);
            lines.push_back(help.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].substr(2, 1), " ") << "the first is no operand's or option's";
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 79u) << line;
            ASSERT_GT(line.size(), HELP_COLUMN) << line;
            EXPECT_NE(line[HELP_COLUMN], ' ') << line;
            EXPECT_EQ(line.substr(HELP_COLUMN - 2, 2), "  ") << line;
            EXPECT_EQ(line.compare(0, 2, "  "), 0) << line;
            if (line[2] != ' ')
                labels.push_back(line.substr(2, line.find(' ', 2) - 2));
            else
                EXPECT_EQ(line.find_first_not_of(' '), HELP_COLUMN) << line;
        }
        std::vector<std::string> explained = p.options;
        explained.push_back("--help");
        explained.push_back("--version");
        for (const std::string& option : explained)
            EXPECT_NE(std::find(labels.begin(), labels.end(), option), labels.end()) << option << "\n" << help;
    }
}

TEST(Programs, HelpAndVersion)
{
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        const std::string version = p.name + " " + CARTKIT_VERSION + "\n";
        const std::string help = run_program(p.path, {"--help"}).out;
        struct Case {
            std::vector<std::string> args;
            std::string out;
        } cases[] = {
            {{"--help"}, help},
            {{"--version"}, version},
            // Anywhere before "--", and the first of the two wins.
            {{"x", "--version", "--help"}, version},
            {{"--help", "--version", "x", "y"}, help},
        };
        for (const Case& c : cases) {
            RunResult r = run_program(p.path, c.args);
            EXPECT_EQ(r.status, 0) << c.args[0];
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
        // Wrong arguments still get the usage line on standard error (an
        // image and patches are rompatch's command line, without -o too).
        // romid takes any number of files, but not none.
        RunResult r = run_program(p.path, p.name == "rompatch" ? std::vector<std::string>{"a"}
                                          : p.name == "romid"  ? std::vector<std::string>{}
                                                               : std::vector<std::string>{"a", "b", "c", "d"});
        EXPECT_EQ(r.status, p.trouble);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, p.usage);
        // After "--", "--help" is a name like any other.
        r = run_program(p.path, {"--", "--help"});
        EXPECT_EQ(r.status, unread_status(p));
        EXPECT_EQ(r.out, "");
#ifndef _WIN32
        r = run_program(p.path, {"--help"}, "", "/dev/full");
        EXPECT_EQ(r.status, p.trouble);
        EXPECT_EQ(r.err, p.name + ": Write error.\n");
#endif
    }
}

// The one option reader: a usage error names the option and what was wrong
// before the usage line; "--" ends the options in every program, and values
// come as the next argument or in the same one.
TEST(Programs, OptionsReadAlike)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "p.ips", "PATCHEOF");
    write_file(dir + "--json", "PATCHEOF");
    const std::string image(0x8000, '\0');
    write_file(dir + "a.sfc", image);
    const auto usage = [](const std::string& name) {
        for (const Program& p : Programs)
            if (p.name == name)
                return p.usage;
        return std::string();
    };
    const std::string ipspatch_usage = usage("ipspatch"), ipsinfo_usage = usage("ipsinfo");
    struct Case {
        const char* path;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {IPSPATCH_PATH, {"-o"}, 1, "ipspatch: -o: Needs a value.\n" + ipspatch_usage},
        {IPSPATCH_PATH, {"--fix=1", "-o", "-", dir + "a.sfc", dir + "p.ips"}, 1,
         "ipspatch: --fix: Takes no value.\n" + ipspatch_usage},
        {IPSPATCH_PATH, {"--shift=", "-o", "-", dir + "a.sfc", dir + "p.ips"}, 1,
         "ipspatch: --shift: Not a number.\n" + ipspatch_usage},
        {IPSPATCH_PATH, {"--shift=0x10", "-o-", dir + "a.sfc", dir + "p.ips"}, 0,
         dir + "p.ips: Changes nothing: already applied?\n"},
        {IPSINFO_PATH, {"--summary", "--summary", dir + "p.ips"}, 1, "ipsinfo: --summary: Given twice.\n" + ipsinfo_usage},
        // After the operand, and "--" before the last one as anywhere else.
        {IPSINFO_PATH, {dir + "p.ips", "--summary", "--"}, 0, ""},
        {IPSINFO_PATH, {"--", dir + "--json"}, 0, ""},
        {IPSINFO_PATH, {"--summary", "--", dir + "p.ips", "--json"}, 1, ipsinfo_usage},
        {ROMSUM_PATH, {"--", "--fix"}, 2, "--fix: File not found\n"},
        // romgap's fill byte may have a sign.
        {ROMGAP_PATH, {dir + "a.sfc", "-1"}, 0, dir + "a.sfc: Bad checksum.\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_program(c.path, c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

#ifndef _WIN32
// The arguments that make program p read the file in, writing any output
// into dir.
std::vector<std::string> reading(const Program& p, const std::string& in, const std::string& dir)
{
    if (p.name == "romgap")
        return {in, "00"};
    if (p.name == "patchconv")
        return {in, dir + "o.zuv"};
    if (p.name == "ipspatch" || p.name == "rompatch")
        return {"-o", dir + "o.sfc", in, dir + "p.ips"};
    if (p.name == "ipsdiff" || p.name == "romdiff")
        return {in, dir + "b.sfc", dir + "p.ips"};
    if (p.name == "romheader")
        return {"--strip", in, dir + "o.sfc"};
    return {in};
}

TEST(Programs, UnreadableFileIsPermissionDenied)
{
    std::string dir = make_temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    write_file(dir + "secret", "PATCHEOF");
    ASSERT_EQ(chmod((dir + "secret").c_str(), 0200), 0);
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        if (!can_run_unprivileged(p.path))
            GTEST_SKIP() << "running as root, and nobody cannot run " << p.path;
        RunResult r = run_unprivileged(p.path, reading(p, dir + "secret", dir));
        EXPECT_EQ(r.status, unread_status(p));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, dir + "secret: Permission denied.\n");
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"secret"});
}

// A directory, and a device that never ends, as an input: named at once,
// with nothing read.
TEST(Programs, DirectoriesAndEndlessDevices)
{
    std::string dir = make_temp_dir();
    write_file(dir + "p.ips", "PATCHEOF");
    write_file(dir + "b.sfc", "b");
    const std::string sub = dir + "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    for (const Program& p : Programs) {
        SCOPED_TRACE(p.name);
        // romgap, patchconv and ipsinfo keep their own words for a directory.
        const std::string said = p.name == "romgap"      ? "File not found"
                                 : p.name == "patchconv" || p.name == "ipsinfo" ? "Could not load ips file."
                                 : p.name == "patchinfo"                          ? "Could not load patch file."
                                                                                  : "Is a directory.";
        RunResult r = run_program(p.path, reading(p, sub, dir));
        EXPECT_EQ(r.status, unread_status(p));
        EXPECT_EQ(r.err, sub + ": " + said + "\n");
    }
    struct Case {
        const char* path;
        std::vector<std::string> args;
    } endless[] = {
        {IPSPATCH_PATH, {"-o", dir + "o.sfc", "/dev/zero", dir + "p.ips"}},
        {IPSPATCH_PATH, {"-o", dir + "o.sfc", dir + "b.sfc", "/dev/zero"}},
        {IPSDIFF_PATH, {"/dev/zero", dir + "b.sfc", dir + "o.ips"}},
        {IPSDIFF_PATH, {dir + "b.sfc", "/dev/zero", dir + "o.ips"}},
    };
    for (const Case& c : endless) {
        RunResult r = run_program(c.path, c.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, "/dev/zero: Not a regular file.\n");
    }
    // Standard input: a device is refused, and a patch that is none is known
    // by its first bytes, however much follows.
    RunResult r = run_program(IPSPATCH_PATH, {"-o", dir + "o.sfc", "-", dir + "p.ips"}, "/dev/zero");
    EXPECT_EQ(r.err, "-: Not a regular file.\n");
    r = run_program("/bin/sh", {"-c", "cat /dev/zero | \"$0\" -o \"$1\" \"$2\" -", IPSPATCH_PATH, dir + "o.sfc",
                                dir + "b.sfc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Not an IPS patch.\n");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"b.sfc", "p.ips", "sub"}));
}

// With CARTKIT_PROGRESS=now, the programs whose work can be long draw the
// line of how far it is on any standard error, as on a terminal once a
// second has passed, and erase it at the end; --quiet draws none and
// changes nothing else.
TEST(Programs, ProgressLineAndQuiet)
{
    const std::string dir = make_temp_dir();
    const std::string sample = read_file("sample.sfc");
    // 1 MiB: read in pieces, and mapped for an IPS patch laid a window at a time.
    write_file(dir + "image.sfc", sample + sample + sample + sample);
    write_file(dir + "patch.ips", std::string("PATCH\0\0\x10\0\x04" "abcdEOF", 17));
    struct Case {
        const char* path;
        std::string name, what;
        std::vector<std::string> args;
    } cases[] = {
        {ROMSUM_PATH, "romsum", "reading the image", {dir + "image.sfc"}},
        {ROMPATCH_PATH, "rompatch", "writing the result", {"-o", dir + "out.sfc", dir + "image.sfc", dir + "patch.ips"}},
        {PATCHCONV_PATH, "patchconv", "converting the patch", {dir + "patch.ips", dir + "out.zuv"}},
    };
    setenv("CARTKIT_PROGRESS", "now", 1);
    for (const Case& c : cases) {
        const RunResult shown = run_program(c.path, c.args);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--quiet");
        const RunResult quiet = run_program(c.path, args);
        EXPECT_TRUE(progress_lines(shown.err, c.name + ": " + c.what + ": ")) << testing::PrintToString(shown.err);
        EXPECT_EQ(quiet.err, "") << c.name;
        EXPECT_EQ(quiet.out, shown.out) << c.name;
        EXPECT_EQ(quiet.status, shown.status) << c.name;
    }
    unsetenv("CARTKIT_PROGRESS");
}

// Standard input a terminal that fails before its first byte.
TEST(Programs, ReadErrorBeforeTheFirstByte)
{
    std::string dir = make_temp_dir();
    for (const Program& p : Programs) {
        if (p.name == "romgap" || p.name == "romsum")
            continue;  // they read no standard input
        SCOPED_TRACE(p.name);
        RunResult r = run_with_failing_input(p.path, reading(p, "-", dir), "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "-: Read error.\n");
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{});
}

// A closed standard stream is not taken by the next file opened: output to
// a closed standard output fails as a write error, a closed standard input
// reads as one that fails.
TEST(Programs, ClosedStandardStreams)
{
    std::string dir = make_temp_dir();
    const std::string patch = std::string("PATCH\0\0\x10\0\x01ZEOF", 14);
    write_file(dir + "p.ips", patch);
    write_file(dir + "image.sfc", std::string(0x8000, '\0'));
    struct Case {
        const char* path;
        std::vector<std::string> args;
        int closed;
        int status;
        std::string err;
    } cases[] = {
        {PATCHCONV_PATH, {dir + "p.ips", "-"}, 1, 1, "-: Write error.\n"},
        {PATCHCONV_PATH, {"-", dir + "o.zuv"}, 0, 1, "-: Read error.\n"},
        {IPSINFO_PATH, {dir + "p.ips"}, 1, 1, "ipsinfo: Write error.\n"},
        {GAPMAP_PATH, {}, 0, 1, "-: Read error.\n"},
        {IPSPATCH_PATH, {"-o", "-", dir + "image.sfc", dir + "p.ips"}, 1, 1, "-: Write error.\n"},
        {IPSPATCH_PATH, {"-o", dir + "o.sfc", "-", dir + "p.ips"}, 0, 1, "-: Read error.\n"},
        {IPSDIFF_PATH, {dir + "p.ips", dir + "image.sfc", "-"}, 1, 1, "-: Write error.\n"},
        {IPSDIFF_PATH, {dir + "p.ips", "-", dir + "o.ips"}, 0, 1, "-: Read error.\n"},
        {ROMGAP_PATH, {dir + "image.sfc", "00"}, 1, 1, dir + "image.sfc: Bad checksum.\nromgap: Write error.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_closed(c.path, c.args, c.closed);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.closed;
        EXPECT_EQ(r.err, c.err) << c.path << " " << c.closed;
    }
    EXPECT_EQ(read_file(dir + "p.ips"), patch);
    EXPECT_EQ(read_file(dir + "image.sfc"), std::string(0x8000, '\0'));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"image.sfc", "p.ips"}));
}
#endif

}  // namespace
