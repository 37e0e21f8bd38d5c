// SPDX-License-Identifier: Zlib
// bps_diff_test.cpp -- the BPS creator: its patches laid by the plain
// reference give the target back, and they are as small as the actions
// allow.

#include <cartkit/bps.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bps_reference.h"
#include "patch_make.h"

namespace {

std::string bps_diff_of(const std::string& source, const std::string& target)
{
    bool made = false;
    const std::string patch = make_by(bps_diff, source, target, &made);
    EXPECT_TRUE(made);
    return patch;
}

// Bytes that look like code: no five in a row seen twice.
std::string code_bytes(std::size_t size, std::uint32_t seed)
{
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t k = 0; k < size; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[k] = static_cast<char>(x >> 24);
    }
    return s;
}

// The patch's last twelve bytes: the CRC-32s of the files and of the patch.
std::string tail(const std::string& source, const std::string& target, const std::string& before)
{
    return make_sealed(before + make_le32(make_crc32(source)) + make_le32(make_crc32(target)));
}

TEST(BpsDiff, PatchesLayBackToTheTarget)
{
    const std::string code = code_bytes(70000, 1);
    std::string edited = code;
    for (std::size_t k = 100; k < edited.size(); k += 997)
        edited[k] = static_cast<char>(edited[k] ^ 0x5A);
    std::string moved = code.substr(40000, 9000) + code.substr(0, 40000) + code.substr(49000);
    moved.replace(20000, 3000, code.substr(1000, 3000));
    std::string runs = code.substr(0, 5000) + std::string(30000, '\xFF') + code.substr(5000, 5000) +
                       std::string(1, '\0') + std::string(20000, '\0');
    std::string repeats;
    for (int k = 0; k < 50; ++k)
        repeats += code.substr(static_cast<std::size_t>(k % 7) * 300, 700);
    struct Case {
        const char* name;
        std::string source, target;
    };
    const std::vector<Case> cases = {
        {"both empty", "", ""},
        {"empty source", "", code.substr(0, 3000)},
        {"empty target", code.substr(0, 3000), ""},
        {"one byte each", "a", "b"},
        {"the same", code, code},
        {"edited", code, edited},
        {"edited, back", edited, code},
        {"target longer", code.substr(0, 30000), code},
        {"target shorter", code, code.substr(5000, 30000)},
        {"moved blocks", code, moved},
        {"long runs", code, runs},
        {"runs to code", runs, code},
        {"repeats within the target", "", repeats},
        {"unrelated", code.substr(0, 20000), code_bytes(25000, 2)},
        {"short", "abc", "abcabcabcab"},
    };
    for (const Case& c : cases) {
        const std::string patch = bps_diff_of(c.source, c.target);
        std::string laid;
        EXPECT_TRUE(reference_bps_lay(c.source, patch, &laid)) << c.name;
        EXPECT_EQ(laid, c.target) << c.name;
    }
}

TEST(BpsDiff, CopiesWhatTheSourceAndTargetHold)
{
    // Each moved or repeated block costs a few bytes, not its length.
    const std::string code = code_bytes(200000, 3);
    std::string target;
    for (int k = 0; k < 40; ++k)
        target += code.substr(static_cast<std::size_t>(k * 7919 % 190000), 5000);
    target += target.substr(10000, 20000) + std::string(100000, '\xFF');
    const std::string patch = bps_diff_of(code, target);
    std::string laid;
    EXPECT_TRUE(reference_bps_lay(code, patch, &laid));
    EXPECT_EQ(laid, target);
    EXPECT_LT(patch.size(), 30u + 41 * 8);
}

TEST(BpsDiff, FindsCopiesInLargeSources)
{
    // Past 4 Mi source positions the tables hold every second one: copies
    // are still found whole, at either parity.
    const std::string code = code_bytes(5 << 20, 4);
    std::string target = code;
    for (std::size_t k = 0; k < 64; ++k) {
        const std::size_t from = (k * 2654435761u) % (code.size() - 70000), to = (k * 40503u * 97) % (code.size() - 70000);
        target.replace(to, 60000 + k, code, from + k, 60000 + k);
    }
    for (std::size_t k = 4096; k < target.size(); k += 65521)
        target[k] = static_cast<char>(~target[k]);
    const std::string patch = bps_diff_of(code, target);
    std::string laid;
    EXPECT_TRUE(reference_bps_lay(code, patch, &laid));
    EXPECT_TRUE(laid == target);
    EXPECT_LT(patch.size(), 64u * 3 * 6 + 80 * 8 + 64);
}

