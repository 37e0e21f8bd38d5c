// SPDX-License-Identifier: Zlib
// ipsinfo_test.cpp -- the ipsinfo program as a process: its text and JSON
// reports on small patches, every kind of end, overlaps, and its failures;
// and the bitmap its walk marks bytes in.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "marks.h"
#include "patch_make.h"
#include "run.h"

namespace {

// Runs ipsinfo as a child process and compares its text and JSON reports with expected strings.
// Patches are put together from make_ips_record and make_ips_run, written to a temporary file and
// named on the command line or fed to standard input. Most JSON checks go through json_tail, which
// cuts the output down to the counts and the end, and summary, which builds the same stretch from
// numbers. One test calls the marks functions directly, without a process, and compares them with
// a plain vector of flags.
RunResult ipsinfo(const std::vector<std::string>& args, const std::string& stdin_path = "")
{
    return run_program(IPSINFO_PATH, args, stdin_path);
}

// The report on patch, from a file.
RunResult report(const std::string& patch, const std::vector<std::string>& options)
{
    std::string path = make_temp_dir() + "p.ips";
    write_file(path, patch);
    std::vector<std::string> args = options;
    args.push_back(path);
    return ipsinfo(args);
}

// The JSON summary from "data_records" on.
std::string json_tail(const std::string& patch)
{
    // Cutting at "data_records" drops the patch's name, which changes with the temporary
    // directory.
    RunResult r = report(patch, {"--summary", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t at = r.out.find("\"data_records\"");
    // With no summary found, the whole output comes back behind a label, so the caller's
    // comparison fails and shows what was printed.
    return at == std::string::npos ? "(no summary) " + r.out : r.out.substr(at);
}

// The end argument is pasted in as raw JSON: it brings its own quotes and may carry a further
// member, such as "cut" followed by "end_record". Spacing and line breaks must match the program's
// output exactly, as callers compare whole strings.
std::string summary(unsigned data, unsigned runs, unsigned bytes, unsigned target, unsigned overlapping,
                    unsigned overwritten, bool ascending, const std::string& end)
{
    return "\"data_records\": " + std::to_string(data) + ", \"run_records\": " + std::to_string(runs) +
           ", \"bytes_written\": " + std::to_string(bytes) + ", \"target_size\": " + std::to_string(target) +
           ",\n \"overlapping_records\": " + std::to_string(overlapping) +
           ", \"overwritten_bytes\": " + std::to_string(overwritten) +
           ", \"ascending\": " + (ascending ? "true" : "false") + ",\n \"end\": " + end + "}\n";
}

// marks_add counts what was marked before, a word at a time: ranges that
// start and end anywhere in a word, within one word and across many,
// against one flag per byte.
TEST(Ipsinfo, MarksCountWhatWasMarkedBefore)
{
    constexpr std::uint64_t SPACE = 1024;
    std::vector<unsigned char> marks(SPACE / 8, 0);
    std::vector<bool> flags(SPACE, false);
    std::uint32_t seed = 7;
    for (int k = 0; k < 2000; ++k) {
        // The unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run and a
        // failure can be repeated. The shift by 8 below drops the low bits, which repeat with
        // short periods in such a generator.
        seed = seed * 1103515245u + 12345u;
        const std::uint64_t lo = (seed >> 8) % (SPACE - 1);
        seed = seed * 1103515245u + 12345u;
        // Every third range may reach to the end of the space; the others are at most 70 long.
        // Capping at room keeps hi within SPACE: with lo at 1000, room is 24 and hi is at most
        // 1024.
        const std::uint64_t room = SPACE - lo, most = k % 3 == 0 || room < 70 ? room : 70;
        // Adding 1 means a range is never empty.
        const std::uint64_t hi = lo + 1 + (seed >> 8) % most;
        std::uint64_t before = 0;
        for (std::uint64_t b = lo; b < hi; ++b) {
            before += flags[b];
            flags[b] = true;
        }
        ASSERT_EQ(marks_add(marks.data(), lo, hi), before) << lo << "-" << hi;
        // Without a periodic reset the bitmap would fill up, and the count would then simply equal
        // the length of the range. Comparing each bit first catches marks set outside a range,
        // which the returned counts could miss for a while.
        if (k % 50 == 49) {
            for (std::uint64_t b = 0; b < SPACE; ++b)
                ASSERT_EQ(marks_test(marks.data(), b), flags[b]) << b;
            // Start again, half the time with every byte forgotten.
            marks_set(marks.data(), 0, k % 100 == 99 ? SPACE : SPACE / 2, false);
            // The bounds must be those given to marks_set, or flags stops being a true model. At k
            // = 49 only 0 to 511 are cleared and the upper half keeps its marks; at k = 99 all
            // 1024 go.
            for (std::uint64_t b = 0; b < (k % 100 == 99 ? SPACE : SPACE / 2); ++b)
                flags[b] = false;
        }
    }
}

TEST(Ipsinfo, TextReport)
{
    // The third record goes back to 0x101, inside the first one's 0x100 to 0x102, which gives the
    // one overwritten byte and makes the order not ascending.
    const std::string patch = "PATCH" + make_ips_record(0x100, "abc") + make_ips_run(0x010203, 16, 0xFF) +
                              make_ips_record(0x101, "Z") + "EOF";
    const std::string name = make_temp_dir() + "p.ips";
    write_file(name, patch);
    RunResult r = ipsinfo({name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Bytes written is 3 + 16 + 1 = 20, counting the overwritten byte twice. Target size is the
    // furthest end reached, 0x010203 + 16 = 66067, not the end of the last record.
    const std::string summary_text =
        "Records: 3\nData records: 2\nRun records: 1\nBytes written: 20\nTarget size: 66067\n"
        "Overlapping records: 1\nOverwritten bytes: 1\nAscending: No\nEnd: at the end marker\n";
    EXPECT_EQ(r.out, "Patch: " + name + "\n\n"
                     "       1  000100-000102      3  data\n"
                     "       2  010203-010212     16  run of FF\n"
                     "       3  000101-000101      1  data  overwrites 1 bytes\n"
                     "\n" + summary_text);
    // The summary alone also loses the blank line after the name.
    r = ipsinfo({"--summary", name});
    EXPECT_EQ(r.out, "Patch: " + name + "\n" + summary_text);
}

TEST(Ipsinfo, JsonReport)
{
    const std::string patch = "PATCH" + make_ips_record(0x100, "abc") + make_ips_run(0x010203, 16, 0xFF) + "EOF";
    // The lambda is called on the spot and yields the path of the file to serve as standard input;
    // the report must still name the patch "-".
    RunResult r = ipsinfo({"--json", "-"}, [&] {
        std::string path = make_temp_dir() + "p.ips";
        write_file(path, patch);
        return path;
    }());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"patch\": \"-\", \"format\": \"ips\",\n \"records\": [\n"
                     "  {\"offset\": 256, \"size\": 3, \"run\": false},\n"
                     "  {\"offset\": 66051, \"size\": 16, \"run\": true, \"value\": 255}],\n " +
                         summary(1, 1, 19, 66067, 0, 0, true, "\"eof\""));
    r = report("PATCHEOF", {"--json"});
    // With no records the array closes on its own line, the target size is 0 and the order counts
    // as ascending.
    EXPECT_NE(r.out.find(",\n \"records\": [],\n " + summary(0, 0, 0, 0, 0, 0, true, "\"eof\"")),
              std::string::npos)
        << r.out;
}

TEST(Ipsinfo, EveryKindOfEnd)
{
    // One byte at 0x10 gives a target size of 0x11. The cases differ only in what follows this
    // record, so they can share one set of counts.
    const std::string one = make_ips_record(0x10, "Q");
    struct Case {
        std::string patch, end, text;
    } cases[] = {
        {"PATCH" + one + "EOF", "\"eof\"", "at the end marker"},
        {"PATCH" + one + "EOF\x12\x34\x56", "\"truncate\", \"truncate_to\": 1193046",
         "at the end marker, then the truncation size 1193046 (0x123456)"},
        {"PATCH" + one + "EOF\x12\x34", "\"trailing\", \"trailing_bytes\": 2",
         "at the end marker, then 2 other bytes"},
        {"PATCH" + one + "EOF" + std::string(70000, 'x'), "\"trailing\", \"trailing_bytes\": 70000",
         "at the end marker, then 70000 other bytes"},
        // A record at 0x454F46 reads as the end marker: the records after it are told.
        {"PATCH" + one + std::string("EOF\x00\x01Z", 6) + one + "EOF", "\"record_at_eof\", \"trailing_bytes\": 12",
         "at a record at 0x454F46, which reads as the end marker; 12 bytes of records after it"},
        {"PATCH" + one + one.substr(0, 4), "\"cut\", \"end_record\": 2", "cut inside record 2"},
        {"PATCH" + one + "EO", "\"cut\", \"end_record\": 2", "cut inside record 2"},
        {"PATCH" + one + make_ips_run(0x20, 0, 0xAA) + one, "\"zero_run\", \"end_record\": 2",
         "a run of count 0 at record 2, where reading stops"},
        {"PATCH" + one, "\"no_eof\"", "no end marker, after a whole record"},
    };
    for (const Case& c : cases) {
        // The same counts must hold even where more records follow the stopping point: those after
        // a zero run or after a record at 0x454F46 are not counted, nor is the zero run itself. In
        // the latter case the 12 bytes are the 3 left of that record, 6 for the next and 3 for
        // EOF.
        EXPECT_EQ(json_tail(c.patch), summary(1, 0, 1, 0x11, 0, 0, true, c.end)) << c.end;
        RunResult r = report(c.patch, {"--summary"});
        // The newlines on both sides pin the full line, so a longer or shorter wording fails.
        EXPECT_NE(r.out.find("\nEnd: " + c.text + "\n"), std::string::npos) << r.out;
    }
}

TEST(Ipsinfo, EveryCutOfAPatch)
{
    const std::string records[] = {make_ips_record(0x100, "abc"), make_ips_run(0x200, 4, 0xEE),
                                   make_ips_record(0x300, "de")};
    const std::string full = "PATCH" + records[0] + records[1] + records[2] + "EOF";
    // Starts at 5, where the header is whole, and stops one byte short of the full patch.
    for (std::size_t cut = 5; cut < full.size(); ++cut) {
        unsigned whole = 0;
        std::size_t end = 5;
        // Counts the records that fit before the cut and leaves end just past the last of them.
        // The records take 8, 8 and 7 bytes: a cut at 13 falls right after the first and wants
        // "no_eof", while a cut at 14 wants "cut" in record 2. At 29 the three records are whole
        // and the lone "E" is reported as a cut in record 4.
        while (whole < 3 && end + records[whole].size() <= cut)
            end += records[whole++].size();
        // The end marker's "E" or "EO" alone is a cut too.
        const std::string want =
            end == cut ? "\"no_eof\"" : "\"cut\", \"end_record\": " + std::to_string(whole + 1);
        RunResult r = report(full.substr(0, cut), {"--summary", "--json"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("\"end\": " + want + "}"), std::string::npos) << "cut at " << cut << ": " << r.out;
        // Records 1 and 3 are data and record 2 is the run, so the data count goes 0, 1, 1, 2 as
        // whole goes from 0 to 3.
        const unsigned data = (whole > 0) + (whole > 2);
        EXPECT_NE(r.out.find("\"data_records\": " + std::to_string(data) + ", \"run_records\": " +
                             std::to_string(whole > 1 ? 1 : 0)),
                  std::string::npos)
            << "cut at " << cut;
    }
}

TEST(Ipsinfo, Overlaps)
{
    // In the partial case 0x10-0x13 meets 0x12-0x15 and two bytes are overwritten. Three records
    // at the same offset still count as ascending, so equal offsets do not break the order. In the
    // last case the data begins at 0xFFFFFF and runs past the highest offset a record can name;
    // the run covers 0xFFFFF0 to 0x100000F, so they share 0x11 bytes.
    struct Case {
        const char* what;
        std::string records;
        std::string tail;
    } cases[] = {
        {"none, adjacent", make_ips_record(0x10, "ab") + make_ips_record(0x12, "cd"),
         summary(2, 0, 4, 0x14, 0, 0, true, "\"eof\"")},
        {"partial", make_ips_record(0x10, "abcd") + make_ips_run(0x12, 4, 1),
         summary(1, 1, 8, 0x16, 1, 2, true, "\"eof\"")},
        {"whole, earlier offset", make_ips_run(0x100, 0x100, 0) + make_ips_record(0x80, std::string(0x200, 'x')),
         summary(1, 1, 0x300, 0x280, 1, 0x100, false, "\"eof\"")},
        {"a byte written three times counts twice",
         make_ips_record(0x10, "a") + make_ips_record(0x10, "b") + make_ips_record(0x10, "c"),
         summary(3, 0, 3, 0x11, 2, 2, true, "\"eof\"")},
        {"across the end of the offsets", make_ips_record(0xFFFFFF, std::string(0xFFFF, 'x')) +
                                              make_ips_run(0x1000000 - 0x10, 0x20, 7),
         summary(1, 1, 0xFFFF + 0x20, 0x1000000 + 0xFFFF - 1, 1, 0x11, false, "\"eof\"")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_tail("PATCH" + c.records + "EOF"), c.tail) << c.what;
}

TEST(Ipsinfo, RunOfOneIsNotData)
{
    // Both records write the same single byte, 0x41, so only the way the record is encoded can
    // tell run from data.
    RunResult r = report("PATCH" + make_ips_run(0x10, 1, 0x41) + make_ips_record(0x20, "A") + "EOF", {"--json"});
    EXPECT_NE(r.out.find("  {\"offset\": 16, \"size\": 1, \"run\": true, \"value\": 65},\n"
                         "  {\"offset\": 32, \"size\": 1, \"run\": false}],"),
              std::string::npos)
        << r.out;
}

#ifndef _WIN32
// (Names under Windows are tested by CI, through the shell.)
TEST(Ipsinfo, NamesInJson)
{
    std::string dir = make_temp_dir();
    // Valid UTF-8 passes unchanged, while quotes, backslashes and control characters, 0x7F
    // included, are escaped. Each byte that is not part of valid UTF-8 becomes its own U+FFFD (EF
    // BF BD): two for a stray E9 and C3, three for ED A0 80, which would encode a surrogate.
    struct Case {
        std::string name, json;
    } cases[] = {
        {"q\"b\\s.ips", "q\\\"b\\\\s.ips"},
        {"caf\xC3\xA9.ips", "caf\xC3\xA9.ips"},
        {"x\n\x01\x7F.ips", "x\\n\\u0001\\u007F.ips"},
        {"bad\xE9\xC3.ips", "bad\xEF\xBF\xBD\xEF\xBF\xBD.ips"},
        {"sur\xED\xA0\x80.ips", "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.ips"},
    };
    for (const Case& c : cases) {
        write_file(dir + c.name, "PATCHEOF");
        RunResult r = ipsinfo({"--json", "--summary", dir + c.name});
        EXPECT_EQ(r.status, 0) << c.json;
        // Cutting at the first newline works even for the name that contains one, since it must
        // come out escaped. The directory is pasted in as it is, so its path must hold nothing
        // that needs escaping.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "{\"patch\": \"" + dir + c.json + "\", \"format\": \"ips\",");
    }
}
#endif

TEST(Ipsinfo, Failures)
{
    std::string dir = make_temp_dir();
    // Only the fifth byte of the header is wrong, so a check of a shorter prefix would let it
    // through.
    write_file(dir + "bad.ips", "PATCX");
    write_file(dir + "ok.ips", "PATCHEOF");
    const std::string usage = "Usage: ipsinfo [--summary] [--json] PATCH\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage},
        {{"--json"}, usage},
        {{"--sumary", dir + "ok.ips"}, "ipsinfo: Unknown option --sumary.\n" + usage},
        {{dir + "ok.ips", dir + "ok.ips"}, usage},
        {{dir + "missing.ips"}, dir + "missing.ips: Could not load ips file.\n"},
        {{dir + "bad.ips"}, dir + "bad.ips: Could not load ips file.\n"},
        {{"-"}, "-: Could not load ips file.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = ipsinfo(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        // Errors must leave standard output empty, so no partial report comes before the message.
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

#ifndef _WIN32
TEST(Ipsinfo, ReadErrorIsNotAnEnd)
{
    // The input breaks off after a whole record. Were that a normal end of file, the report would
    // say "no_eof" with status 0, so the error has to be told apart from the end of the data.
    RunResult r = run_with_failing_input(IPSINFO_PATH, {"--summary", "-"},
                                         "PATCH" + make_ips_record(0x10, "Z"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Read error.\n");
}

TEST(Ipsinfo, WriteError)
{
    std::string dir = make_temp_dir();
    write_file(dir + "p.ips", "PATCHEOF");
    // Writes to /dev/full fail for lack of space. The patch itself is good, so status 1 can only
    // come from the output. A report this short may sit in a buffer until it is flushed, so the
    // failure may not show before then.
    RunResult r = run_program(IPSINFO_PATH, {dir + "p.ips"}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ipsinfo: Write error.\n");
}
#endif

}  // namespace
