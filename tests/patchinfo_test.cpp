// SPDX-License-Identifier: Zlib
// patchinfo_test.cpp -- the patchinfo program as a process on BPS and UPS
// patches (IPS is ipsinfo_test.cpp's): its text and JSON reports, a damaged
// patch described as far as it reads, and ipsinfo, the same program under
// its old name.

#include <cstring>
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
    EXPECT_EQ(run_program(PATCHINFO_PATH, {"--help"}).out.rfind("Usage: patchinfo [--summary] [--json] [--quiet] PATCH\n", 0), 0u);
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

// A cut BPS or UPS patch: which of its sizes, CRC-32s and metadata were
// read, in text and in JSON, and where reading stopped. A patch's last 12
// bytes are its CRC-32s when its own CRC-32 is right, or when its actions
// end there (BPS: at the target size), so that a damaged patch shows its
// own CRC-32 wrong; a UPS patch cut where its hunks happen to end cannot be
// told from one.
TEST(Patchinfo, WhatACutPatchHolds)
{
    const std::string meta = "0123456789abcdefghij";
    const std::string p = bps(meta);   // metadata at 7, actions at 27 (12 bytes), CRC-32s at 39
    std::string damaged = p;           // the SourceCopy's number copies from past the source
    damaged[27 + 7 + 1 + 1] = static_cast<char>(0x80 | (40 << 1));
    std::string changed = p;           // a byte of the TargetRead's
    changed[28] ^= 1;
    const std::string long_target = make_bps_of(12, std::uint64_t{1} << 62, "", "", 0, 0);   // its number 9 bytes
    // 16 bytes of input; one hunk of 11 bytes and its zero at 6, the CRC-32s at 19.
    const std::string u = make_ups_of(16, 16, make_number(2) + std::string(11, 'x') + std::string(1, '\0'), 0, 0);
    std::string u_changed = u;
    u_changed[8] ^= 1;
    const std::string u_long = make_ups_of(16, std::uint64_t{1} << 62, "", 0, 0);
    // S, T: the sizes; M: the metadata; C: the CRC-32s.
    const struct {
        const char* what;
        std::string patch;
        const char* read;
        const char* end;
    } cases[] = {
        {"BPS1 alone", "BPS1", "", "cut"},
        {"cut inside the target size", long_target.substr(0, 4 + 1 + 4 + 12), "S", "cut"},
        {"cut inside the metadata", p.substr(0, 7 + 10 + 12), "STM", "metadata"},
        {"cut inside an action", p.substr(0, 27 + 5 + 12), "STM", "cut"},
        {"cut just before the CRC-32s", p.substr(0, 39), "STM", "target_short"},
        {"a copy from past the source", damaged, "STM", "source_copy"},
        {"the same, its CRC-32 right", make_resealed(damaged), "STMC", "source_copy"},
        {"a byte changed", changed, "STMC", "end"},
        {"UPS1 alone", "UPS1", "", "cut"},
        {"cut inside the output size", u_long.substr(0, 4 + 1 + 4 + 12), "S", "cut"},
        {"cut inside a hunk", u.substr(0, 6 + 5 + 12), "ST", "cut"},
        {"UPS cut just before the CRC-32s", u.substr(0, 19), "ST", "cut"},
        {"UPS cut 12 bytes past a hunk's end", u.substr(0, 6 + 12), "STC", "end"},
        {"a hunk's byte changed", u_changed, "STC", "end"},
        {"the same, its CRC-32 right", make_resealed(u_changed), "STC", "end"},
    };
    const std::string not_read = " not read: reading stopped before it";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ups = c.patch.compare(0, 4, "UPS1") == 0;
        const std::string read = c.read;
        const struct {
            char bit;
            const char* text;
            const char* key;
        } fields[] = {{'S', ups ? "Input size:" : "Source size:", "source_size"},
                      {'T', ups ? "Output size:" : "Target size:", "target_size"},
                      {'C', ups ? "Input CRC-32:" : "Source CRC-32:", "source_crc32"},
                      {'C', ups ? "Output CRC-32:" : "Target CRC-32:", "target_crc32"},
                      {'C', "Patch CRC-32:", "patch_crc32"},
                      {'M', ups ? nullptr : "Metadata:", "metadata"}};
        const RunResult text = on(PATCHINFO_PATH, c.patch, {"--summary"});
        const RunResult json = on(PATCHINFO_PATH, c.patch, {"--json"});
        EXPECT_EQ(text.status, 0);
        EXPECT_EQ(json.status, 0);
        for (const auto& field : fields) {
            const bool shown = read.find(field.bit) != std::string::npos;
            if (field.text) {
                const std::size_t at = text.out.find(std::string("\n") + field.text);
                ASSERT_NE(at, std::string::npos) << field.text << "\n" << text.out;
                const std::size_t from = at + 1 + std::strlen(field.text);
                EXPECT_EQ(text.out.substr(from, text.out.find('\n', from) - from) == not_read, !shown)
                    << field.text << "\n" << text.out;
            }
            const std::string null = std::string("\"") + field.key + "\": null";
            EXPECT_EQ(json.out.find(null) != std::string::npos, !shown && (field.text || !ups))
                << field.key << "\n" << json.out;
        }
        EXPECT_NE(json.out.find(std::string("\"end\": \"") + c.end + "\""), std::string::npos) << json.out;
    }
    // The whole report of a patch of its magic alone, and what was read of
    // one cut inside its metadata.
    EXPECT_EQ(on(PATCHINFO_PATH, "BPS1", {"--summary"}).out,
              "Patch: p.bps\nFormat: BPS\nSource size:" + not_read + "\nTarget size:" + not_read +
                  "\nSource CRC-32:" + not_read + "\nTarget CRC-32:" + not_read + "\nPatch CRC-32:" + not_read +
                  "\nMetadata:" + not_read +
                  "\nSourceRead: 0 actions, 0 bytes\nTargetRead: 0 actions, 0 bytes\n"
                  "SourceCopy: 0 actions, 0 bytes\nTargetCopy: 0 actions, 0 bytes\n"
                  "End: at byte 4: Patch cut short.\n");
    EXPECT_EQ(on(PATCHINFO_PATH, "UPS1", {"--json"}, "p.ups").out,
              "{\"patch\": \"p.ups\", \"format\": \"ups\",\n \"source_size\": null, \"target_size\": null,\n"
              " \"source_crc32\": null, \"target_crc32\": null, \"patch_crc32\": null, \"patch_crc32_ok\": false,\n"
              " \"metadata\": \"\",\n \"actions\": {\"hunks\": 0, \"bytes\": 0},\n \"end\": \"cut\", \"end_at\": 4}\n");
    const RunResult r = on(PATCHINFO_PATH, p.substr(0, 7 + 10 + 12), {"--summary"});
    EXPECT_NE(r.out.find("Source size: 12\nTarget size: 13\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nMetadata: 0123456789\n"), std::string::npos) << r.out;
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
