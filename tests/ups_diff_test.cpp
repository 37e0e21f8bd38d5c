// SPDX-License-Identifier: Zlib
// ups_diff_test.cpp -- the UPS creator: its patches, laid by the plain
// reference either way, give the output and the input back, and hold one
// hunk per stretch of bytes that differ, the fewest bytes the format allows.

#include <cartkit/ups.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cartkit/patch.h>
#include "patch_make.h"
#include "ups_reference.h"

namespace {

std::string ups_diff_of(const std::string& input, const std::string& output)
{
    bool made = false;
    const std::string patch = make_by(ups_diff, input, output, &made);
    EXPECT_TRUE(made);
    return patch;
}

std::vector<unsigned char> bytes_of(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Bytes none of which is zero.
std::string image_of(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
        s[k] = static_cast<char>(((k * 29 + seed) ^ (k >> 5)) | 1);
    return s;
}

TEST(UpsDiff, PatchesLayBothWays)
{
    const std::string a = image_of(5000, 1);
    std::string edited = a;
    // Changes at the first and the last byte, stretches one unchanged byte
    // apart, and a skip past 127 (a number of two bytes).
    edited[0] ^= 1;
    edited[10] ^= 2;
    edited[11] ^= 2;
    edited[13] ^= 4;
    edited[3000] ^= 8;
    edited[4999] ^= 16;
    // Past 4 MiB the patch is made in steps: a stretch over the bound of
    // two, one that ends where a step ends, and one at the very end.
    const std::string large = image_of(9 << 20, 2);
    std::string large_edited = large;
    for (std::size_t k = (4 << 20) - 3; k < (4 << 20) + 3; ++k)
        large_edited[k] ^= 32;
    for (std::size_t k = (8 << 20) - 5; k < (8 << 20); ++k)
        large_edited[k] ^= 64;
    large_edited[large.size() - 1] ^= 1;
    struct Case {
        const char* name;
        std::string input, output;
        std::size_t hunks;
    };
    const std::vector<Case> cases = {
        {"both empty", "", "", 0},
        {"the same", a, a, 0},
        {"edited", a, edited, 5},
        {"empty input", "", a, 1},
        {"empty output", a, "", 1},
        // The output starts as the input zero-extended: zeros past its end
        // need no hunk, and a cut needs the input's bytes for the way back.
        {"zeros past the input", a, a + std::string(3000, '\0'), 0},
        {"longer", a.substr(0, 1000), a.substr(0, 1000) + "xy" + std::string(500, '\0') + "z", 2},
        {"cut", a, a.substr(0, 1000), 1},
        {"zeros cut", a + std::string(70, '\0') + "q", a, 1},
        {"over the steps' bounds", large, large_edited, 3},
    };
    for (const Case& c : cases) {
        const std::string patch = ups_diff_of(c.input, c.output);
        // Every byte as the plain builder writes the smallest patch.
        EXPECT_TRUE(patch == make_ups(c.input, c.output)) << c.name;
        std::vector<unsigned char> laid;
        EXPECT_TRUE(ups_ref::lay(bytes_of(patch), bytes_of(c.input), false, &laid)) << c.name;
        EXPECT_TRUE(laid == bytes_of(c.output)) << c.name;
        EXPECT_TRUE(ups_ref::lay(bytes_of(patch), bytes_of(c.output), true, &laid)) << c.name;
        EXPECT_TRUE(laid == bytes_of(c.input)) << c.name;
        PatchFacts f;
        EXPECT_EQ(patch_check(reinterpret_cast<const unsigned char*>(patch.data()), patch.size(), 0, &f), 1) << c.name;
        EXPECT_EQ(f.counts[0], c.hunks) << c.name;
    }
}

TEST(UpsDiff, WritesTheFewestBytes)
{
    // Two changes one byte apart are two hunks: the first's zero lies on the
    // unchanged byte between them, so the second skips none. A change at
    // the last byte ends on the zero just past the files.
    const std::string input = "abcdefgh", output = "abXdYfgZ";
    const std::string hunks = std::string("\x82", 1) + char('c' ^ 'X') + '\0' + "\x80" + char('e' ^ 'Y') + '\0' +
                              "\x81" + char('h' ^ 'Z') + '\0';
    EXPECT_TRUE(ups_diff_of(input, output) ==
                make_ups_of(8, 8, hunks, make_crc32(input), make_crc32(output)));
    // Nothing from nothing, given no buffers: the sizes and no hunks.
    std::size_t size = 1;
    unsigned char* p = ups_diff(nullptr, 0, nullptr, 0, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(p), size) == make_ups_of(0, 0, "", 0, 0));
    std::free(p);
}

}  // namespace
