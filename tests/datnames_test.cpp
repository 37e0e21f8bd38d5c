// SPDX-License-Identifier: Zlib
// datnames_test.cpp -- rompatch and patchinfo naming images from DATs: the
// refusal of the wrong image by the names of both entries, patchinfo's
// source and target, the DAT folder against --dat and --no-dat, the old
// names, and DATs that cannot be read, which never change the status.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_make.h"
#include "run.h"

namespace {

#ifdef _WIN32
const std::string SEP = "\\";
#else
const std::string SEP = "/";
#endif

std::string image_of(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>((k * 31 + seed) ^ (k >> 5));
    return s;
}

std::string rom_line(const char* game, const std::string& image, const char* extra = "")
{
    return std::string("game ( name \"") + game + "\" rom ( name x.sfc size " + std::to_string(image.size()) +
           " crc " + make_hex32(make_crc32(image)) + extra + " ) )\n";
}

// A folder of images, a BPS patch from usa to hack, and a DAT folder whose
// DAT names usa, europe (a release of the same game, headered on disk as
// europe.smc) and other; a second DAT names the hack alone.
struct Fixture {
    std::string dir, home, usa, europe, other, unknown, hack;
    Fixture()
    {
        dir = make_temp_dir();
        home = dir + "home" + SEP;
        std::filesystem::create_directories(home + "cartkit/dat");
        usa = image_of(4096, 1);
        europe = image_of(4096, 2);
        other = image_of(4096, 3);
        unknown = image_of(4096, 4);
        hack = usa;
        hack.replace(100, 4, "hack");
        write_file(dir + "usa.sfc", usa);
        write_file(dir + "europe.sfc", europe);
        write_file(dir + "europe.smc", std::string(512, 'h') + europe);
        write_file(dir + "other.sfc", other);
        write_file(dir + "unknown.sfc", unknown);
        write_file(dir + "p.bps", make_bps(usa, hack));
        write_file(home + "cartkit/dat/snes.dat",
                   "clrmamepro ( name \"SNES\" version \"2024\" )\n" + rom_line("Super Game (USA)", usa) +
                       rom_line("Super Game (Europe) (Rev 1)", europe, " flags verified") +
                       rom_line("Other Game (Japan)", other, " flags baddump"));
        write_file(dir + "hacks.dat", "<?xml version=\"1.0\"?>\n<datafile><header><name>Hacks</name></header>"
                                      "<game name=\"Super Hack\"><rom name=\"h.sfc\" size=\"4096\" crc=\"" +
                                          make_hex32(make_crc32(hack)) + "\"/></game></datafile>\n");
        set_dat_home(home);
    }
    ~Fixture() { set_dat_home(make_temp_dir()); }
};

std::string refusal(const std::string& wants, const std::string& is, const char* how)
{
    return "p.bps: Not made for this image: the patch wants " + wants + ", the image is " + is + ": " + how + ".\n";
}

TEST(Datnames, RompatchNamesBothImagesOfARefusal)
{
    Fixture f;
    const std::string today = "p.bps: Not made for this image: the patch wants CRC-32 " +
                              make_hex32(make_crc32(f.usa)) + ", the image's is " +
                              make_hex32(make_crc32(f.europe)) + ".\n";
    const std::string unknown_crc = make_hex32(make_crc32(f.unknown));
    write_file(f.dir + "q.bps", make_bps(f.unknown, f.other));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"europe.sfc", "p.bps"},
         refusal("Super Game (USA)", "Super Game (Europe) (Rev 1)", "another release of the same game")},
        {{"europe.smc", "p.bps"},
         refusal("Super Game (USA)", "Super Game (Europe) (Rev 1) (behind its copier header)",
                 "another release of the same game")},
        {{"other.sfc", "p.bps"}, refusal("Super Game (USA)", "Other Game (Japan)", "another game")},
        // One of the two known: the numbers, and the name.
        {{"unknown.sfc", "p.bps"}, "p.bps: Not made for this image: the patch wants CRC-32 " +
                                       make_hex32(make_crc32(f.usa)) + ", the image's is " + unknown_crc +
                                       ". The patch wants Super Game (USA).\n"},
        {{"europe.sfc", "q.bps"}, "q.bps: Not made for this image: the patch wants CRC-32 " + unknown_crc +
                                      ", the image's is " + make_hex32(make_crc32(f.europe)) +
                                      ". The image is Super Game (Europe) (Rev 1).\n"},
        // --dat names the DATs of the run, in place of the folder's, and
        // this one knows neither; --no-dat reads none.
        {{"--dat", "hacks.dat", "europe.sfc", "p.bps"}, today},
        {{"--no-dat", "europe.sfc", "p.bps"}, today},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a.find('.') != std::string::npos)
                a = f.dir + a;
        args.insert(args.begin(), {"-o", f.dir + "out.sfc"});
        RunResult r = run_program(ROMPATCH_PATH, args);
        std::string err = r.err;
        for (std::size_t at; (at = err.find(f.dir)) != std::string::npos;)
            err.erase(at, f.dir.size());
        EXPECT_EQ(r.status, 1) << args[2];
        EXPECT_EQ(err, c.err) << args[2];
    }
    // The old name reads no folder; given --dat, it names the images too.
    RunResult r = run_program(IPSPATCH_PATH, {"-o", f.dir + "out.sfc", f.dir + "europe.sfc", f.dir + "p.bps"});
    EXPECT_EQ(r.err, f.dir + today);
    r = run_program(IPSPATCH_PATH, {"--dat", f.home + "cartkit/dat/snes.dat", "-o", f.dir + "out.sfc",
                                    f.dir + "europe.sfc", f.dir + "p.bps"});
    EXPECT_EQ(r.err, f.dir + refusal("Super Game (USA)", "Super Game (Europe) (Rev 1)", "another release of the same game"));
    EXPECT_FALSE(file_exists(f.dir + "out.sfc"));
}

