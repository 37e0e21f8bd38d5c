// SPDX-License-Identifier: Zlib
// patchconv_test.cpp -- the patchconv program as a process: its object files
// byte for byte, its messages and exit status.

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_make.h"
#include "run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <thread>

namespace {

// Runs patchconv as a separate process on small hand-built IPS patches and checks exit status,
// messages and the exact bytes of the object file it writes. Expected output is assembled from
// block() and END_BLOCK, compared from byte 32 onward because the header before it holds the time
// of the run. Simple cases go through convert(), while the others lay out files from
// make_temp_dir() themselves. Later tests look at what surrounds the output: no temporary file
// left over, and an old output that survives a failed run. Those that need signals, limits, links
// or devices are built only where _WIN32 is not defined.
RunResult patchconv(const std::vector<std::string>& args, const std::string& stdin_path = "",
                    const std::string& stdout_path = "")
{
    return run_program(PATCHCONV_PATH, args, stdin_path, stdout_path);
}

// Reads four bytes, lowest first. They go through unsigned char so that 0x80 and above don't
// sign-extend, and the top byte is widened to 32 unsigned bits before its shift, which could
// otherwise reach an int's sign bit. The caller must make sure that at + 3 is inside the string.
std::uint32_t le32(const std::string& s, std::size_t at)
{
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
           static_cast<unsigned char>(s[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// The length is given because the string holds NUL bytes; without it the constant would stop after
// the first byte. It has the ten-byte layout that block() builds, with type 1 and zero address and
// length.
const std::string END_BLOCK("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10);

// A block of section 2.
std::string block(std::uint32_t addr, const std::string& data)
{
    // Ten bytes come before the data: a four-byte type, the address and a two-byte length, both
    // lowest byte first. block(0x100, three bytes) gives 04 00 00 00, 00 01 00 00, 03 00 and then
    // the data, 13 bytes in all. Only the low 16 bits of the size are kept, so data must not
    // exceed 65,535 bytes.
    std::string b("\x04\x00\x00\x00", 4);
    for (int k = 0; k < 4; ++k)
        b += static_cast<char>(addr >> (8 * k));
    b += static_cast<char>(data.size());
    b += static_cast<char>(data.size() >> 8);
    return b + data;
}

struct Converted {
    RunResult run;
    std::string out;  // the object file, empty when none was made
};

// Each call works in a new directory, so an o.zuv found afterwards was made by this run. Callers
// must check the size of out before cutting it at 32, since substr throws when the start is past
// the end.
Converted convert(const std::string& patch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "p.ips", patch);
    Converted c{patchconv({dir + "p.ips", dir + "o.zuv"}), ""};
    if (file_exists(dir + "o.zuv"))
        c.out = read_file(dir + "o.zuv");
    return c;
}

TEST(Patchconv, HeaderAndEndBlockOfEmptyPatch)
{
    // The header carries the time of conversion, which can't be known beforehand. Clock readings
    // on both sides of the run bound it, and bytes 8 to 11 must fall between them, ends included.
    std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    Converted c = convert("PATCHEOF");
    std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.run.out, "");
    EXPECT_EQ(c.run.err, "");
    // 32 bytes of header and the 10 of END_BLOCK.
    ASSERT_EQ(c.out.size(), 42u);
    EXPECT_EQ(c.out.substr(0, 8), std::string("ZUV\x1A\x00\x05\x00\x00", 8));
    EXPECT_GE(le32(c.out, 8), before);
    EXPECT_LE(le32(c.out, 8), after);
    EXPECT_EQ(c.out.substr(12), std::string("\x20\x00\x00\x00", 4) + std::string(16, '\0') + END_BLOCK);
}

// Patches here are string literals with NUL bytes, so each one's length is counted by hand and
// must change with its text. Some split before "EOF" because E is a hex digit: "\xCCEOF" would be
// read as one overlong escape. An IPS record is a three-byte address and a two-byte size, highest
// byte first, then the data; size 0 means a run, with a two-byte count and one fill byte.
TEST(Patchconv, BlocksInPatchOrder)
{
    struct Case {
        const char* what;
        std::string patch;
        std::string blocks;  // what follows the 32-byte header
    } cases[] = {
        {"data record", std::string("PATCH\x00\x01\x00\x00\x03\xAA\xBB\xCC" "EOF", 16),
         block(0x100, "\xAA\xBB\xCC") + END_BLOCK},
        {"run-length record", std::string("PATCH\x01\x02\x03\x00\x00\x00\x10\xFF" "EOF", 16),
         block(0x010203, std::string(16, '\xFF')) + END_BLOCK},
        {"overlapping records kept as they come",
         std::string("PATCH\x00\x00\x20\x00\x01Z\x00\x00\x10\x00\x02YX\x00\x00\x20\x00\x01W" "EOF", 27),
         block(0x20, "Z") + block(0x10, "YX") + block(0x20, "W") + END_BLOCK},
        {"bytes after the end marker", std::string("PATCH\x00\x00\x10\x00\x01ZEOF\x00\x00\x20\x00\x01Y", 20),
         block(0x10, "Z") + END_BLOCK},
        {"run of count 0 ends the conversion",
         std::string("PATCH\x00\x00\x10\x00\x01Z\x00\x00\x20\x00\x00\x00\x00\x41\x00\x00\x30\x00\x01Y", 25),
         block(0x10, "Z") + END_BLOCK},
        {"largest record", std::string("PATCH\xFF\xFF\xFF\xFF\xFF", 10) + std::string(65535, 'r') + "EOF",
         block(0xFFFFFF, std::string(65535, 'r')) + END_BLOCK},
    };
    for (const Case& c : cases) {
        Converted got = convert(c.patch);
        EXPECT_EQ(got.run.status, 0) << c.what;
        EXPECT_EQ(got.run.err, "") << c.what;
        ASSERT_GE(got.out.size(), 32u) << c.what;
        EXPECT_EQ(got.out.substr(32), c.blocks) << c.what;
    }
    // The first case gives 32 bytes of header, a 13-byte block and the 10-byte end block.
    EXPECT_EQ(convert(cases[0].patch).out.size(), 55u);
}

// Cuts the patch at each length from the bare magic to the whole, and expects success with just
// the records that fit entirely. The records end at 13, 21 and 28, so a cut at 20 yields the first
// block alone and a cut at 21 the first two. The third record's address, 45 4F 45, differs from
// the "EOF" marker only in its last byte, so a match on the first two would lose it.
TEST(Patchconv, EveryCutOfAPatchConvertsItsWholeRecords)
{
    const std::string records[] = {std::string("\x00\x01\x00\x00\x03\xAA\xBB\xCC", 8),
                                   std::string("\x01\x02\x03\x00\x00\x00\x04\xFF", 8),
                                   std::string("\x45\x4F\x45\x00\x02pq", 7)};
    const std::string blocks[] = {block(0x100, "\xAA\xBB\xCC"), block(0x010203, "\xFF\xFF\xFF\xFF"),
                                  block(0x454F45, "pq")};
    std::string full = "PATCH" + records[0] + records[1] + records[2] + "EOF";
    for (std::size_t cut = 5; cut <= full.size(); ++cut) {
        std::string want;
        std::size_t end = 5;
        for (int k = 0; k < 3; ++k) {
            end += records[k].size();
            if (end <= cut)
                want += blocks[k];
        }
        Converted got = convert(full.substr(0, cut));
        EXPECT_EQ(got.run.status, 0) << "cut at " << cut;
        EXPECT_EQ(got.run.err, "") << "cut at " << cut;
        // The clamp keeps substr from throwing when the output is shorter than a header; the
        // comparison then fails with the cut's position instead.
        EXPECT_EQ(got.out.substr(std::min<std::size_t>(32, got.out.size())), want + END_BLOCK)
            << "cut at " << cut;
    }
}

TEST(Patchconv, ReadsThePatchFromStandardInput)
{
    std::string dir = make_temp_dir();
    // The data ends in 0D 0A, a pair that a standard input left in text mode on Windows would
    // shorten to one byte.
    write_file(dir + "p.ips", std::string("PATCH\x00\x01\x00\x00\x03\xAA\x0D\x0A" "EOF", 16));
    RunResult r = patchconv({"-", dir + "o.zuv"}, dir + "p.ips");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir + "o.zuv").substr(32), block(0x100, "\xAA\x0D\x0A") + END_BLOCK);

    write_file(dir + "bad.ips", "PATCX");
    r = patchconv({"-", dir + "o2.zuv"}, dir + "bad.ips");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Could not load ips file.\n");
    EXPECT_FALSE(file_exists(dir + "o2.zuv"));
}

// Whatever goes wrong, the status is 1, standard output stays empty and standard error holds
// exactly one line. The name with %s%n must come back unchanged, which it would not if it were
// used as a printf format. The last case names a directory as the output.
TEST(Patchconv, Failures)
{
    std::string dir = make_temp_dir();
    write_file(dir + "good.ips", "PATCHEOF");
    write_file(dir + "bad.ips", "PATCX");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "Usage: patchconv [--quiet] <patch.ips> <output.zuv>\n"},
        {{dir + "good.ips"}, "Usage: patchconv [--quiet] <patch.ips> <output.zuv>\n"},
        {{dir + "good.ips", dir + "o.zuv", "x"}, "Usage: patchconv [--quiet] <patch.ips> <output.zuv>\n"},
        {{dir + "missing.ips", dir + "o.zuv"}, dir + "missing.ips: Could not load ips file.\n"},
        {{dir + "bad.ips", dir + "o.zuv"}, dir + "bad.ips: Could not load ips file.\n"},
        {{dir + "%s%n.ips", dir + "o.zuv"}, dir + "%s%n.ips: Could not load ips file.\n"},
        {{dir + "good.ips", dir + "no/dir/o.zuv"}, dir + "no/dir/o.zuv: Can't open for write.\n"},
        {{dir + "good.ips", dir}, dir + ": Can't open for write.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = patchconv(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // The cases share this output name, so one check after the loop covers them all.
    EXPECT_FALSE(file_exists(dir + "o.zuv"));
}

TEST(Patchconv, NeverOverwritesThePatch)
{
    const std::string patch = std::string("PATCH\x00\x01\x00\x00\x01Q", 11) + "EOF";
    std::string dir = make_temp_dir();
    std::string p = dir + "p.ips";
    write_file(p, patch);
    // The second spelling reaches the same file through a "." component, so comparing the two
    // names as text would not reveal it. The links added below can't be told by their names at
    // all.
    std::vector<std::string> same = {p, dir + "." + (dir.back() == '/' ? "/" : "\\") + "p.ips"};
#ifndef _WIN32
    ASSERT_EQ(link(p.c_str(), (dir + "hard.ips").c_str()), 0);
    ASSERT_EQ(symlink(p.c_str(), (dir + "soft.ips").c_str()), 0);
    same.push_back(dir + "hard.ips");
    same.push_back(dir + "soft.ips");
#endif
    for (const std::string& out : same) {
        RunResult r = patchconv({p, out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, out + ": Same file as the patch.\n");
        // With the patch on standard input the program is given no name for it, so the clash has
        // to be found from the open file itself.
        r = patchconv({"-", out}, p);
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, out + ": Same file as the patch.\n");
        EXPECT_EQ(read_file(p), patch);
    }
}

// A patch of n data records of 1,000 bytes each, and the blocks they become.
struct BigPatch {
    std::string patch, blocks;
};

// Addresses step by 0x1000, so the 1,000-byte records never overlap, and n may go up to 4,096
// before they outgrow IPS's three bytes. The fill byte changes with k and wraps in a char. Patches
// made with 'a' and 'A' differ in every block, so a mixture of the two outputs matches neither.
BigPatch big_patch(int n, char fill)
{
    BigPatch b{"PATCH", ""};
    for (int k = 0; k < n; ++k) {
        std::uint32_t addr = 0x1000 * static_cast<std::uint32_t>(k);
        std::string data(1000, static_cast<char>(fill + k));
        b.patch += make_ips_record(addr, data);
        b.blocks += block(addr, data);
    }
    b.patch += "EOF";
    b.blocks += END_BLOCK;
    return b;
}

TEST(Patchconv, MinusAsOutputIsStandardOutput)
{
    std::string dir = make_temp_dir();
    // 0A and 1A are bytes that Windows text mode treats specially: a newline would gain a 0D on
    // output, making the size 56 instead of 55.
    const std::string patch = std::string("PATCH\x00\x01\x00\x00\x03\xAA\x0A\x1A" "EOF", 16);
    write_file(dir + "p.ips", patch);
    RunResult r = patchconv({dir + "p.ips", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), 55u);
    EXPECT_EQ(r.out.substr(0, 4), "ZUV\x1A");
    EXPECT_EQ(r.out.substr(32), block(0x100, "\xAA\x0A\x1A") + END_BLOCK);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"p.ips"});

    // A file called "-" is named with a path.
    r = patchconv({dir + "p.ips", dir + "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "-").substr(32), block(0x100, "\xAA\x0A\x1A") + END_BLOCK);

    // Standard output pointed at the patch itself.
    r = patchconv({dir + "p.ips", "-"}, "", dir + "p.ips");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Same file as the patch.\n");
    EXPECT_EQ(read_file(dir + "p.ips"), patch);
}

TEST(Patchconv, ConcurrentRunsLeaveOneWholeOutput)
{
    std::string dir = make_temp_dir();
    BigPatch a = big_patch(2000, 'a'), b = big_patch(2000, 'A');
    write_file(dir + "a.ips", a.patch);
    write_file(dir + "b.ips", b.patch);
    // The overlap depends on timing, hence several attempts. The first creates o.zuv and the later
    // ones replace it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        RunResult ra, rb;
        std::thread other([&] { rb = patchconv({dir + "b.ips", dir + "o.zuv"}); });
        ra = patchconv({dir + "a.ips", dir + "o.zuv"});
        // rb is filled in by the other thread and may be read only after this join. The join also
        // has to come before any ASSERT, since returning with a joinable std::thread ends the test
        // process.
        other.join();
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        std::string got = read_file(dir + "o.zuv");
        ASSERT_GE(got.size(), 32u);
        // A plain truth test, so that a failure doesn't print two megabytes of blocks.
        EXPECT_TRUE(got.substr(32) == a.blocks || got.substr(32) == b.blocks) << "attempt " << attempt;
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.ips", "b.ips", "o.zuv"}));
    }
}

