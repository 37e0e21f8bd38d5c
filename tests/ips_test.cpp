// SPDX-License-Identifier: Zlib
// ips_test.cpp -- the IPS patch stream module and the ZUV writers, through
// their headers.

#include <cartkit/ips.h>
#include <cartkit/zuv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ips_reference.h"
#include "patch_make.h"
#include "run.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// These two functions have C linkage, so the IpsFromC tests reach the module through calls
// compiled as C. Both write into a buffer the caller owns: the first is told its size in n, while
// the second gets n as the length of both images, so out must hold at least that many bytes.
extern "C" int ips_c_write_and_list(const char* name, char* out, std::size_t n);
extern "C" std::size_t ips_c_diff_and_lay(const unsigned char* original, const unsigned char* modified,
                                          std::size_t n, unsigned char* out);

namespace {

using Record = MadeRecord;

// The pointer is into the string's own storage, so it holds just as long as the string lives
// unchanged. Callers keep the string in a named variable, or use the pointer within the same full
// expression.
const unsigned char* bytes_of(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// What read_all saw. results is one longer than records, since the closing 0 delivers no record; a
// data record gives 1 and a run gives its count, so a run of 1 and a data record look alike in
// results.
struct ReadResult {
    std::vector<int> results;  // every nonzero result, then the final 0
    std::vector<Record> records;
};

ReadResult read_all(const std::string& path)
{
    ReadResult rr;
    Ips* ips = ips_open(path.c_str(), 0);
    // The ASSERT macros need a function that returns void, so this one records the failure with
    // EXPECT and then leaves with an empty result rather than reading from a null handle.
    EXPECT_NE(ips, nullptr) << path;
    if (!ips)
        return rr;
    // 65,536 bytes hold the longest record, whose 16-bit size or count goes up to 65,535. The
    // buffer is static to keep it off the stack.
    static unsigned char buffer[65536];
    std::uint32_t addr = 0;
    unsigned size = 0;
    for (;;) {
        // A record must be the reader's own bytes, not what an earlier one left.
        std::memset(buffer, '?', sizeof buffer);
        int n = ips_read(buffer, &addr, &size, ips);
        rr.results.push_back(n);
        if (n == 0) {
            // Every later read returns 0 too, whatever bytes follow.
            EXPECT_EQ(ips_read(buffer, &addr, &size, ips), 0) << path;
            break;
        }
        // The string is built from the pointer and size, so zero bytes in the data are kept. addr
        // and size are those of the read just made; the loop leaves before this line when the read
        // returned 0.
        rr.records.push_back({addr, std::string(reinterpret_cast<char*>(buffer), size)});
    }
    EXPECT_EQ(ips_close(ips), 1);
    return rr;
}

std::string temp_patch(const std::string& bytes)
{
    // The file name is appended directly, so make_temp_dir must return a path that ends in a
    // separator. IpsSameFile relies on this layout too, when it cuts the five characters of
    // "p.ips" off again.
    std::string path = make_temp_dir() + "p.ips";
    write_file(path, bytes);
    return path;
}

TEST(IpsRead, Records)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<int> results;
        std::vector<Record> records;
    } cases[] = {
        {"empty patch", "PATCHEOF", {0}, {}},
        {"one data record", std::string("PATCH\x00\x01\x00\x00\x03\xAA\xBB\xCC" "EOF", 16), {1, 0},
         {{0x100, "\xAA\xBB\xCC"}}},
        {"run-length record", std::string("PATCH\x01\x02\x03\x00\x00\x00\x10\xFF" "EOF", 16), {16, 0},
         {{0x010203, std::string(16, '\xFF')}}},
        {"run-length count 0 ends", std::string("PATCH\x00\x00\x10\x00\x00\x00\x00\x41"
                                                "\x00\x00\x20\x00\x01Z" "EOF", 22), {0}, {}},
        {"no end marker", std::string("PATCH\x00\x00\x10\x00\x01Z\x00\x00\x20\x00\x02YX", 18),
         {1, 1, 0}, {{0x10, "Z"}, {0x20, "YX"}}},
        {"bytes after the end marker", std::string("PATCH\x00\x00\x10\x00\x01ZEOF\x00\x00\x20\x00\x01Y", 20),
         {1, 0}, {{0x10, "Z"}}},
        {"largest record", make_ips({{0xFFFFFF, std::string(65535, 'q')}}), {1, 0},
         {{0xFFFFFF, std::string(65535, 'q')}}},
        {"largest run", std::string("PATCH\x00\x00\x00\x00\x00\xFF\xFF\x07" "EOF", 16), {65535, 0},
         {{0, std::string(65535, '\x07')}}},
    };
    for (const Case& c : cases) {
        ReadResult rr = read_all(temp_patch(c.bytes));
        EXPECT_EQ(rr.results, c.results) << c.what;
        ASSERT_EQ(rr.records.size(), c.records.size()) << c.what;
        for (std::size_t k = 0; k < rr.records.size(); ++k) {
            EXPECT_EQ(rr.records[k].addr, c.records[k].addr) << c.what;
            EXPECT_EQ(rr.records[k].data, c.records[k].data) << c.what;
        }
    }
}

// The reader takes short records that lie wholly in its read-ahead by a
// quicker path than the rest: the same records must come out either way,
// at the limits of that path (data of 16 and 17 bytes, runs of 64 and 65)
// and with offsets that begin as the end marker does.
TEST(IpsRead, ShortRecordsReadAlikeWithAndWithoutBytesAfterThem)
{
    const std::string body = make_ips({{0x454500, "x"}, {0x10, std::string(16, 'a')}, {0x20, std::string(17, 'b')}},
                                      false) +
                             make_ips_run(0x454F45, 1, 'c') + make_ips_run(0x30, 64, 'd') +
                             make_ips_run(0x454F47, 65, 'e') + make_ips_record(0x454F00, "yz");
    const std::vector<int> results = {1, 1, 1, 1, 64, 65, 1, 0};
    const std::vector<Record> records = {{0x454500, "x"},
                                         {0x10, std::string(16, 'a')},
                                         {0x20, std::string(17, 'b')},
                                         {0x454F45, "c"},
                                         {0x30, std::string(64, 'd')},
                                         {0x454F47, std::string(65, 'e')},
                                         {0x454F00, "yz"}};
    // What follows the end marker reads as short records, which must not be
    // taken.
    std::string records_after;
    for (int k = 0; k < 8; ++k)
        records_after += std::string("\x00\x00\x40\x00\x01Z", 6);
    for (std::size_t after : {0, 1, 40}) {
        ReadResult rr = read_all(temp_patch(body + "EOF" + records_after.substr(0, after)));
        EXPECT_EQ(rr.results, results) << after;
        ASSERT_EQ(rr.records.size(), records.size()) << after;
        for (std::size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(rr.records[k].addr, records[k].addr) << after << " " << k;
            EXPECT_EQ(rr.records[k].data, records[k].data) << after << " " << k;
        }
    }
}

TEST(IpsRead, EveryCutYieldsTheWholeRecordsBefore)
{
    // A data record, a run, a record longer than the read-ahead half, another.
    std::vector<Record> records = {{0x000100, "abc"},
                                   {0x010203, std::string(16, '\xFF')},
                                   {0x020000, std::string(40000, 'x')},
                                   {0xFFFFFF, "z"}};
    std::string full = "PATCH";
    std::vector<std::size_t> ends;  // where each record's bytes end
    auto add = [&](const std::string& record) {
        full += record;
        ends.push_back(full.size());
    };
    add(std::string("\x00\x01\x00\x00\x03" "abc", 8));
    add(std::string("\x01\x02\x03\x00\x00\x00\x10\xFF", 8));
    add(make_ips({records[2]}, false).substr(5));
    add(make_ips({records[3]}, false).substr(5));
    full += "EOF";

    std::string dir = make_temp_dir();
    for (std::size_t cut = 5; cut <= full.size(); ++cut) {
        if (cut > 6000 && cut < ends[2] - 10)
            cut = ends[2] - 10;  // the middle of the long record teaches nothing new
        std::string path = dir + "cut.ips";
        write_file(path, full.substr(0, cut));
        ReadResult rr = read_all(path);
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut)
            ++whole;
        ASSERT_EQ(rr.records.size(), whole) << "cut at " << cut;
        for (std::size_t k = 0; k < whole; ++k)
            EXPECT_EQ(rr.records[k].data, records[k].data) << "cut at " << cut;
        EXPECT_EQ(rr.results.back(), 0);
    }
}