// A DAT that cannot be read is one line, and the run does as it would
// without it: the folder's is read only for a refusal, a named one always.
TEST(Datnames, ADatThatFailsNeverChangesTheStatus)
{
    Fixture f;
    write_file(f.home + "cartkit/dat/broken.dat", "game ( name \"x\"\n");
    const std::string warning =
        f.home + "cartkit" + SEP + "dat" + SEP + "broken.dat: line 2: The DAT ends inside a block.\n";
    RunResult r = run_program(ROMPATCH_PATH, {"-o", f.dir + "out.sfc", f.dir + "usa.sfc", f.dir + "p.bps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(f.dir + "out.sfc"), f.hack);
    r = run_program(ROMPATCH_PATH, {"-o", f.dir + "out2.sfc", f.dir + "europe.sfc", f.dir + "p.bps"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, warning + f.dir +
                         refusal("Super Game (USA)", "Super Game (Europe) (Rev 1)", "another release of the same game"));
    r = run_program(ROMPATCH_PATH,
                    {"--dat", f.dir + "missing.dat", "-o", f.dir + "out3.sfc", f.dir + "usa.sfc", f.dir + "p.bps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, f.dir + "missing.dat: File not found\n");
    EXPECT_EQ(read_file(f.dir + "out3.sfc"), f.hack);
    r = run_program(PATCHINFO_PATH, {"--dat", f.dir + "missing.dat", "--summary", f.dir + "p.bps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, f.dir + "missing.dat: File not found\n");
}

TEST(Datnames, PatchinfoNamesTheSourceAndTarget)
{
    Fixture f;
    const std::string patch = f.dir + "p.bps";
    const RunResult bare = run_program(PATCHINFO_PATH, {"--no-dat", "--json", patch});
    ASSERT_EQ(bare.status, 0);
    // Without a DAT found the report is as it was, under both names.
    set_dat_home(make_temp_dir());
    EXPECT_EQ(run_program(PATCHINFO_PATH, {"--json", patch}).out, bare.out);
    set_dat_home(f.home);
    const std::string old_name = run_program(IPSINFO_PATH, {"--json", patch}).out;
    EXPECT_EQ(old_name, run_program(IPSINFO_PATH, {"--no-dat", "--json", patch}).out);

    RunResult r = run_program(PATCHINFO_PATH, {"--json", patch});
    ASSERT_EQ(r.status, 0);
    const std::string keys =
        ",\n \"source_dat\": {\"name\": \"Super Game (USA)\", \"dat\": \"SNES\", \"version\": \"2024\", "
        "\"status\": null, \"match\": \"crc32\", \"headered\": false}, \"target_dat\": null}\n";
    EXPECT_EQ(r.out, bare.out.substr(0, bare.out.size() - 2) + keys);
    // Two DATs named: each side from the one that knows it.
    r = run_program(PATCHINFO_PATH, {"--summary", "--dat", f.home + "cartkit/dat/snes.dat", "--dat",
                                     f.dir + "hacks.dat", patch});
    EXPECT_NE(r.out.find("\nSource DAT: Super Game (USA) (SNES 2024); by its CRC-32\n"
                         "Target DAT: Super Hack (Hacks); by its CRC-32\nMetadata:"),
              std::string::npos)
        << r.out;
    // A headered source, a bad dump.
    const std::string headered = std::string(512, 'h') + f.other;
    write_file(f.dir + "h.bps", make_bps(headered, f.usa));
    write_file(f.dir + "h.dat", rom_line("Other Game (Japan) [h]", headered, " flags baddump") +
                                    rom_line("Super Game (USA)", f.usa));
    r = run_program(PATCHINFO_PATH, {"--summary", "--dat", f.dir + "h.dat", f.dir + "h.bps"});
    EXPECT_NE(r.out.find("\nSource DAT: Other Game (Japan) [h] (" + f.dir +
                         "h.dat); a bad dump; with its copier header; by its CRC-32\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
