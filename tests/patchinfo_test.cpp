// patchinfo_test.cpp -- the patchinfo program as a process on BPS and UPS
// patches (IPS is ipsinfo_test.cpp's): its text and JSON reports, a damaged
// patch described as far as it reads, and ipsinfo, the same program under
// its old name.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch_make.h"
#include "run.h"

namespace {

const std::string SOURCE = "source bytes", TARGET = "target bytes!";

// "source" kept as "target" by a TargetRead, " bytes" read from the source,
// a run of one '!': every kind but SourceCopy, which copies "s" back.
std::string bps(const std::string& metadata)
{
    std::string p = make_number((6 - 1) << 2 | 1) + "target";
    p += make_number((5 - 1) << 2 | 0);               // " byte" (offsets 6 to 10)
    p += make_number((1 - 1) << 2 | 2) + make_number(11 << 1);   // "s", from the source's 11
    p += make_number((1 - 1) << 2 | 1) + "!";
    return make_bps_of(SOURCE.size(), TARGET.size(), metadata, p, make_crc32(SOURCE), make_crc32(TARGET));
}

RunResult on(const char* program, const std::string& patch, const std::vector<std::string>& options,
             const std::string& name = "p.bps")
{
    const std::string path = make_temp_dir() + name;
    write_file(path, patch);
    std::vector<std::string> args = options;
    args.push_back(path);
    RunResult r = run_program(program, args);
    // The name as the report gives it, in text or (its backslashes doubled
    // on Windows) in JSON.
    std::string escaped;
    for (char c : path)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    for (const std::string& given : {path, escaped}) {
        const std::size_t at = r.out.find(given);
        if (at != std::string::npos) {
            r.out.replace(at, given.size(), name);
            break;
        }
    }
    return r;
}

}  // namespace

TEST(Patchinfo, BpsReport)
{
    const std::string metadata("<x>\0\xC3\xA9\x01</x>", 11);
    const std::string p = bps(metadata);
    RunResult r = on(PATCHINFO_PATH, p, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Patch: p.bps\n\nFormat: BPS\nSource size: 12\nTarget size: 13\nSource CRC-32: " +
                         make_hex32(make_crc32(SOURCE)) + "\nTarget CRC-32: " + make_hex32(make_crc32(TARGET)) +
                         "\nPatch CRC-32: " + make_hex32(make_crc32(p.substr(0, p.size() - 4))) +
                         " (right)\nMetadata: <x>.\xC3\xA9.</x>\n"
                         "SourceRead: 1 actions, 5 bytes\nTargetRead: 2 actions, 7 bytes\n"
                         "SourceCopy: 1 actions, 1 bytes\nTargetCopy: 0 actions, 0 bytes\n"
                         "End: at the end of the actions\n");
    r = on(PATCHINFO_PATH, p, {"--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"patch\": \"p.bps\", \"format\": \"bps\",\n \"source_size\": 12, \"target_size\": 13,\n"
                     " \"source_crc32\": " + std::to_string(make_crc32(SOURCE)) + ", \"target_crc32\": " +
                         std::to_string(make_crc32(TARGET)) + ", \"patch_crc32\": " +
                         std::to_string(make_crc32(p.substr(0, p.size() - 4))) +
                         ", \"patch_crc32_ok\": true,\n \"metadata\": \"<x>\\u0000\xC3\xA9\\u0001</x>\",\n"
                         " \"actions\": {\"source_read\": {\"count\": 1, \"bytes\": 5}, \"target_read\": {\"count\": 2, "
                         "\"bytes\": 7}, \"source_copy\": {\"count\": 1, \"bytes\": 1}, \"target_copy\": {\"count\": 0, "
                         "\"bytes\": 0}},\n \"end\": \"end\", \"end_at\": " +
                         std::to_string(p.size() - 12) + "}\n");
    // The same program under its old name, the usage line its own.
    EXPECT_EQ(on(IPSINFO_PATH, p, {"--json"}).out, r.out);
    EXPECT_EQ(run_program(PATCHINFO_PATH, {"--help"}).out, "Usage: patchinfo [--summary] [--json] PATCH\n");
}

TEST(Patchinfo, DamagedAsFarAsItReads)
{
    // A byte of the SourceCopy's number changed, so that it copies past the
    // source: the actions before it are counted, and the end says where.
    std::string p = bps("");
    const std::size_t copy = 4 + 3 + 7 + 1;
    p[copy + 1] = static_cast<char>(0x80 | (40 << 1));
    RunResult r = on(PATCHINFO_PATH, p, {"--summary"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" (wrong)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SourceRead: 1 actions, 5 bytes\nTargetRead: 1 actions, 6 bytes\nSourceCopy: 0 actions"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("End: at byte " + std::to_string(copy) + ": Patch damaged: it copies from outside the source.\n"),
              std::string::npos)
        << r.out;
    r = on(PATCHINFO_PATH, p.substr(0, 20), {"--json", "--summary"});
    EXPECT_NE(r.out.find("\"patch_crc32_ok\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"end\": \"cut\""), std::string::npos) << r.out;
}

TEST(Patchinfo, UpsReport)
{
    // Bytes 0 and 5 differ: two hunks of one byte and its zero.
    const std::string in = "abcdefgh", out = "Abcdeygh";
    const std::string p = make_ups_of(8, 8, make_number(0) + std::string{'a' ^ 'A', 0} + make_number(3) +
                                                std::string{'f' ^ 'y', 0},
                                      make_crc32(in), make_crc32(out));
    RunResult r = on(PATCHINFO_PATH, p, {}, "p.ups");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Patch: p.ups\n\nFormat: UPS\nInput size: 8\nOutput size: 8\nInput CRC-32: " +
                         make_hex32(make_crc32(in)) + "\nOutput CRC-32: " + make_hex32(make_crc32(out)) +
                         "\nPatch CRC-32: " + make_hex32(make_crc32(p.substr(0, p.size() - 4))) +
                         " (right)\nHunks: 2, 4 bytes\nEnd: at the end of the actions\n");
    r = on(PATCHINFO_PATH, p, {"--json", "--summary"}, "p.ups");
    EXPECT_NE(r.out.find("{\"patch\": \"p.ups\", \"format\": \"ups\",\n \"source_size\": 8, \"target_size\": 8,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" \"actions\": {\"hunks\": 2, \"bytes\": 4},\n \"end\": \"end\""), std::string::npos) << r.out;
}

TEST(Patchinfo, WhatIsNoPatch)
{
    RunResult r = on(PATCHINFO_PATH, "BPS", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(": Could not load patch file.\n"), std::string::npos) << r.err;
    r = on(IPSINFO_PATH, "not a patch", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": Could not load ips file.\n"), std::string::npos) << r.err;
}