TEST(BpsDiff, MadeInStepsInAnyOrder)
{
    // A target of several parts: blocks of the source moved, one block of
    // the target's first part repeated in its last ones (found in the
    // target before them), a long match across the parts' bounds, changes.
    const std::string code = code_bytes(2 << 20, 5);
    const std::string fresh = code_bytes(50000, 6);
    std::string target = code.substr(0, 300000) + fresh + code.substr(1 << 20);
    for (std::size_t k = 0; k < 24; ++k)
        target += code.substr((k * 2654435761u) % (code.size() - 40000), 20000 + k);
    target += fresh + code.substr(500000, 400000);
    for (std::size_t k = 9000; k < target.size(); k += 40009)
        target[k] = static_cast<char>(~target[k]);
    const unsigned char metadata[] = {'m', 0};
    const auto* s = reinterpret_cast<const unsigned char*>(code.data());
    const auto* t = reinterpret_cast<const unsigned char*>(target.data());
    std::size_t size = 0;
    unsigned char* whole = bps_diff_with(s, code.size(), t, target.size(), metadata, 2, &size);
    ASSERT_NE(whole, nullptr);
    const std::string patch(reinterpret_cast<char*>(whole), size);
    std::free(whole);
    std::string laid;
    EXPECT_TRUE(reference_bps_lay(code, patch, &laid));
    EXPECT_TRUE(laid == target);
    // Each moved block and each change costs a few bytes; so does the
    // repeated one, copied from the target.
    EXPECT_LT(patch.size(), fresh.size() + 24 * 8 + 90 * 8 + 64);

    // Each kind of step taken last to first gives the same patch.
    BpsMaking* mk = bps_making_begin(s, code.size(), t, target.size(), metadata, 2);
    ASSERT_NE(mk, nullptr);
    const std::size_t index = bps_making_index_steps(mk), steps = bps_making_steps(mk);
    EXPECT_GT(steps - index, 2u);
    for (std::size_t k = index; k-- > 0;)
        EXPECT_EQ(bps_making_step(mk, k), 1);
    for (std::size_t k = steps; k-- > index;)
        EXPECT_EQ(bps_making_step(mk, k), 1);
    EXPECT_EQ(bps_making_step(mk, steps), 0);
    unsigned char* stepped = bps_making_end(mk, &size);
    ASSERT_NE(stepped, nullptr);
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(stepped), size) == patch);
    std::free(stepped);

    // Ended with a step not made: no patch.
    mk = bps_making_begin(s, code.size(), t, target.size(), nullptr, 0);
    ASSERT_NE(mk, nullptr);
    for (std::size_t k = 0; k + 1 < bps_making_steps(mk); ++k)
        bps_making_step(mk, k);
    size = 1;
    EXPECT_EQ(bps_making_end(mk, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(BpsDiff, WritesTheFewestBytes)
{
    // 64 bytes with two changed: the source read in place, the two bytes
    // read from the patch, the rest of the source in place. 64 is 0x40, one
    // byte (0xC0) as a number; a read of 10 is (9 << 2) | 0 = 0x24 (0xA4); two
    // bytes from the patch (1 << 2) | 1 = 0x85; 52 bytes in place are
    // 51 << 2 = 204: its low seven bits 0x4C, then (204 >> 7) - 1 = 0 (0x80).
    std::string source(64, '\0');
    for (int k = 0; k < 64; ++k)
        source[static_cast<std::size_t>(k)] = static_cast<char>(k);
    std::string target = source;
    target[10] = '\xFE';
    target[11] = '\xFD';
    EXPECT_EQ(bps_diff_of(source, target),
              tail(source, target, std::string("BPS1\xC0\xC0\x80\xA4\x85\xFE\xFD\x4C\x80", 13)));

    // A run from nothing: 1000 bytes (0x68, then (1000 >> 7) - 1 = 6, 0x86);
    // one byte from the patch, then the target copied from its first byte
    // on, overlapping what it writes: 999 bytes, (998 << 2) | 3 = 3995 (0x1B,
    // then (3995 >> 7) - 1 = 30, 0x9E), the target cursor moved by 0 (0x80).
    const std::string run(1000, '\xFF');
    EXPECT_EQ(bps_diff_of("", run), tail("", run, std::string("BPS1\x80\x68\x86\x80\x81\xFF\x1B\x9E\x80", 13)));

    // Nothing from nothing, given no buffers: the sizes and no actions.
    std::size_t size = 1;
    unsigned char* p = bps_diff(nullptr, 0, nullptr, 0, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size), tail("", "", "BPS1\x80\x80\x80"));
    std::free(p);

    // Metadata, NUL included, after its size; none is bps_diff's patch.
    const unsigned char metadata[] = {'<', 0, '>'};
    p = bps_diff_with(nullptr, 0, nullptr, 0, metadata, 3, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size), tail("", "", std::string("BPS1\x80\x80\x83<\0>", 10)));
    std::free(p);
    p = bps_diff_with(nullptr, 0, nullptr, 0, nullptr, 0, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size), tail("", "", "BPS1\x80\x80\x80"));
    std::free(p);
}

}  // namespace