TEST(IpsRead, ZeroIsFinal)
{
    std::string path = temp_patch(std::string("PATCHEOF\x00\x00\x10\x00\x01Z", 14));
    Ips* ips = ips_open(path.c_str(), 0);
    ASSERT_NE(ips, nullptr);
    unsigned char buffer[65536];
    // 7 and 9 are marks: a read that returns 0 must leave addr and size as they were. The bytes
    // after the end marker spell a whole record at 0x10, so a second read that went on from there
    // would show.
    std::uint32_t addr = 7;
    unsigned size = 9;
    EXPECT_EQ(ips_read(buffer, &addr, &size, ips), 0);
    EXPECT_EQ(ips_read(buffer, &addr, &size, ips), 0);
    EXPECT_EQ(addr, 7u);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(ips_close(ips), 1);
}

// Each case ends the stream in one way. Five bytes of rec are a head without its data, and seven
// of run lack the value byte; both count as cut, as does "EO". A patch that stops exactly after a
// whole record, or after "PATCH", has no end marker instead.
TEST(IpsStop, TellsWhyReadingStopped)
{
    const std::string rec("\x00\x00\x10\x00\x01Z", 6);
    const std::string run("\x00\x00\x20\x00\x00\x00\x01\x41", 8);
    struct Case {
        std::string patch;
        IpsStop stop;
        int records;
        std::uint64_t trailing;  // after "EOF", for IPS_STOP_EOF
    } cases[] = {
        {"PATCH" + rec + "EOF", IPS_STOP_EOF, 1, 0},
        {"PATCH" + rec + "EOF\x01\x02\x03", IPS_STOP_EOF, 1, 3},
        {"PATCHEOF" + std::string(200000, 'x'), IPS_STOP_EOF, 0, 200000},
        {"PATCH" + rec + "EO", IPS_STOP_CUT, 1, 0},
        {"PATCH" + rec.substr(0, 5), IPS_STOP_CUT, 0, 0},
        {"PATCH" + run.substr(0, 7), IPS_STOP_CUT, 0, 0},
        {"PATCH" + std::string("\x00\x00\x30\x00\x00\x00\x00\x41", 8) + rec, IPS_STOP_ZERO_RUN, 0, 0},
        {"PATCH" + rec + run, IPS_STOP_NO_EOF, 2, 0},
        {"PATCH", IPS_STOP_NO_EOF, 0, 0},
    };
    static unsigned char buffer[65536];
    for (const Case& c : cases) {
        std::string path = temp_patch(c.patch);
        Ips* ips = ips_open(path.c_str(), 0);
        ASSERT_NE(ips, nullptr);
        // Before the first read no reason to stop exists yet, so the state is IPS_READING. It is
        // asked again after the loop, when a read has returned 0.
        EXPECT_EQ(ips_stop(ips), IPS_READING);
        std::uint32_t addr;
        unsigned size;
        int records = 0;
        unsigned char value = 0;
        while (ips_read(buffer, &addr, &size, ips)) {
            // The run of count 1 and the 1-byte record deliver the same bytes.
            EXPECT_EQ(ips_last_run(ips, &value), addr == 0x20 ? 1 : 0);
            ++records;
        }
        EXPECT_EQ(records, c.records) << c.patch.size();
        EXPECT_EQ(ips_stop(ips), c.stop) << c.patch.size();
        unsigned char first[3] = {0, 0, 0};
        // Starts at 99 so that a call which leaves count alone is noticed: ips_trailing must set
        // it to 0 even when it returns 0 because reading stopped elsewhere than at the end marker.
        std::uint64_t count = 99;
        EXPECT_EQ(ips_trailing(ips, first, &count), c.stop == IPS_STOP_EOF ? 1 : 0);
        EXPECT_EQ(count, c.trailing);
        if (c.trailing == 3) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 3), "\x01\x02\x03");
        }
        EXPECT_EQ(ips_close(ips), 1);
    }
}

// The records after a record at 0x454F46, which the reader takes for the
// end marker, are told from other bytes after it as ips_check tells them.
TEST(IpsStop, RecordsAfterTheEndMarker)
{
    const std::string run("\x00\x00\x20\x00\x00\x00\x03\x41", 8);
    // The marker's three bytes can be read as the offset 0x454F46, so what follows is taken as the
    // rest of that record. In the first case 00 02 is the size, "ab" the data, and a real "EOF"
    // closes the patch. Without a closing marker, with a run of count 0 or with a long tail behind
    // the marker, the bytes do not count as records.
    struct Case {
        std::string after;   // the bytes after the end marker "EOF"
        int records;
    } cases[] = {
        {std::string("\x00\x02" "ab" "EOF", 7), 1},
        {std::string("\x00\x00\x00\x04" "x", 5) + run + "EOF" + "\x00\x10\x00", 1},
        {std::string("\x00\x02" "ab" "EOF", 7) + std::string(70000, 'x'), 0},
        {std::string("\x00\x02" "ab", 4), 0},
        {std::string("\x00\x00\x00\x00" "x" "EOF", 8), 0},
        {"", 0},
        {"\x01\x02\x03", 0},
    };
    static unsigned char buffer[65536];
    for (const Case& c : cases) {
        std::string path = temp_patch("PATCHEOF" + c.after);
        Ips* ips = ips_open(path.c_str(), IPS_READ);
        ASSERT_NE(ips, nullptr);
        std::uint32_t addr;
        unsigned size;
        // This read meets the end marker and returns 0, which brings the handle to the state the
        // two questions below are about.
        EXPECT_EQ(ips_read(buffer, &addr, &size, ips), 0);
        unsigned char first[3];
        std::uint64_t count = 0;
        EXPECT_EQ(ips_trailing(ips, first, &count), 1);
        EXPECT_EQ(ips_trailing_records(ips), c.records) << testing::PrintToString(c.after);
        EXPECT_EQ(ips_close(ips), 1);
        IpsFacts f;
        const std::string p = "PATCHEOF" + c.after;
        ips_check(bytes_of(p), p.size(), 0, &f);
        // ips_check looks at the same bytes in memory and must agree with the stream reader: it
        // names the record fault exactly where ips_trailing_records gives 1.
        EXPECT_EQ(f.fault == IPS_FAULT_RECORD_AT_EOF, c.records == 1);
    }
}

TEST(IpsFault, NamesEveryFault)
{
    EXPECT_STREQ(ips_fault_name(IPS_FAULT_CUT), "Patch cut short.");
    EXPECT_STREQ(ips_fault_name(IPS_FAULT_SHIFT), "Offset shifted out of range.");
    EXPECT_STREQ(ips_fault_name(-1), "Unknown fault.");
    // The loop relies on the fault numbers being consecutive from IPS_FAULT_NONE to
    // IPS_FAULT_RECORD_AT_EOF. A fault added after the last one is not checked until this bound is
    // moved.
    for (int f = IPS_FAULT_NONE; f <= IPS_FAULT_RECORD_AT_EOF; ++f)
        EXPECT_STRNE(ips_fault_name(f), "Unknown fault.") << f;
    EXPECT_EQ(ips_stop_fault(IPS_STOP_CUT), IPS_FAULT_CUT);
    EXPECT_EQ(ips_stop_fault(IPS_STOP_ZERO_RUN), IPS_FAULT_ZERO_RUN);
    EXPECT_EQ(ips_stop_fault(IPS_STOP_NO_EOF), IPS_FAULT_NO_EOF);
    EXPECT_EQ(ips_stop_fault(IPS_STOP_EOF), IPS_FAULT_NONE);
    // A read error is no fault in the patch's bytes, so it maps to -1, which ips_fault_name
    // answers with "Unknown fault.".
    EXPECT_EQ(ips_stop_fault(IPS_STOP_READ_ERROR), -1);
    EXPECT_STREQ(ips_version(), IPS_VERSION);
    EXPECT_EQ(std::to_string(IPS_VERSION_MAJOR) + "." + std::to_string(IPS_VERSION_MINOR) + "." +
                  std::to_string(IPS_VERSION_PATCH),
              IPS_VERSION);
}