#ifndef _WIN32
// The same eleven bytes followed by an ordinary end of input would convert with status 0, as the
// cut patches above do. Here the read fails instead, so the program must report it and leave the
// old file alone.
TEST(Patchconv, ReadErrorIsNotAnEndOfThePatch)
{
    std::string dir = make_temp_dir();
    write_file(dir + "o.zuv", "old");
    RunResult r = run_with_failing_input(PATCHCONV_PATH, {"-", dir + "o.zuv"},
                                         std::string("PATCH\x00\x00\x10\x00\x01Z", 11));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "-: Read error.\n");
    EXPECT_EQ(read_file(dir + "o.zuv"), "old");
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"o.zuv"});
}

TEST(Patchconv, FailedRunKeepsTheOldOutput)
{
    std::string dir = make_temp_dir();
    // Written before the limit is lowered, because the limit binds this process too. The output
    // would be 32 + 300 * 1,010 + 10 = 303,042 bytes, well over the 102,400 allowed.
    write_file(dir + "big.ips", big_patch(300, 'a').patch);
    // With the file size limit's signal ignored, the write fails; with it
    // left alone, the signal ends the program. Neither costs the old file.
    for (bool ignore : {true, false}) {
        write_file(dir + "keep.zuv", "the old, good object file");
        struct rlimit old_limit, limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        limit = old_limit;
        // Only the soft limit goes down; the hard one stays, so the old value can be restored
        // without privileges. The child inherits both the limit and an ignored SIGXFSZ.
        limit.rlim_cur = 100 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        void (*old_handler)(int) = signal(SIGXFSZ, ignore ? SIG_IGN : SIG_DFL);
        RunResult r = patchconv({dir + "big.ips", dir + "keep.zuv"});
        signal(SIGXFSZ, old_handler);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
        if (ignore) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, dir + "keep.zuv: Write error.\n");
        } else {
            EXPECT_EQ(r.status, -1);  // ended by the signal
        }
        EXPECT_EQ(read_file(dir + "keep.zuv"), "the old, good object file");
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"big.ips", "keep.zuv"}));
    }
}

