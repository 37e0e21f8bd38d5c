// SPDX-License-Identifier: Zlib
// cartzip_test.cpp -- images and patches read from inside zip archives, by
// every program that reads one: the one entry, the only one that fits, one
// named as ARCHIVE.zip/PATH, the refusal of several that fit, and the
// archives that are refused (damaged, cut, encrypted, split, another
// method, a wrong CRC-32), with nothing written.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"

#ifdef CARTKIT_HAVE_ZLIB
#include "zip_make.h"

namespace {

// The sample image and a patch of it (two records).
struct ZipFiles {
    std::string dir = make_temp_dir();
    std::string image = read_file("sample.sfc");
    std::string patch = make_ips({{0x100, "zipped"}, {0x3000, "again"}});
};

// out with every line that begins with label taken out.
std::string without_line(const std::string& out, const std::string& label)
{
    std::string kept;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        if (out.compare(at, label.size(), label) != 0)
            kept += out.substr(at, end - at);
        at = end;
    }
    return kept;
}

// Each program reads the one entry of an archive, stored and deflated, in
// plain and ZIP64 form, as it reads the file itself.
TEST(ZipInputs, EveryProgramReadsTheEntry)
{
    ZipFiles f;
    write_file(f.dir + "a.sfc", f.image);
    write_file(f.dir + "p.ips", f.patch);
    for (const bool deflate : {false, true}) {
        for (const bool zip64 : {false, true}) {
            SCOPED_TRACE(std::string(deflate ? "deflated" : "stored") + (zip64 ? ", ZIP64" : ""));
            write_file(f.dir + "a.zip", make_zip({{"a.sfc", f.image, deflate}}, zip64));
            write_file(f.dir + "p.zip", make_zip({{"p.ips", f.patch, deflate}}, zip64));

            const RunResult gap = run_program(ROMGAP_PATH, {f.dir + "a.zip", "00"});
            const RunResult gap_plain = run_program(ROMGAP_PATH, {f.dir + "a.sfc", "00"});
            EXPECT_EQ(gap.status, 0) << gap.err;
            EXPECT_EQ(gap.err, "");
            EXPECT_NE(gap.out.find("# Filename: " + f.dir + "a.zip\n"), std::string::npos) << gap.out;
            EXPECT_EQ(without_line(gap.out, "# Filename:"), without_line(gap_plain.out, "# Filename:"));

            const RunResult sum = run_program(ROMSUM_PATH, {f.dir + "a.zip"});
            const RunResult sum_plain = run_program(ROMSUM_PATH, {f.dir + "a.sfc"});
            EXPECT_EQ(sum.status, 0) << sum.err;
            EXPECT_EQ(without_line(sum.out, "File:"), without_line(sum_plain.out, "File:"));

            for (const char* info : {PATCHINFO_PATH, IPSINFO_PATH}) {
                const RunResult r = run_program(info, {f.dir + "p.zip"});
                const RunResult plain = run_program(info, {f.dir + "p.ips"});
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(without_line(r.out, "Patch:"), without_line(plain.out, "Patch:"));
            }

            const RunResult conv = run_program(PATCHCONV_PATH, {f.dir + "p.zip", "-"});
            const RunResult conv_plain = run_program(PATCHCONV_PATH, {f.dir + "p.ips", "-"});
            EXPECT_EQ(conv.status, 0) << conv.err;
            // Bytes 8 to 11 hold the time the object file was made.
            ASSERT_EQ(conv.out.size(), conv_plain.out.size());
            EXPECT_EQ(conv.out.substr(12), conv_plain.out.substr(12));

            for (const char* patcher : {ROMPATCH_PATH, IPSPATCH_PATH}) {
                const RunResult r = run_program(patcher, {"-o", f.dir + "out.sfc", f.dir + "a.zip", f.dir + "p.zip"});
                const RunResult plain = run_program(patcher, {"-o", "-", f.dir + "a.sfc", f.dir + "p.ips"});
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(read_file(f.dir + "out.sfc"), plain.out);
            }
            const RunResult diff = run_program(ROMDIFF_PATH, {f.dir + "a.zip", f.dir + "out.sfc", "-"});
            EXPECT_EQ(diff.status, 0) << diff.err;
            EXPECT_EQ(diff.out, run_program(ROMDIFF_PATH, {f.dir + "a.sfc", f.dir + "out.sfc", "-"}).out);
        }
    }
}