// ips_covers, and ips_writes, its name of old, which callers still link.
TEST(IpsCovers, TellsTheBytesRecordsWrite)
{
    const std::string p = "PATCH" + make_ips({{0x10, "ab"}}, false).substr(5) + make_ips_run(0x20, 3, 'r') + "EOF";
    for (std::uint64_t k = 0; k < 0x30; ++k) {
        const int want = (k >= 0x10 && k < 0x12) || (k >= 0x20 && k < 0x23);
        EXPECT_EQ(ips_covers(bytes_of(p), p.size(), 0, k), want) << k;
        EXPECT_EQ(ips_writes(bytes_of(p), p.size(), 0, k), want) << k;
        EXPECT_EQ(ips_covers(bytes_of(p), p.size(), 2, k + 2), want) << k;
    }
}

TEST(IpsFromC, WritesAndReadsRecords)
{
    const std::string path = make_temp_dir() + "c.ips";
    char out[200];
    ASSERT_EQ(ips_c_write_and_list(path.c_str(), out, sizeof out), 1);
    EXPECT_STREQ(out, "000010 2 AB 0\n000020 3 ZZZ 0\nEOF");
    EXPECT_EQ(read_file(path), std::string("PATCH\x00\x00\x10\x00\x02" "AB\x00\x00\x20\x00\x03ZZZEOF", 23));
}

// The images differ at index 2 and index 11. The eight equal bytes between them cost more than the
// five of a second record head, so two records are the smaller patch. The arrays include their
// closing zero, which is equal in both.
TEST(IpsFromC, DiffsAndLays)
{
    const unsigned char original[] = "a patch in memory", modified[] = "a Patch in Memory";
    unsigned char out[sizeof original] = {};
    // Two one-byte records: 8 + 2 * 6.
    EXPECT_EQ(ips_c_diff_and_lay(original, modified, sizeof original, out), 20u);
    EXPECT_EQ(std::memcmp(out, modified, sizeof modified), 0);
}

TEST(IpsSameFile, NamesThePatchThroughAnyPath)
{
    std::string path = temp_patch("PATCHEOF");
    // Removes "p.ips" and keeps the separator at the end of the directory.
    std::string dir = path.substr(0, path.size() - 5);
    write_file(dir + "other.ips", "PATCHEOF");
    Ips* ips = ips_open(path.c_str(), 0);
    ASSERT_NE(ips, nullptr);
    EXPECT_EQ(ips_same_file(ips, path.c_str()), 1);
    // The one character taken from the path is its separator, so the name becomes the directory,
    // "./" and "p.ips": another spelling of the same file. other.ips holds the same bytes and must
    // still be told apart, so contents do not decide.
    EXPECT_EQ(ips_same_file(ips, (dir + "." + path.substr(path.size() - 6, 1) + "p.ips").c_str()), 1);
    EXPECT_EQ(ips_same_file(ips, (dir + "other.ips").c_str()), 0);
    EXPECT_EQ(ips_same_file(ips, (dir + "missing.ips").c_str()), 0);
    EXPECT_EQ(ips_same_file(ips, "-"), 0);
    EXPECT_EQ(ips_close(ips), 1);
}

#ifdef __linux__
int open_descriptors()
{
    // The count includes the "." and ".." entries and the descriptor opened for this listing. They
    // are there at each call, so the number is of use for comparing two calls, not as a count by
    // itself.
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}
#endif

TEST(IpsOpen, RefusesWhatIsNotAPatch)
{
    std::string dir = make_temp_dir();
#ifdef __linux__
    // Taken before the failing opens and compared after them: an ips_open that refuses a file must
    // close it again, or the count grows by one for each bad patch.
    int before = open_descriptors();
#endif
    for (const std::string& bytes : {std::string("PATCX"), std::string("PATC"), std::string(""),
                                     std::string("patchEOF")}) {
        write_file(dir + "bad.ips", bytes);
        EXPECT_EQ(ips_open((dir + "bad.ips").c_str(), 0), nullptr) << bytes;
    }
    EXPECT_EQ(ips_open((dir + "missing.ips").c_str(), 0), nullptr);
    // Mode 1 opens for writing, which fails here because the directory does not exist. The other
    // cases open for reading.
    EXPECT_EQ(ips_open((dir + "no/such/dir.ips").c_str(), 1), nullptr);
#ifdef __linux__
    EXPECT_EQ(open_descriptors(), before);
#endif
}

TEST(IpsWrite, WritesRecordsAndEndMarker)
{
    std::string path = make_temp_dir() + "w.ips";
    Ips* ips = ips_open(path.c_str(), 1);
    ASSERT_NE(ips, nullptr);
    const unsigned char two[2] = {0xAB, 0xCD};
    EXPECT_EQ(ips_write(two, 0x123456, 2, ips), 1);
    EXPECT_EQ(ips_close(ips), 1);
    // The end marker is written by ips_close, so the file is compared after it. The offset and
    // size stand high byte first.
    EXPECT_EQ(read_file(path), std::string("PATCH\x12\x34\x56\x00\x02\xAB\xCD" "EOF", 15));
}

TEST(IpsWrite, RefusesRecordsThatCannotBeReadBack)
{
    std::string path = make_temp_dir() + "w.ips";
    Ips* ips = ips_open(path.c_str(), 1);
    ASSERT_NE(ips, nullptr);
    // One byte larger than a record may be, so the refused size of 65,536 still lies inside the
    // array.
    static unsigned char data[65536];
    struct Case {
        std::uint32_t addr;
        unsigned size;
    } refused[] = {
        {0x100, 0},          // would read as a run-length record
        {0x100, 65536},      // the size field holds 16 bits
        {0x1000000, 1},      // the offset field holds 24 bits
        {0xFFFFFFFF, 1},
        {0x454F46, 1},       // would read as the end marker
    };
    for (const Case& c : refused)
        EXPECT_EQ(ips_write(data, c.addr, c.size, ips), 0) << std::hex << c.addr << " " << c.size;
    // A refusal does not spoil the handle: closing it succeeds and the file is a valid patch of no
    // records, which shows that the refused calls wrote nothing.
    EXPECT_EQ(ips_close(ips), 1);
    EXPECT_EQ(read_file(path), "PATCHEOF");
}

TEST(IpsWrite, RoundTripsAcceptedRecords)
{
    std::vector<Record> records = {{0, "a"},
                                   {0x454F45, "b"},
                                   {0x454F47, "cd"},
                                   {0xFFFFFF, std::string(65535, '\x1A')},
                                   {0x0A0D0A, "\r\n\x1A\n"}};
    std::string path = make_temp_dir() + "rt.ips";
    Ips* ips = ips_open(path.c_str(), 1);
    ASSERT_NE(ips, nullptr);
    for (const Record& r : records)
        EXPECT_EQ(ips_write(reinterpret_cast<const unsigned char*>(r.data.data()), r.addr,
                            static_cast<unsigned>(r.data.size()), ips),
                  1);
    EXPECT_EQ(ips_close(ips), 1);
    EXPECT_EQ(read_file(path), make_ips(records));
    ReadResult rr = read_all(path);
    ASSERT_EQ(rr.records.size(), records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(rr.records[k].addr, records[k].addr);
        EXPECT_EQ(rr.records[k].data, records[k].data);
    }
}

