// SPDX-License-Identifier: Zlib
// ipsdiff_test.cpp -- the ipsdiff program as a process: the patch it writes,
// its inputs and outputs, its messages and exit status.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ips_reference.h"
#include "run.h"

namespace {

// Runs ipsdiff as a child process and compares its exit status, standard output and standard error
// with exact text. Good patches are checked twice: byte for byte against a literal, then by laying
// them on the source image with reference_lay and comparing the result with the target image. The
// tests work in fresh temporary directories, so a name such as p.ips never carries over from one
// test to another. The failure cases share one directory, whose contents are examined after the
// last of them.
RunResult ipsdiff(const std::vector<std::string>& args, const std::string& stdin_path = "")
{
    return run_program(IPSDIFF_PATH, args, stdin_path);
}

const char USAGE[] = "Usage: ipsdiff ORIGINAL MODIFIED PATCH\n";

TEST(Ipsdiff, WritesThePatch)
{
    const std::string dir = make_temp_dir();
    std::string original(0x20000, '\0'), modified;
    // Neighbouring bytes differ by 13 modulo 256, so the original holds no runs of its own. None
    // of the 40 bytes from 0x8000 is already FF, so the replacement below changes each one and
    // must come out as a single run.
    for (std::size_t k = 0; k < original.size(); ++k)
        original[k] = static_cast<char>(k * 13 + k / 256);
    modified = original;
    modified.replace(0x100, 3, "abc");
    modified.replace(0x8000, 40, std::string(40, '\xFF'));
    modified += "tail";
    write_file(dir + "a.sfc", original);
    write_file(dir + "b.sfc", modified);
    RunResult r = ipsdiff({dir + "a.sfc", dir + "b.sfc", dir + "p.ips"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The explicit length 33 keeps the embedded zero bytes: 5 for PATCH, 8 for the data record, 8
    // for the run (offset 008000, size 0, count 0028, value FF), 9 for the tail record and 3 for
    // EOF. The literal is split before "abc" because those letters would otherwise be read as more
    // hex digits of \x03.
    const std::string want = std::string("PATCH\x00\x01\x00\x00\x03" "abc" "\x00\x80\x00\x00\x00\x00\x28\xFF"
                                         "\x02\x00\x00\x00\x04" "tail" "EOF", 33);
    EXPECT_EQ(read_file(dir + "p.ips"), want);
    EXPECT_EQ(reference_lay(original, want), modified);

    // The other way: the truncation field, and the old bytes back.
    r = ipsdiff({dir + "b.sfc", dir + "a.sfc", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(reference_lay(modified, r.out), original);
    // The original is 0x20000 bytes long, four fewer than the source here, so 02 00 00 must follow
    // the marker.
    EXPECT_EQ(r.out.substr(r.out.size() - 6), std::string("EOF\x02\x00\x00", 6));

    // Either image from standard input; identical images give the empty patch.
    r = ipsdiff({"-", dir + "b.sfc", "-"}, dir + "a.sfc");
    EXPECT_EQ(r.out, want);
    // After "--" a lone "-" still means standard input, here the modified image.
    r = ipsdiff({dir + "a.sfc", "--", "-", dir + "q.ips"}, dir + "b.sfc");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "q.ips"), want);
    r = ipsdiff({dir + "a.sfc", dir + "a.sfc", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "PATCHEOF");
}

TEST(Ipsdiff, Failures)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "a.sfc", "abcd");
    write_file(dir + "p.ips", "old");
    write_file(dir + "big.sfc", std::string(0x1000001, 'x'));
    // Exactly 16 MiB is 0x1000000, one more than a three-byte truncation field can hold. It is
    // refused only because big.sfc, the original, is one byte longer and the patch would have to
    // shorten it.
    write_file(dir + "full.sfc", std::string(0x1000000, 'x'));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, USAGE},
        {{dir + "a.sfc", dir + "a.sfc"}, USAGE},
        {{dir + "a.sfc", dir + "a.sfc", dir + "p.ips", "x"}, USAGE},
        {{"-x", dir + "a.sfc", dir + "p.ips"}, std::string("ipsdiff: Unknown option -x.\n") + USAGE},
        {{"-", "-", dir + "p.ips"}, USAGE},  // standard input holds one image
        {{dir + "missing", dir + "a.sfc", dir + "p.ips"}, dir + "missing: File not found\n"},
        {{dir + "a.sfc", dir + "missing", dir + "p.ips"}, dir + "missing: File not found\n"},
        {{dir + "a.sfc", dir, dir + "p.ips"}, dir + ": Is a directory.\n"},
        {{dir + "a.sfc", dir + "big.sfc", dir + "p.ips"}, dir + "big.sfc: Over 16 MiB, too large for an IPS patch.\n"},
        {{dir + "big.sfc", dir + "full.sfc", dir + "p.ips"},
         dir + "full.sfc: 16 MiB and shorter than the original: no truncation can give that length.\n"},
        {{dir + "a.sfc", dir + "a.sfc", dir + "no/dir/p.ips"}, dir + "no/dir/p.ips: Can't open for write.\n"},
        {{dir + "a.sfc", dir + "a.sfc", dir}, dir + ": Can't open for write.\n"},
        // The patch in place of an image, by any name.
        {{dir + "a.sfc", dir + "p.ips", dir + "p.ips"}, dir + "p.ips: Same file as an image.\n"},
        {{dir + "p.ips", dir + "a.sfc", dir + "./p.ips"}, dir + "./p.ips: Same file as an image.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = ipsdiff(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        // The whole of standard error must match, so an extra line fails the case too.
        EXPECT_EQ(r.err, c.err);
    }
    // Nothing was made or replaced.
    EXPECT_EQ(read_file(dir + "p.ips"), "old");
    // An exact listing also catches a leftover temporary file.
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.sfc", "big.sfc", "full.sfc", "p.ips"}));
}

#ifndef _WIN32
TEST(Ipsdiff, ReadErrorWritesNothing)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "a.sfc", "abcd");
    // "abce" differs from a.sfc in its last byte, so taking the error for the end of input would
    // give a believable one-byte patch.
    RunResult r = run_with_failing_input(IPSDIFF_PATH, {dir + "a.sfc", "-", dir + "p.ips"}, "abce");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Read error.\n");
    EXPECT_FALSE(file_exists(dir + "p.ips"));
}
#endif

}  // namespace