// Among several entries, the only image (by its extension and the header
// its bytes show) or the only patch (by its first bytes) is taken; where
// several fit, one line names them and how to name one, and nothing is
// written; ARCHIVE.zip/PATH names one.
TEST(ZipInputs, TheEntryThatFitsOrTheOneNamed)
{
    ZipFiles f;
    write_file(f.dir + "p.ips", f.patch);
    const std::string want = run_program(ROMPATCH_PATH, {"-o", "-", "sample.sfc", f.dir + "p.ips"}).out;
    ASSERT_FALSE(want.empty());
    // A .bin that shows no cartridge header, a text, a folder and the image;
    // the patch beside a text that begins otherwise.
    write_file(f.dir + "one.zip", make_zip({{"docs/", "", false},
                                            {"readme.txt", "A text\n"},
                                            {"music.bin", std::string(40000, '\x55')},
                                            {"game/sample.sfc", f.image}}));
    // An encrypted text and one of another method are passed over.
    write_file(f.dir + "p.zip", make_zip({{"notes.txt", "read me", true, 1},
                                          {"hack/p.ips", f.patch},
                                          {"more.txt", "text", true, 0, 14}}));
    RunResult r = run_program(ROMPATCH_PATH, {"-o", f.dir + "out.sfc", f.dir + "one.zip", f.dir + "p.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir + "out.sfc"), want);
    r = run_program(ROMGAP_PATH, {f.dir + "one.zip", "00"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A folder is no entry: the one file beside it is taken, whatever its name.
    write_file(f.dir + "dat.zip", make_zip({{"game/", "", false}, {"game/sample.dat", f.image}}));
    r = run_program(ROMPATCH_PATH, {"-o", f.dir + "out.sfc", f.dir + "dat.zip", f.dir + "p.ips"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir + "out.sfc"), want);

    write_file(f.dir + "two.zip", make_zip({{"a.sfc", f.image, false}, {"readme.txt", "text"},
                                            {"dir/b.smc", f.image}}));
    write_file(f.dir + "pp.zip", make_zip({{"a.ips", f.patch}, {"b.bps", make_bps(f.image, want)}}));
    const std::string several = f.dir + "two.zip: Several images in the zip archive: a.sfc, dir/b.smc; name one as " +
                                f.dir + "two.zip/a.sfc.\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{ROMGAP_PATH, f.dir + "two.zip", "00"},
                                                 std::vector<std::string>{ROMSUM_PATH, f.dir + "two.zip"}}) {
        r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, several);
        EXPECT_NE(r.status, 0);
    }
    r = run_program(ROMPATCH_PATH, {"-o", f.dir + "never.sfc", f.dir + "two.zip", f.dir + "p.ips"});
    EXPECT_EQ(r.err, several);
    EXPECT_EQ(r.status, 1);
    r = run_program(PATCHINFO_PATH, {f.dir + "pp.zip"});
    EXPECT_EQ(r.err, f.dir + "pp.zip: Several patches in the zip archive: a.ips, b.bps; name one as " + f.dir +
                         "pp.zip/a.ips.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(f.dir + "never.sfc"));

    // Without -o, the result is named after the entries the archives give,
    // beside the image's archive, never .zip.
    r = run_program(ROMPATCH_PATH, {f.dir + "one.zip", f.dir + "p.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir + "p.sfc"), want);
    r = run_program(ROMPATCH_PATH, {f.dir + "two.zip/dir/b.smc", f.dir + "pp.zip/a.ips"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir + "a.smc"), want);

    // Named, a folder deep; on Windows with either separator.
    std::vector<std::string> names = {f.dir + "two.zip/dir/b.smc"};
#ifdef _WIN32
    names.push_back(f.dir + "two.zip\\dir\\b.smc");
#endif
    for (const std::string& name : names) {
        r = run_program(ROMPATCH_PATH, {"-o", f.dir + "out.sfc", name, f.dir + "pp.zip/a.ips"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(f.dir + "out.sfc"), want);
    }
    r = run_program(ROMSUM_PATH, {f.dir + "two.zip/dir/b.smc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "File: " + f.dir + "two.zip/dir/b.smc");
    r = run_program(ROMSUM_PATH, {f.dir + "two.zip/b.smc"});
    EXPECT_EQ(r.err, f.dir + "two.zip/b.smc: No such entry in the zip archive.\n");
    EXPECT_EQ(r.status, 2);
    r = run_program(PATCHINFO_PATH, {f.dir + "one.zip"});
    EXPECT_EQ(r.err, f.dir + "one.zip: No patch in the zip archive.\n");
    EXPECT_EQ(r.status, 1);
    // Where none fits, the first passed over tells why.
    write_file(f.dir + "enc.zip", make_zip({{"a.txt", "text"},
                                            {"a.ips", f.patch, true, 1},
                                            {"b.ips", f.patch, true, 0, 14}}));
    r = run_program(PATCHINFO_PATH, {f.dir + "enc.zip"});
    EXPECT_EQ(r.err, f.dir + "enc.zip: Encrypted zip archive.\n");
    EXPECT_EQ(r.status, 1);
}

// A damaged, cut, encrypted or split archive, another method or a wrong
// CRC-32 is one line that says which, for images and patches alike, and
// nothing is written.
TEST(ZipInputs, RefusedArchives)
{
    ZipFiles f;
    const std::string good = make_zip({{"a.sfc", f.image}});
    std::string bad_local = good;
    bad_local[0] = 'Q';
    std::string bad_data = make_zip({{"a.sfc", f.image}});
    // The first block of the stream (after the header and "a.sfc") of the reserved type.
    bad_data[35] = 0x07;
    const struct {
        const char* what;
        std::string zip;
        const char* says;
    } cases[] = {
        {"wrong CRC-32", make_zip({{"a.sfc", f.image, true, 0, -1, 1}}), "Wrong CRC-32 in the zip archive."},
        {"stored, wrong CRC-32", make_zip({{"a.sfc", f.image, false, 0, -1, 0x80000000}}),
         "Wrong CRC-32 in the zip archive."},
        {"encrypted", make_zip({{"a.sfc", f.image, true, 1}}), "Encrypted zip archive."},
        {"another method", make_zip({{"a.sfc", f.image, true, 0, 12}}),
         "Unsupported compression method in the zip archive."},
        {"split", make_zip({{"a.sfc", f.image}}, false, 1), "Split zip archive."},
        {"split, ZIP64", make_zip({{"a.sfc", f.image}}, true, 2), "Split zip archive."},
        {"entry on another disk", make_zip({{"a.sfc", f.image, true, 0, -1, 0, 1}}), "Split zip archive."},
        {"cut", good.substr(0, good.size() - 10), "Damaged zip archive."},
        {"cut in the data", good.substr(0, 5000) + good.substr(good.size() - 100), "Damaged zip archive."},
        {"no local header", bad_local, "Damaged zip archive."},
        {"damaged deflate stream", bad_data, "Damaged zip archive."},
        {"empty", "", "Damaged zip archive."},
        {"no entry", make_zip({}), "No image in the zip archive."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(f.dir + "x.zip", c.zip);
        RunResult r = run_program(ROMPATCH_PATH, {"-o", f.dir + "out.sfc", f.dir + "x.zip", "-"});
        EXPECT_EQ(r.err, f.dir + "x.zip: " + c.says + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(f.dir + "out.sfc"));
        r = run_program(ROMGAP_PATH, {f.dir + "x.zip", "00"});
        EXPECT_EQ(r.err, f.dir + "x.zip: " + c.says + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    // A patch in an archive that is damaged says so too, whichever program reads it.
    write_file(f.dir + "p.zip", make_zip({{"p.ips", f.patch, true, 0, -1, 1}}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{PATCHINFO_PATH, f.dir + "p.zip"},
          std::vector<std::string>{IPSINFO_PATH, f.dir + "p.zip"},
          std::vector<std::string>{PATCHCONV_PATH, f.dir + "p.zip", f.dir + "out.zuv"}}) {
        const RunResult r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_EQ(r.err, f.dir + "p.zip: Wrong CRC-32 in the zip archive.\n") << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_FALSE(file_exists(f.dir + "out.zuv"));
}

// romsum --fix cannot write into an archive: it is refused before anything
// is read, and the archive stays as it was; an output that is the archive
// of an input is refused as the input itself is.
TEST(ZipInputs, NothingWrittenIntoAnArchive)
{
    ZipFiles f;
    std::string wrong = f.image;
    wrong[0x1000] = 'X';
    const std::string zip = make_zip({{"a.sfc", wrong}});
    write_file(f.dir + "a.zip", zip);
    for (const std::string name : {"a.zip", "a.zip/a.sfc"}) {
        RunResult r = run_program(ROMSUM_PATH, {"--fix", f.dir + name});
        EXPECT_EQ(r.err, f.dir + name + ": Can't fix a checksum inside a zip archive.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(read_file(f.dir + "a.zip"), zip);
        r = run_program(ROMSUM_PATH, {f.dir + name});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("Status: Wrong\n"), std::string::npos) << r.out;
    }
    write_file(f.dir + "p.zip", make_zip({{"p.ips", f.patch}}));
    RunResult r = run_program(PATCHCONV_PATH, {f.dir + "p.zip/p.ips", f.dir + "p.zip"});
    EXPECT_EQ(r.err, f.dir + "p.zip: Same file as the patch.\n");
    r = run_program(ROMPATCH_PATH, {"-o", f.dir + "p.zip", "sample.sfc", f.dir + "p.zip"});
    EXPECT_EQ(r.err, f.dir + "p.zip: Same file as a patch.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(f.dir + "p.zip"), make_zip({{"p.ips", f.patch}}));
    write_file(f.dir + "i.zip", make_zip({{"a.sfc", f.image}}));
    for (const std::string name : {"i.zip", "i.zip/a.sfc"}) {
        r = run_program(ROMPATCH_PATH, {"-o", f.dir + "i.zip", f.dir + name, f.dir + "p.zip"});
        EXPECT_EQ(r.err, f.dir + "i.zip: Same file as the image's zip archive.\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_file(f.dir + "i.zip"), make_zip({{"a.sfc", f.image}}));
}

}  // namespace

#else

// Without zlib, an archive is refused in one line.
TEST(ZipInputs, RefusedWithoutZlib)
{
    const std::string dir = make_temp_dir();
    write_file(dir + "a.zip", "PK");
    const RunResult r = run_program(ROMGAP_PATH, {dir + "a.zip", "00"});
    EXPECT_EQ(r.err, dir + "a.zip: Zip archives are not supported in this build.\n");
    EXPECT_EQ(r.status, 1);
}

#endif