// Runs and the truncation field: every patch the reader reads can be written.
TEST(IpsWrite, RunsAndTruncation)
{
    const std::string dir = make_temp_dir();
    Ips* ips = ips_open((dir + "w.ips").c_str(), IPS_WRITE);
    ASSERT_NE(ips, nullptr);
    const unsigned char one[1] = {'d'};
    EXPECT_EQ(ips_write_run('r', 0x000102, 0x0304, ips), 1);
    EXPECT_EQ(ips_write_run('s', 0xFFFFFF, 65535, ips), 1);
    EXPECT_EQ(ips_write(one, 0x10, 1, ips), 1);
    // Refused as ips_write refuses, nothing written.
    EXPECT_EQ(ips_write_run('x', 0x100, 0, ips), 0);
    EXPECT_EQ(ips_write_run('x', 0x100, 65536, ips), 0);
    EXPECT_EQ(ips_write_run('x', 0x1000000, 1, ips), 0);
    EXPECT_EQ(ips_write_run('x', 0x454F46, 1, ips), 0);
    EXPECT_EQ(ips_truncate(0x1000000, ips), 0);
    EXPECT_EQ(ips_truncate(0x123456, ips), 1);
    EXPECT_EQ(ips_truncate(0x000020, ips), 1);   // the last one given
    EXPECT_EQ(ips_close(ips), 1);
    const std::string want = "PATCH" + make_ips_run(0x102, 0x304, 'r') + make_ips_run(0xFFFFFF, 65535, 's') +
                             make_ips({{0x10, "d"}}, false).substr(5) + std::string("EOF\x00\x00\x20", 6);
    EXPECT_EQ(read_file(dir + "w.ips"), want);
    IpsFacts f;
    ASSERT_EQ(ips_check(bytes_of(want), want.size(), 0, &f), 1);
    EXPECT_EQ(f.truncates, 1);
    EXPECT_EQ(f.truncate_to, 0x20u);

    // A handle that does not end the patch itself takes no truncation, and
    // neither does a read handle.
    ips = ips_open((dir + "raw.ips").c_str(), 2);
    ASSERT_NE(ips, nullptr);
    EXPECT_EQ(ips_truncate(0x10, ips), 0);
    EXPECT_EQ(ips_write_run('r', 1, 2, ips), 1);
    EXPECT_EQ(ips_close(ips), 1);
    EXPECT_EQ(read_file(dir + "raw.ips"), "PATCH" + make_ips_run(1, 2, 'r'));
    ips = ips_open((dir + "w.ips").c_str(), IPS_READ);
    ASSERT_NE(ips, nullptr);
    EXPECT_EQ(ips_truncate(0x10, ips), 0);
    EXPECT_EQ(ips_close(ips), 1);
}

TEST(IpsClose, NullHandle)
{
    // Closing a null handle counts as success, so a caller may close whatever ips_open gave it.
    EXPECT_EQ(ips_close(nullptr), 1);
}

#ifndef _WIN32
TEST(IpsWrite, FailuresAreReported)
{
    static unsigned char data[65535];
    // A record too large for the stream's buffer fails in ips_write itself.
    Ips* ips = ips_open("/dev/full", 1);
    ASSERT_NE(ips, nullptr);
    EXPECT_EQ(ips_write(data, 0, sizeof data, ips), 0);
    EXPECT_EQ(ips_close(ips), 0);
    // A small record fails when the stream is flushed on close.
    ips = ips_open("/dev/full", 1);
    ASSERT_NE(ips, nullptr);
    EXPECT_EQ(ips_write(data, 0, 1, ips), 1);
    EXPECT_EQ(ips_close(ips), 0);
}