TEST(Patchconv, ReplacedOutputKeepsItsLinkAndMode)
{
    std::string dir = make_temp_dir();
    write_file(dir + "p.ips", std::string("PATCH\x00\x00\x10\x00\x01Z", 11) + "EOF");
    write_file(dir + "real.zuv", "old");
    ASSERT_EQ(chmod((dir + "real.zuv").c_str(), 0640), 0);
    // The target is relative, so it resolves in the link's own directory.
    ASSERT_EQ(symlink("real.zuv", (dir + "link.zuv").c_str()), 0);
    RunResult r = patchconv({dir + "p.ips", dir + "link.zuv"});
    EXPECT_EQ(r.status, 0);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and miss its replacement by a regular
    // file.
    ASSERT_EQ(lstat((dir + "link.zuv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir + "real.zuv").substr(32), block(0x10, "Z") + END_BLOCK);
    ASSERT_EQ(stat((dir + "real.zuv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets the mode that the umask allows, not a temporary file's.
    mode_t mask = umask(022);
    r = patchconv({dir + "p.ips", dir + "new.zuv"});
    umask(mask);
    ASSERT_EQ(stat((dir + "new.zuv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A signal that ends the program while the output is being written removes
// the temporary file; SIGKILL, which no program can catch, leaves one named
// as the manual says.
TEST(Patchconv, SignalsLeaveNoTemporaryFile)
{
    // More than the reader takes at once, so that the conversion has begun.
    const std::string head = std::string("PATCH\x00\x00\x00\xFF\xFF", 10) + std::string(0xFFFF, 'x');
    // Writing to a pipe whose reader has been killed raises SIGPIPE, which would end the test
    // process; ignored, it becomes a failed write.
    void (*old)(int) = signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        std::string dir = make_temp_dir();
        write_file(dir + "o.zuv", "old");
        Running r = start_program(PATCHCONV_PATH, {"-", dir + "o.zuv"});
        ASSERT_GT(r.pid, 0);
        // head is 65,545 bytes, more than the 65,536 a Linux pipe holds by default, so the write
        // can block until the program reads. A thread of its own keeps the test free to watch the
        // directory and send the signal. A partial write is enough.
        std::thread writer([&] { EXPECT_GT(write(r.to_stdin, head.data(), head.size()), 0); });
        const std::string temp = ".o.zuv.cartkit-" + std::to_string(r.pid) + "-1.tmp";
        // Waits up to ten seconds for a second entry, the temporary file, to appear. The input
        // stays open without an end marker, so the program is still converting when the signal
        // arrives.
        for (int wait = 0; wait < 1000 && list_dir(dir).size() < 2; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{temp, "o.zuv"}));
        kill(r.pid, sig);
        writer.join();
        // The program must end by the signal itself, not by an ordinary exit after tidying up.
        EXPECT_EQ(wait_program(&r), sig);
        EXPECT_TRUE(read_file(dir + "o.zuv") == "old");
        if (sig == SIGKILL) {
            EXPECT_EQ(list_dir(dir), (std::vector<std::string>{temp, "o.zuv"}));
        } else {
            EXPECT_EQ(list_dir(dir), std::vector<std::string>{"o.zuv"});
        }
    }
    signal(SIGPIPE, old);
}

TEST(Patchconv, DevicesAndFifosAreWrittenDirectly)
{
    std::string dir = make_temp_dir();
    write_file(dir + "p.ips", std::string("PATCH\x00\x00\x10\x00\x01Z", 11) + "EOF");
    RunResult r = patchconv({dir + "p.ips", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for writing normally blocks until someone opens it for reading, so the reader
    // has to run alongside the program. It receives the bytes only if they are written into the
    // FIFO itself.
    std::thread reader([&] { got = read_file(dir + "fifo"); });
    r = patchconv({dir + "p.ips", dir + "fifo"});
    reader.join();
    EXPECT_EQ(r.status, 0);
    // 32 bytes of header, an 11-byte block and the 10-byte end block.
    ASSERT_EQ(got.size(), 53u);
    EXPECT_EQ(got.substr(32), block(0x10, "Z") + END_BLOCK);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"fifo", "p.ips"}));
}

TEST(Patchconv, UnwritableOutputIsUntouched)
{
    // Root passes over permission bits, so the refusals below can only be seen from an
    // unprivileged process.
    if (!can_run_unprivileged(PATCHCONV_PATH))
        GTEST_SKIP() << "running as root, and nobody cannot run " << PATCHCONV_PATH;
    std::string dir = make_temp_dir();
    // The program may run as another user, who needs to search this directory to reach the patch.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    write_file(dir + "p.ips", "PATCHEOF");
    write_file(dir + "ro.zuv", "old");
    // Replacing a file by renaming needs write permission on its directory only, so where the user
    // owns the directory the program must heed the file's own mode.
    ASSERT_EQ(chmod((dir + "ro.zuv").c_str(), 0444), 0);
    ASSERT_EQ(mkdir((dir + "closed").c_str(), 0555), 0);
    for (const std::string& out : {dir + "ro.zuv", dir + "closed/o.zuv"}) {
        RunResult r = run_unprivileged(PATCHCONV_PATH, {dir + "p.ips", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, out + ": Can't open for write.\n");
    }
    EXPECT_EQ(read_file(dir + "ro.zuv"), "old");
    EXPECT_EQ(list_dir(dir + "closed"), std::vector<std::string>{});
}
#endif

#ifndef _WIN32
TEST(Patchconv, WriteErrorOnFullDevice)
{
    std::string dir = make_temp_dir();
    write_file(dir + "p.ips", std::string("PATCH\x00\x01\x00\x00\x01Q", 11) + "EOF");
    // /dev/full opens normally and refuses every write with "no space left", so the message is the
    // write error, not the one for opening. The output is just 53 bytes, so buffered writing may
    // not meet the failure until the flush.
    RunResult r = patchconv({dir + "p.ips", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/dev/full: Write error.\n");
}
#endif

}  // namespace
