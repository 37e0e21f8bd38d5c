// SPDX-License-Identifier: Zlib
// romheader_test.cpp -- the romheader program: the copier header stripped
// (its bytes dropped or kept in a file) and added (zeros, or the bytes kept),
// in place too, and its refusals.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "zip_make.h"

namespace {

// Runs the romheader program as a separate process on files written to a temporary folder, then
// checks its exit status, its messages and the files it leaves. Both tests are driven by tables
// whose arguments write the folder as "@"; each loop puts the real path in before the run. The
// output file holds "old" before each table case, so a success must replace it and a refusal must
// leave it alone. The first test then goes on with the same files in place, inside a zip archive
// and through standard input and output.
RunResult romheader(const std::vector<std::string>& args)
{
    return run_program(ROMHEADER_PATH, args);
}

// n bytes that are not all alike.
std::string bytes_of(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // The cast keeps the low eight bits, so the pattern repeats every 256 bytes: seed 1 gives 1,
    // 8, 15 and so on. Two seeds used here differ at every position, so bytes taken from the wrong
    // file show up.
    for (std::size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>(k * 7 + seed);
    return s;
}

// Stripped, kept and put back: the image as it was; added without bytes
// given: zeros.
TEST(Romheader, StripsAndAdds)
{
    const std::string dir = make_temp_dir();
    const std::string header = bytes_of(512, 1), rom = bytes_of(4096, 2);
    write_file(dir + "game.smc", header + rom);
    write_file(dir + "game.sfc", rom);
    // Its ROM has another size and other bytes than game.smc's, so the case that takes a header
    // from it shows that just its first 512 bytes are used.
    write_file(dir + "other.smc", bytes_of(512, 3) + bytes_of(2048, 4));
    const struct {
        std::vector<std::string> args;   // "@" before a name: in the folder
        std::string out;                 // what @out holds after
        std::string kept;                // what @kept holds after ("" none)
    } cases[] = {
        {{"--strip", "@game.smc", "@out"}, rom, ""},
        {{"--strip", "--keep", "@kept", "@game.smc", "@out"}, rom, header},
        {{"--add", "@game.sfc", "@out"}, std::string(512, '\0') + rom, ""},
        {{"--add", "--header=@game.smc", "@game.sfc", "@out"}, header + rom, ""},
        {{"@game.sfc", "@out", "--header", "@other.smc", "--add"}, bytes_of(512, 3) + rom, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (std::string s : c.args) {
            // Every "@" is replaced, not only a leading one, because "--header=@game.smc" has it
            // in the middle of the argument.
            for (std::size_t at; (at = s.find('@')) != std::string::npos;)
                s.replace(at, 1, dir);
            args.push_back(s);
        }
        write_file(dir + "out", "old");
        // The second case leaves a kept file behind; without this the later cases would find it
        // and fail the check that none was made.
        std::remove((dir + "kept").c_str());
        const RunResult r = romheader(args);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.out + r.err, "") << what;
        // Compared inside EXPECT_TRUE so that a failure doesn't print kilobytes of binary data, as
        // EXPECT_EQ would.
        EXPECT_TRUE(read_file(dir + "out") == c.out) << what;
        EXPECT_EQ(file_exists(dir + "kept"), !c.kept.empty()) << what;
        if (!c.kept.empty()) {
            EXPECT_TRUE(read_file(dir + "kept") == c.kept) << what;
        }
    }
    // In place, and back: the header kept in a file of its own.
    ASSERT_EQ(romheader({"--strip", "--keep", dir + "game.hdr", dir + "game.smc", dir + "game.smc"}).status, 0);
    EXPECT_TRUE(read_file(dir + "game.smc") == rom);
    // The header now comes from a file of exactly 512 bytes, where the table took it from whole
    // images. ASSERT stops here on failure, since the next check and the standard input run need
    // game.smc restored.
    ASSERT_EQ(romheader({"--add", "--header", dir + "game.hdr", dir + "game.smc", dir + "game.smc"}).status, 0);
    EXPECT_TRUE(read_file(dir + "game.smc") == header + rom);
    // From inside a zip archive, never over it.
    write_file(dir + "roms.zip", make_zip({{"usa/game.smc", header + rom, true}}));
    EXPECT_EQ(romheader({"--strip", dir + "roms.zip/usa/game.smc", dir + "out"}).status, 0);
    EXPECT_TRUE(read_file(dir + "out") == rom);
    // The archive is named without an entry here and is also the output, which must be refused
    // before it is overwritten.
    const RunResult over = romheader({"--strip", dir + "roms.zip", dir + "roms.zip"});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, dir + "roms.zip: Same file as the image's zip archive.\n");
    // Standard input and output.
    write_file(dir + "out", "");
    EXPECT_EQ(run_program(ROMHEADER_PATH, {"--strip", "-", "-"}, dir + "game.smc", dir + "out").status, 0);
    EXPECT_TRUE(read_file(dir + "out") == rom);
}

// What is refused writes nothing.
TEST(Romheader, Refusals)
{
    const std::string dir = make_temp_dir();
    // 2560 bytes is 512 over two whole KiB, which is how a copier header is told. The next two
    // files are the other kinds: 2048 leaves no remainder, and 1000 is neither.
    write_file(dir + "game.smc", bytes_of(512 + 2048, 1));
    write_file(dir + "game.sfc", bytes_of(2048, 2));
    write_file(dir + "odd.bin", bytes_of(1000, 3));
    // Expected after the message when options clash, and alone when the action or a file name is
    // lacking. Refusals about the files themselves come without it.
    const std::string usage = "Usage: romheader (--strip [--keep FILE] | --add [--header FILE]) IMAGE OUT\n";
    const struct {
        std::vector<std::string> args;
        std::string err;   // "@" stands for the folder
    } cases[] = {
        {{"--strip", "@game.sfc", "@out"}, "@game.sfc: No copier header: its size is not 512 bytes over whole KiB.\n"},
        {{"--add", "@game.smc", "@out"}, "@game.smc: Has a copier header already.\n"},
        {{"--add", "@odd.bin", "@out"},
         "@odd.bin: Not whole KiB: a copier header in front of it would not be told by its size.\n"},
        {{"--add", "--header", "@odd.bin", "@game.sfc", "@out"},
         "@odd.bin: Not a copier header: --header takes a file of 512 bytes, or an image that has a copier header.\n"},
        {{"--add", "--header", "@missing", "@game.sfc", "@out"}, "@missing: File not found\n"},
        {{"--strip", "--keep", "@out", "@game.smc", "@out"}, "@out: Same file as the output.\n"},
        {{"--strip", "--keep", "@game.smc", "@game.smc", "@out"}, "@game.smc: Same file as the image.\n"},
        {{"--add", "--keep", "@kept", "@game.sfc", "@out"}, "romheader: --keep: Only with --strip.\n" + usage},
        {{"--strip", "--header", "@game.smc", "@game.smc", "@out"}, "romheader: --header: Only with --add.\n" + usage},
        {{"--strip", "--add", "@game.smc", "@out"}, "romheader: --add: Not with --strip.\n" + usage},
        {{"@game.smc", "@out"}, usage},
        {{"--strip", "@game.smc"}, usage},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& s : c.args)
            args.push_back(s[0] == '@' ? dir + s.substr(1) : s);
        write_file(dir + "out", "old");
        const RunResult r = romheader(args);
        std::string err = c.err;
        for (std::size_t at; (at = err.find('@')) != std::string::npos;)
            err.replace(at, 1, dir);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, err) << what;
        // The old content must survive even where the output was a valid name and only another
        // argument was at fault.
        EXPECT_EQ(read_file(dir + "out"), "old") << what;
        EXPECT_FALSE(file_exists(dir + "kept")) << what;
    }
}

}  // namespace