// Runs body in a child whose standard output is the file out; returns the
// child's exit status.
template <typename Body>
int in_child(const std::string& out, Body body)
{
    // Output still buffered in the parent would be copied by fork and could be written twice, so
    // the streams are emptied first.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "wb", stdout))
            _exit(99);
        // _exit ends the child without running exit handlers or flushing streams, so the test
        // runner's own state is not wound up a second time. It also means that body must flush
        // what it wants to see in the file.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child that did not exit normally, such as one ended by a signal. 99 means
    // that standard output could not be redirected.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IpsWrite, StandardOutputStaysOpen)
{
    std::string out = make_temp_dir() + "stdout";
    // Each step returns its own status, so the value compared below names the step that failed: 2
    // for the open, 3 for the five bytes of "PATCH", 4 for the write or close, 5 for the output
    // after the close.
    int status = in_child(out, [] {
        Ips* ips = ips_open("-", 1);
        if (!ips)
            return 2;
        std::fflush(stdout);
        // "PATCH" is out before any record.
        struct stat st;
        if (fstat(1, &st) != 0 || st.st_size != 5)
            return 3;
        const unsigned char z[1] = {'z'};
        if (ips_write(z, 0x10, 1, ips) != 1 || ips_close(ips) != 1)
            return 4;
        // ips_close must end the patch without closing standard output, as text put there
        // afterwards still has to arrive behind "EOF".
        return std::fputs("after", stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out), std::string("PATCH\x00\x00\x10\x00\x01zEOFafter", 19));
}
#endif

TEST(Zuv, BlockAndEndBytes)
{
    std::string path = make_temp_dir() + "z.zuv";
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    const unsigned char three[3] = {7, 8, 9};
    static unsigned char big[65535];
    // The marks on the first and last byte of the otherwise zero block show a copy that is shifted
    // or cut short.
    big[0] = 1;
    big[65534] = 2;
    EXPECT_EQ(write_zuv_block(fp, 2, 0x010203, three, 3), 1);
    EXPECT_EQ(write_zuv_block(fp, 63, 0xFFFFFFFF, big, sizeof big), 1);
    EXPECT_EQ(write_zuv_end(fp), 1);
    EXPECT_EQ(std::fclose(fp), 0);
    // A block starts with ten bytes, low byte first: four of flags, four of address and two of
    // size. Section 2 is stored as 0x04 and section 63 as 0x7E, one bit up from the bottom. That
    // lowest bit is set in the end block, whose other nine bytes are 0 and which carries no data.
    std::string want = std::string("\x04\x00\x00\x00\x03\x02\x01\x00\x03\x00\x07\x08\x09", 13) +
                       std::string("\x7E\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 10) +
                       std::string(reinterpret_cast<char*>(big), sizeof big) +
                       std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10);
    EXPECT_EQ(read_file(path), want);
}

TEST(Zuv, BlockOverTheSizeFieldIsRefused)
{
    static unsigned char data[65537];
    static ZUV_OUTPUT out;
    std::string path = make_temp_dir() + "z.zuv";
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    zuv_output_open(&out, fp);
    // In the 16-bit size field 65,536 would be stored as 0 and 65,537 as 1, and a reader would
    // take the data for further blocks. Both writers must refuse before any byte goes out.
    for (unsigned size : {65536u, 65537u}) {
        EXPECT_EQ(write_zuv_block(fp, 2, 0, data, size), 0) << size;
        EXPECT_EQ(write_zuv_block(&out, 2, 0, data, size), 0) << size;
    }
    // A refused size is no failed write, so the flush still succeeds.
    // BufferedOutputReportsFailedWrites shows the other case, where the failure stays with the
    // output.
    EXPECT_EQ(zuv_output_flush(&out), 1);
    EXPECT_EQ(std::fclose(fp), 0);
    EXPECT_EQ(read_file(path), "");
}

// Writes the same file through a plain stream and through a ZUV_OUTPUT.
TEST(Zuv, BufferedOutputWritesTheSameBytes)
{
    static unsigned char data[65535];
    for (std::size_t k = 0; k < sizeof data; ++k)
        data[k] = static_cast<unsigned char>(k * 7 + k / 251);
    std::string dir = make_temp_dir();
    static ZUV_OUTPUT out;
    // 0 writes to the stream, 1 through the buffer, 2 through the buffer
    // from data that can be read ZUV_PADDED_BLOCK bytes far, as data can.
    for (int buffered = 0; buffered < 3; ++buffered) {
        std::FILE* fp = std::fopen((dir + std::to_string(buffered)).c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        // Opened in each pass, also when the plain stream is written to directly, so that the
        // flush below works on a valid output with nothing in it.
        zuv_output_open(&out, fp);
        // Sends the same block through the writer that this pass is about, which keeps the three
        // files comparable byte for byte.
        auto block = [&](std::uint32_t addr, const unsigned char* bytes, unsigned size) {
            return buffered == 2 ? write_zuv_block_padded(&out, 2, addr, bytes, size)
                   : buffered    ? write_zuv_block(&out, 2, addr, bytes, size)
                                 : write_zuv_block(fp, 2, addr, bytes, size);
        };
        EXPECT_EQ(buffered ? write_zuv_header(&out, 0x12345678) : write_zuv_header(fp, 0x12345678), 1);
        // Every small size at every offset of the data, enough to fill the
        // buffer many times over, and blocks larger than the buffer.
        for (unsigned k = 0; k < 60000; ++k)
            EXPECT_EQ(block(k, data + k % 997, k % 300), 1);
        EXPECT_EQ(block(0xFFFFFFFF, data, sizeof data), 1);
        EXPECT_EQ(buffered ? write_zuv_end(&out) : write_zuv_end(fp), 1);
        // The flush has to come before fclose: until then the last bytes may still be in the
        // buffer of out and not in the stream.
        EXPECT_EQ(zuv_output_flush(&out), 1);
        EXPECT_EQ(std::fclose(fp), 0);
    }
    std::string plain = read_file(dir + "0");
    // The 32-byte header, 60,000 block heads of 10 bytes and their data, then the large block and
    // the end block. The sizes 0 to 299 add up to 44,850 and occur 200 times, so the total is
    // 9,635,587 bytes.
    EXPECT_EQ(plain.size(), 32u + 60000 * 10 + 200 * (299 * 300 / 2) + 10 + 65535 + 10);
    // Compared with EXPECT_TRUE so that a mismatch does not print two files of more than nine
    // megabytes.
    EXPECT_TRUE(plain == read_file(dir + "1"));
    EXPECT_TRUE(plain == read_file(dir + "2"));
}

#ifndef _WIN32
TEST(Zuv, BufferedOutputReportsFailedWrites)
{
    static ZUV_OUTPUT out;
    std::FILE* fp = std::fopen("/dev/full", "wb");
    ASSERT_NE(fp, nullptr);
    zuv_output_open(&out, fp);
    static const unsigned char data[16] = {};
    int ok = 1;
    // The first blocks may succeed because they stay in the buffer. Each takes 26 bytes, so
    // 100,000 of them, 2.6 million bytes, bound the wait for the first write that reaches the full
    // device.
    for (int k = 0; k < 100000 && ok; ++k)
        ok = write_zuv_block(&out, 2, 0, data, 16);
    EXPECT_EQ(ok, 0);
    // The failure is remembered: a flush after a failed block returns 0 as well, so a caller may
    // check once at the end.
    EXPECT_EQ(zuv_output_flush(&out), 0);
    std::fclose(fp);
}
#endif

TEST(Zuv, FlagFields)
{
    // zuv_field moves a value to its place in the flags and gives 0 for one that does not fit. The
    // section is six bits wide from bit 1, so 2 becomes 4 and 64 is too wide; 31 in the map field
    // fills bits 7 to 11.
    EXPECT_EQ(zuv_field(ZUV_SECTION, 2), 0x4u);
    EXPECT_EQ(zuv_field(ZUV_SECTION, 64), 0u);  // wider than the field
    EXPECT_EQ(zuv_field(ZUV_MAP, 31), 0xF80u);
    EXPECT_EQ(zuv_field(ZUV_HALFASM, 1), 1u << 20);
    EXPECT_EQ(zuv_field(ZUV_RESERVED, 0x7FF), 0xFFE00000u);
}

// Numbers are stored in one move where the machine allows it, else byte by
// byte: both give the little-endian bytes, and touch no byte past them.
TEST(Zuv, LittleEndianStores)
{
    for (std::uint32_t value : {0u, 0x12345678u, 0xFFFFFFFFu, 0x00A1B2C3u})
        for (unsigned n = 1; n <= 4; ++n) {
            // Six bytes, with '#' before and after the four that a store may use. For 0x12345678
            // and n = 2 the expected bytes are # 78 56 # # #, so a store that always moves four
            // bytes is caught.
            unsigned char quick[6], plain[6], want[6] = {'#', 0, 0, 0, 0, '#'};
            std::memset(quick, '#', sizeof quick);
            std::memset(plain, '#', sizeof plain);
            for (unsigned k = 0; k < 4; ++k)
                want[1 + k] = k < n ? static_cast<unsigned char>(value >> (8 * k)) : '#';
            zuv_put_le(quick + 1, value, n);
            zuv_put_le_bytes(plain + 1, value, n);
            EXPECT_EQ(std::memcmp(quick, want, sizeof want), 0) << std::hex << value << " " << n;
            EXPECT_EQ(std::memcmp(plain, want, sizeof want), 0) << std::hex << value << " " << n;
        }
}

// ---------------------------------------------------------------------------
// Patches and images in memory

struct Laid {
    int ok;          // ips_check's answer
    IpsFacts facts;
    int changed;     // ips_lay's
    std::string out;
};

// Follows the order the functions need: ips_check fills the facts, ips_laid_size turns them into
// the new length, and ips_lay works from the same facts and shift.
Laid lay(const std::string& image, const std::string& patch, std::int64_t shift = 0)
{
    Laid l{0, IpsFacts{}, -1, ""};
    l.ok = ips_check(bytes_of(patch), patch.size(), shift, &l.facts);
    if (!l.ok)
        return l;
    const std::uint64_t size = ips_laid_size(&l.facts, image.size());
    std::string buffer = image;
    // The buffer holds the longer of the old and new images, as a truncation can make the result
    // shorter than the image being laid over. New bytes are '#', not zero, so a gap that ips_lay
    // fails to fill with zeros shows up in out.
    buffer.resize(std::max<std::size_t>(static_cast<std::size_t>(size), image.size()), '#');
    l.changed = ips_lay(bytes_of(patch), patch.size(), shift, &l.facts, reinterpret_cast<unsigned char*>(&buffer[0]),
                        image.size(), nullptr, nullptr);
    l.out = buffer.substr(0, static_cast<std::size_t>(size));
    return l;
}

TEST(IpsCheck, Faults)
{
    const std::string rec = make_ips({{0x10, "ab"}}, false);  // "PATCH" and one record
    struct Case {
        std::string patch;
        std::int64_t shift;
        int fault;
    } cases[] = {
        {"", 0, IPS_FAULT_CUT},                            // empty
        {"PAT", 0, IPS_FAULT_CUT},                         // a piece of the magic
        {"PATCX" "EOF", 0, IPS_FAULT_MAGIC},
        {"XPATCHEOF", 0, IPS_FAULT_MAGIC},
        {"PATCH", 0, IPS_FAULT_NO_EOF},                    // no record, no end marker
        {rec, 0, IPS_FAULT_NO_EOF},
        {rec.substr(0, rec.size() - 1), 0, IPS_FAULT_CUT},  // inside the data
        {rec.substr(0, 8), 0, IPS_FAULT_CUT},               // inside the record head
        {rec + "EO", 0, IPS_FAULT_CUT},                     // inside the end marker
        {"PATCH" + make_ips_run(0x10, 4, 'x').substr(0, 7), 0, IPS_FAULT_CUT},
        {"PATCH" + make_ips_run(0x10, 0, 'x') + "EOF", 0, IPS_FAULT_ZERO_RUN},
        {rec + "EOF", -0x11, IPS_FAULT_SHIFT},              // below 0
        {rec + "EOF", 0xFFFFF0, IPS_FAULT_SHIFT},           // past 0xFFFFFF
        {rec + "EOF\xFF\xFF\xFF", 1, IPS_FAULT_SHIFT},      // the truncation too
        {rec + "EOF", INT64_MAX, IPS_FAULT_SHIFT},          // past any sum
        {rec + "EOF", INT64_MIN, IPS_FAULT_SHIFT},
        {"PATCHEOF\x01\x02\x03", INT64_MAX, IPS_FAULT_SHIFT},  // the truncation alone
        {rec + "EOF", -0x10, IPS_FAULT_NONE},
        {rec + "EOF", 0xFFFFEF, IPS_FAULT_NONE},
        // A record at 0x454F46 reads as the end marker: the records after it
        // (whole, ending in "EOF", a truncation or nothing after) are refused.
        {make_ips({{0x454F46, "ab"}, {0x20, "c"}}), 0, IPS_FAULT_RECORD_AT_EOF},
        {make_ips({{0x454F46, "ab"}}), 0, IPS_FAULT_RECORD_AT_EOF},
        {make_ips({{0x454F46, "ab"}}) + "\x01\x02\x03", 0, IPS_FAULT_RECORD_AT_EOF},
        {"PATCH" + make_ips_run(0x454F46, 4, 'x') + "EOF", 0, IPS_FAULT_RECORD_AT_EOF},
        // Other bytes are left as they are: no records, or no end after them.
        {make_ips({{0x454F46, "ab"}}, false), 0, IPS_FAULT_NONE},
        {make_ips({{0x454F46, "ab"}}) + "\x01\x02", 0, IPS_FAULT_NONE},
        {"PATCH" + make_ips_run(0x454F46, 0, 'x') + "EOF", 0, IPS_FAULT_NONE},
    };
    for (const Case& c : cases) {
        IpsFacts f;
        const int ok = ips_check(bytes_of(c.patch), c.patch.size(), c.shift, &f);
        EXPECT_EQ(f.fault, c.fault) << testing::PrintToString(c.patch) << " shift " << c.shift;
        EXPECT_EQ(ok, c.fault == IPS_FAULT_NONE ? 1 : 0);
    }
}

TEST(IpsCheck, Facts)
{
    const std::string records = make_ips({{0x20, "abc"}, {0x10, "d"}}, false) + make_ips_run(0x100, 0x300, 'r');
    struct Case {
        std::string after;     // what follows the records
        std::int64_t shift;
        std::uint32_t end;
        int truncates;
        std::uint32_t truncate_to;
        std::uint64_t trailing;
    } cases[] = {
        {"EOF", 0, 0x400, 0, 0, 0},
        {"EOF", 0x1000, 0x1400, 0, 0, 0},
        {std::string("EOF\x00\x02\x00", 6), 0, 0x400, 1, 0x200, 0},
        {std::string("EOF\x00\x02\x00", 6), -0x10, 0x3F0, 1, 0x1F0, 0},
        {std::string("EOF\x00\x02", 5), 0, 0x400, 0, 0, 2},
        {std::string("EOF\x00\x02\x00\x00", 7), 0, 0x400, 0, 0, 4},
        // Three bytes after the end marker are a truncation, whatever they spell.
        {"EOFEOF", 0, 0x400, 1, 0x454F46, 0},
    };
    for (const Case& c : cases) {
        const std::string p = records + c.after;
        IpsFacts f;
        ASSERT_EQ(ips_check(bytes_of(p), p.size(), c.shift, &f), 1) << c.after;
        EXPECT_EQ(f.records, 3u);
        EXPECT_EQ(f.end, c.end) << c.after;
        EXPECT_EQ(f.truncates, c.truncates) << c.after;
        EXPECT_EQ(f.truncate_to, c.truncate_to) << c.after;
        EXPECT_EQ(f.trailing, c.trailing) << c.after;
    }
}

// The rules of laying, case by case: the bytes expected are written out.
TEST(IpsLay, Rules)
{
    const std::string T6("EOF\x00\x00\x06", 6), T10("EOF\x00\x00\x0A", 6), T0("EOF\x00\x00\x00", 6);
    struct Case {
        const char* what;
        std::string image, patch;
        std::int64_t shift;
        std::string out;
        int changed;
    } cases[] = {
        {"records in order, a later one over an earlier one", "........",
         make_ips({{1, "abc"}, {2, "XY"}}), 0, ".aXY....", 1},
        {"a run", "........", "PATCH" + make_ips_run(2, 3, 'r') + "EOF", 0, "..rrr...", 1},
        {"past the end: lengthened, the gap zero-filled", "ab", make_ips({{4, "cd"}}), 0,
         std::string("ab\0\0cd", 6), 1},
        {"a run past the end", "ab", "PATCH" + make_ips_run(3, 2, 'r') + "EOF", 0, std::string("ab\0rr", 5), 1},
        {"a truncation shortens", "abcdefgh", make_ips({{1, "X"}}, false) + T6, 0, "aXcdef", 1},
        {"a truncation never lengthens", "abcd", make_ips({{1, "X"}}, false) + T10, 0, "aXcd", 1},
        {"records past the truncation are cut off", "abcdefgh", make_ips({{4, "WXYZ"}}, false) + T6, 0,
         "abcdWX", 1},
        {"the truncation below the data, image shorter", "ab", make_ips({{4, "WXYZ"}}, false) + T6, 0,
         std::string("ab\0\0WX", 6), 1},
        {"a truncation to nothing", "abc", make_ips({{1, "X"}}, false) + T0, 0, "", 1},
        {"other bytes after the end marker are ignored", "abcd", make_ips({{1, "X"}}) + "XY", 0, "aXcd", 1},
        {"shifted", "........", make_ips({{0x10, "ab"}}), -0x0E, "..ab....", 1},
        {"shifted truncation", "abcdefgh", make_ips({{0x10, "X"}}, false) + std::string("EOF\x00\x00\x14", 6), -0x10,
         "Xbcd", 1},
        {"the same bytes change nothing", "abcd", make_ips({{1, "bc"}}) , 0, "abcd", 0},
        {"nor does a run of the same byte", "abbb", "PATCH" + make_ips_run(1, 3, 'b') + "EOF", 0, "abbb", 0},
        {"but a run changing its last byte alone does", "abbc", "PATCH" + make_ips_run(1, 3, 'b') + "EOF", 0, "abbb",
         1},
        {"nor a patch of no records", "abcd", "PATCHEOF", 0, "abcd", 0},
        {"but shortening does", "abcd", make_ips({{1, "b"}}, false) + std::string("EOF\x00\x00\x03", 6), 0,
         "abc", 1},
        {"and lengthening with zeros", "ab", "PATCH" + make_ips_run(2, 2, '\0') + "EOF", 0, std::string("ab\0\0", 4),
         1},
    };
    for (const Case& c : cases) {
        const Laid l = lay(c.image, c.patch, c.shift);
        ASSERT_EQ(l.ok, 1) << c.what;
        EXPECT_EQ(l.out, c.out) << c.what;
        EXPECT_EQ(l.changed, c.changed) << c.what;
        EXPECT_EQ(reference_lay(c.image, c.patch, c.shift), c.out) << c.what;
    }
}

// Laid a window at a time, ascending, in windows of any size, a patch gives
// what laying it whole gives: with the walk that skips records the windows
// before took, and without one.
TEST(IpsLay, WindowsGiveWhatLayingWholeGives)
{
    const std::string image = "0123456789abcdefghij";
    const std::string T12("EOF\x00\x00\x0C", 6);
    struct Case {
        const char* what;
        std::string patch;
        std::int64_t shift;
    } cases[] = {
        {"ascending, across windows", make_ips({{1, "AB"}, {4, "CDEFGHI"}, {15, "J"}}), 0},
        {"out of order and over each other", make_ips({{9, "xyz"}, {2, "pqrstuvw"}, {3, "Q"}, {0, "0"}}), 0},
        {"a later record reaching back over a window", make_ips({{12, "L"}, {1, std::string(14, 'w')}}), 0},
        {"runs", "PATCH" + make_ips_run(3, 9, 'r') + make_ips_run(5, 2, 's') + "EOF", 0},
        {"past the end: the gap zero-filled", make_ips({{2, "X"}, {24, "YZ"}}), 0},
        {"truncated, records cut off", make_ips({{10, "abcdefgh"}}, false) + T12, 0},
        {"shifted", make_ips({{0x20, "ab"}, {0x2A, "cd"}}), -0x1E},
        {"the same bytes", make_ips({{3, "3456"}}), 0},
        {"a run changing its last byte alone", "PATCH" + make_ips_run(3, 2, '3') + "EOF", 0},
        {"no records", "PATCHEOF", 0},
        {"bytes after the end marker that read as a record",
         make_ips({{1, "AB"}}) + std::string("\0\0\x03\0\x01Z", 6), 0},
    };
    for (const Case& c : cases) {
        const Laid whole = lay(image, c.patch, c.shift);
        ASSERT_EQ(whole.ok, 1) << c.what;
        const std::size_t size = whole.out.size();
        for (const std::size_t window : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}})
            for (const bool walked : {true, false}) {
                IpsWindows walk{0, 0};
                std::string out;
                int changed = size != image.size();
                for (std::size_t lo = 0; lo < size; lo += window) {
                    const std::size_t n = std::min(window, size - lo);
                    std::string w = lo < image.size() ? image.substr(lo, n) : "";
                    w.resize(n, '#');
                    changed |= ips_lay_window(bytes_of(c.patch), c.patch.size(), c.shift, &whole.facts,
                                              image.size(), reinterpret_cast<unsigned char*>(&w[0]), lo, n,
                                              walked ? &walk : nullptr);
                    out += w;
                }
                EXPECT_EQ(out, whole.out) << c.what << ", windows of " << window << (walked ? ", walked" : "");
                EXPECT_EQ(changed, whole.changed) << c.what << ", windows of " << window;
            }
        // A window anywhere, on its own, with the order the walk found.
        IpsWindows walk{0, 0};
        std::string w(1, '#');
        ips_lay_window(bytes_of(c.patch), c.patch.size(), c.shift, &whole.facts, image.size(),
                       reinterpret_cast<unsigned char*>(&w[0]), 0, 1, &walk);
        for (std::size_t lo = size; lo-- > 0;) {
            IpsWindows again{0, walk.order};
            w = lo < image.size() ? image.substr(lo, 2) : "";
            w.resize(2, '#');
            ips_lay_window(bytes_of(c.patch), c.patch.size(), c.shift, &whole.facts, image.size(),
                           reinterpret_cast<unsigned char*>(&w[0]), lo, 2, &again);
            EXPECT_EQ(w.substr(0, size - lo < 2 ? 1 : 2), whole.out.substr(lo, 2)) << c.what << " at " << lo;
        }
    }
}

TEST(IpsLay, ClashWithEarlierPatches)
{
    std::vector<unsigned char> marks((IPS_REACH + 7) / 8, 0);
    std::string image(16, '.');
    auto lay_marked = [&](const std::string& patch) {
        IpsFacts f;
        EXPECT_EQ(ips_check(bytes_of(patch), patch.size(), 0, &f), 1);
        const std::size_t size = image.size(), laid = static_cast<std::size_t>(ips_laid_size(&f, size));
        image.resize(std::max(size, laid));
        std::int64_t clash = -2;
        ips_lay(bytes_of(patch), patch.size(), 0, &f, reinterpret_cast<unsigned char*>(&image[0]), size,
                marks.data(), &clash);
        image.resize(laid);
        return clash;
    };
    // A record over one of its own patch's is no clash.
    EXPECT_EQ(lay_marked(make_ips({{4, "abcd"}, {5, "XY"}})), -1);
    // The same bytes again are none either.
    EXPECT_EQ(lay_marked(make_ips({{4, "aXYd"}, {0, "zz"}})), -1);
    // Other bytes: the lowest offset where they differ.
    EXPECT_EQ(lay_marked(make_ips({{9, "Q"}, {0, "zz"}, {5, "XYQ"}})), 7);
    // Bytes no patch wrote are free.
    EXPECT_EQ(lay_marked("PATCH" + make_ips_run(10, 6, 'r') + "EOF"), -1);
    EXPECT_EQ(lay_marked("PATCH" + make_ips_run(8, 3, 'r') + "EOF"), 9);
    // A truncation forgets the bytes it cuts off: written anew, they clash
    // with nothing; the bytes before the cut are still marked.
    EXPECT_EQ(lay_marked(std::string("PATCHEOF\x00\x00\x08", 11)), -1);
    EXPECT_EQ(lay_marked(make_ips({{10, "Q"}})), -1);
    EXPECT_EQ(lay_marked(make_ips({{5, "W"}})), 5);
}

TEST(IpsSave, RestoringUndoesEveryPatch)
{
    const std::string original = "0123456789";
    const std::string patches[] = {make_ips({{2, "ab"}, {8, "cdef"}}), "PATCH" + make_ips_run(1, 4, 'r') + "EOF",
                                   make_ips({{3, "Z"}})};
    std::string image = original;
    image.resize(12);
    std::vector<std::string> saved;
    for (const std::string& p : patches) {
        std::string s(static_cast<std::size_t>(ips_save(bytes_of(p), p.size(), 0, bytes_of(image), 10, nullptr)), '?');
        ips_save(bytes_of(p), p.size(), 0, bytes_of(image), 10, reinterpret_cast<unsigned char*>(&s[0]));
        saved.push_back(s);
    }
    EXPECT_EQ(saved[0], "2389");  // as far as the image reaches
    std::size_t size = 10;
    for (const std::string& p : patches) {
        IpsFacts f;
        ASSERT_EQ(ips_check(bytes_of(p), p.size(), 0, &f), 1);
        ips_lay(bytes_of(p), p.size(), 0, &f, reinterpret_cast<unsigned char*>(&image[0]), size, nullptr, nullptr);
        size = static_cast<std::size_t>(ips_laid_size(&f, size));
    }
    EXPECT_EQ(image.substr(0, size), "0rrZr567cdef");
    for (int k : {1, 0, 2})
        ips_restore(bytes_of(patches[k]), patches[k].size(), 0, reinterpret_cast<unsigned char*>(&image[0]), 10,
                    bytes_of(saved[k]));
    EXPECT_EQ(image.substr(0, 10), original);
}

struct Diffed {
    int result;
    std::string patch;
};

// ips_diff hands over a buffer that the caller releases with free. It is copied into a string
// first, and the pointer starts as null so that a call that yields no patch leaves an empty string
// and a harmless free.
Diffed diff(const std::string& original, const std::string& modified)
{
    unsigned char* p = nullptr;
    std::size_t n = 0;
    Diffed d{ips_diff(bytes_of(original), original.size(), bytes_of(modified), modified.size(), &p, &n), ""};
    if (p)
        d.patch.assign(reinterpret_cast<char*>(p), n);
    std::free(p);
    return d;
}

// Every pair of short images over a small alphabet: the patch lays to the
// modified image, and no patch that writes each byte at most once is smaller.
TEST(IpsDiff, SmallestOfAllPatches)
{
    // The list grows while it is walked, so it is indexed rather than iterated: push_back may move
    // the elements. Each string shorter than 6 gets three successors, which gives all strings of
    // length 0 to 6 over the three letters, 1,093 in all.
    std::vector<std::string> images = {""};
    for (std::size_t k = 0; k < images.size(); ++k)
        if (images[k].size() < 6)
            for (char c : {'a', 'b', 'c'})
                images.push_back(images[k] + c);
    int pairs = 0;
    for (std::size_t mi = 0; mi < images.size(); mi += 1) {
        const std::string& m = images[mi];
        // Originals: equal but for one byte, shorter, longer, and others.
        std::vector<std::string> originals = {m, m.substr(0, m.size() / 2), m + "ab", images[(mi * 7) % images.size()]};
        if (!m.empty()) {
            std::string one = m;
            // z is not in the alphabet, so this original differs from m in exactly one byte.
            one[m.size() / 2] = 'z';
            originals.push_back(one);
        }
        for (const std::string& o : originals) {
            const Diffed d = diff(o, m);
            ASSERT_EQ(d.result, 1);
            ASSERT_EQ(d.patch.size(), reference_smallest(o, m)) << o << " -> " << m;
            ASSERT_EQ(reference_lay(o, d.patch), m) << o << " -> " << m;
            ++pairs;
        }
    }
    // Guards against a loop that tests too little: four originals for each image and a fifth for
    // each that is not empty make 5,464 pairs.
    EXPECT_GT(pairs, 4000);
}

// Images of a few thousand bytes where values repeat in rows of every
// length about the point where a run starts to pay (4 alone, 9 and 14
// inside data), in stretches that differ and between stretches that do not:
// the patch is as small as the plain dynamic programme over every pair of
// record boundaries says, and lays to the modified image.
TEST(IpsDiff, SmallestWhereValuesRepeat)
{
    struct Case {
        int values;     // how many byte values the rows take
        int longest;    // the longest row of one value
        int same_one_in; // one stretch in so many equal to the original
    } cases[] = {{2, 3, 4}, {3, 10, 3}, {4, 16, 5}, {256, 20, 2}, {5, 40, 6}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        for (int image = 0; image < 12; ++image) {
            std::string o, m;
            while (m.size() < 3000) {
                const std::size_t row = 1 + rng() % c.longest;
                const char value = static_cast<char>(rng() % c.values);
                std::string bytes(row, value);
                const bool same = rng() % c.same_one_in == 0;
                o += same ? bytes : std::string(row, static_cast<char>(value + 1 + rng() % 3));
                m += bytes;
            }
            // Now and then the original runs out before the modified image.
            if (image % 4 == 3)
                o.resize(o.size() - rng() % 100);
            const Diffed d = diff(o, m);
            ASSERT_EQ(d.result, 1);
            ASSERT_EQ(d.patch.size(), reference_smallest_dp(o, m)) << c.values << " " << c.longest << " " << image;
            ASSERT_EQ(reference_lay(o, d.patch), m) << c.values << " " << c.longest << " " << image;
        }
    }
}

// The bytes past the original's end are written, even zeros that a
// zero-filling patcher would give anyway. A run pays for itself from 4 bytes
// on, and inside data from 14 (8 bytes and a second record head, against
// the bytes themselves).
TEST(IpsDiff, Patches)
{
    struct Case {
        std::string original, modified, patch;
    } cases[] = {
        {"abcd", "abcd", "PATCHEOF"},
        {"", "", "PATCHEOF"},
        {"abcd", "ab", std::string("PATCHEOF\x00\x00\x02", 11)},
        {"abcd", "", std::string("PATCHEOF\x00\x00\x00", 11)},
        {"ab", std::string("ab\0\0\0\0", 6), "PATCH" + make_ips_run(2, 4, '\0') + "EOF"},
        {"ab", std::string("ab\0\0", 4), make_ips({{2, std::string(2, '\0')}})},
        {"ab", std::string("ab\0", 3), make_ips({{2, std::string(1, '\0')}})},
        {"abcdefgh", "aXcdeYgh", make_ips({{1, "XcdeY"}})},
        {"abcdefghijkl", "aXcdefghYjkl", make_ips({{1, "X"}, {8, "Y"}})},
        {"abcdefgh", "aXcYefgh", make_ips({{1, "XcY"}})},
        {std::string(32, '.'), "X" + std::string(12, 'r') + "Y" + std::string(18, '.'),
         make_ips({{0, "X" + std::string(12, 'r') + "Y"}})},
        {std::string(32, '.'), "X" + std::string(14, 'r') + "Y" + std::string(16, '.'),
         make_ips({{0, "X"}}, false) + make_ips_run(1, 14, 'r') + make_ips({{15, "Y"}}).substr(5)},
    };
    for (const Case& c : cases) {
        const Diffed d = diff(c.original, c.modified);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.patch, c.patch) << testing::PrintToString(c.modified);
    }
}

// Long stretches where every byte differs, from the original and from its
// neighbour, past the end marker's offset: the records are as long as they
// may be, and none starts at 0x454F46.
TEST(IpsDiff, LongStretchesOfDifferentBytes)
{
    const std::size_t n = 0x454F46 + 70000;
    // The modified bytes run from 0 to 250, so none equals the original's 0xFF and no two
    // neighbours match: nothing can be skipped and no run exists but the one put in below.
    std::string o(n, '\xFF'), m(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
        m[k] = static_cast<char>(k % 251);
    struct Case {
        std::size_t from, to;   // a run of one value put there, or none
        std::size_t size;       // of the patch
    } cases[] = {
        {0, 0, 8 + n + 5 * ((n + 65534) / 65535)},
        // Where the records must be cut anyway, a run of 8 costs what its
        // bytes do, and each byte more is one saved.
        {300000, 300008, 8 + n + 5 * ((n + 65534) / 65535)},
        {300000, 300014, 8 + n + 5 * ((n + 65534) / 65535) - 6},
    };
    for (const Case& c : cases) {
        std::string mm = m;
        for (std::size_t k = c.from; k < c.to; ++k)
            mm[k] = 'r';
        const Diffed d = diff(o, mm);
        ASSERT_EQ(d.result, 1);
        EXPECT_EQ(d.patch.size(), c.size) << c.to - c.from;
        // Compared as a truth value, so a failure does not print images of several megabytes.
        EXPECT_TRUE(reference_lay(o, d.patch) == mm) << c.to - c.from;
    }
}

// No record may start at 0x454F46, which reads as the end marker; a data
// record holds at most 65,535 bytes, and a run as many.
TEST(IpsDiff, FormatLimits)
{
    const std::uint32_t eof = 0x454F46;
    std::string o(eof + 64, '.'), m = o;
    m[eof] = 'X';
    Diffed d = diff(o, m);
    EXPECT_EQ(d.patch, make_ips({{eof - 1, ".X"}}));
    m[eof + 1] = 'Y';
    m[eof - 1] = 'W';
    EXPECT_EQ(diff(o, m).patch, make_ips({{eof - 1, "WXY"}}));
    // A run over the offset starts a byte early.
    m = o;
    m.replace(eof, 20, std::string(20, 'r'));
    // A run cannot start there: two bytes of data from a byte early, then the run.
    EXPECT_EQ(diff(o, m).patch, make_ips({{eof - 1, ".r"}}, false) + make_ips_run(eof + 1, 19, 'r') + "EOF");

    std::string big(2 * 65535 + 10, '\0');
    for (std::size_t k = 0; k < big.size(); ++k)
        big[k] = static_cast<char>(k * 7 + k / 251);
    d = diff("", big);
    EXPECT_EQ(d.patch.size(), 8 + 3 * 5 + big.size());
    EXPECT_EQ(reference_lay("", d.patch), big);
    d = diff("", std::string(65536, 'r'));
    EXPECT_EQ(d.patch, "PATCH" + make_ips_run(0, 65535, 'r') + make_ips({{65535, "r"}}).substr(5));
}

TEST(IpsDiff, WhatCannotBeExpressed)
{
    const std::string full(0x1000000, 'a');
    EXPECT_EQ(diff("", full + "a").result, 0);
    EXPECT_EQ(diff(full + "a", full).result, 0);  // the truncation cannot hold 0x1000000
    EXPECT_EQ(diff(full, full).patch, "PATCHEOF");
    std::string last = full;
    last.back() = 'b';
    EXPECT_EQ(diff(full, last).patch, make_ips({{0xFFFFFF, "b"}}));
    const Diffed d = diff(full.substr(1), full);
    EXPECT_EQ(d.patch, make_ips({{0xFFFFFF, "a"}}));
}

}  // namespace
