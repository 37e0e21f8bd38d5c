// SPDX-License-Identifier: Zlib
// readmehash_test.cpp -- the hashes a readme states (common/readmehash.h):
// every word of the one table decides its example line, and a readme's
// blocks (a ROM hasher's pair, a paragraph's words, the result's hashes)
// give each hash its form and side.

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readmehash.h"

namespace {

std::vector<ReadmeHash> scan(const std::string& text)
{
    std::vector<ReadmeHash> out(readmehash_scan(text.data(), text.size(), nullptr, 0));
    EXPECT_EQ(readmehash_scan(text.data(), text.size(), out.data(), out.size()), out.size());
    return out;
}

// What a word of the table decides of the hash it comes with.
int decided(const ReadmeHashWord& w, const ReadmeHash& h)
{
    return w.says == READMEHASH_SAYS_KIND ? h.kind : w.says == READMEHASH_SAYS_OF ? h.of : h.form;
}

// Each example gives one hash, which its word decides: without the word the
// line gives none or another answer.
TEST(Readmehash, EveryWordDecidesItsExample)
{
    for (std::size_t k = 0; k < READMEHASH_WORD_COUNT; ++k) {
        const ReadmeHashWord& w = READMEHASH_WORDS[k];
        const std::vector<ReadmeHash> found = scan(w.example);
        ASSERT_EQ(found.size(), 1u) << w.example;
        EXPECT_EQ(decided(w, found[0]), w.value) << w.example;
        std::string lower = w.example;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find(w.word);
        ASSERT_NE(at, std::string::npos) << w.example;
        std::string without = w.example;
        without.replace(at, std::string(w.word).size(), "zz");
        const std::vector<ReadmeHash> rest = scan(without);
        EXPECT_TRUE(rest.empty() || decided(w, rest[0]) != w.value) << without;
    }
}

TEST(Readmehash, AReadmesBlocks)
{
    const std::string readme =
        "Super Hack v1.2\r\n"
        "\r\n"
        "ROM / ISO Information:\r\n"
        "  Database match: Super Game (USA)\r\n"
        "  File SHA-1: 00112233445566778899AABBCCDDEEFF00112233\r\n"
        "  File CRC32: 0A1B2C3D\r\n"
        "  ROM SHA-1: ffeeddccbbaa99887766554433221100ffeeddcc\r\n"
        "  ROM CRC32: 3d2c1b0a\r\n"
        "\r\n"
        "Headerless ROM, for reference:\r\n"
        "MD5: 00112233445566778899aabbccddeeff\r\n"
        "\r\n"
        "After patching, the result should be\r\n"
        "CRC32: 12345678 SHA256 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n"
        "\r\n"
        "Not hashes: CRC32: 1234567 (too short), MD5: 00112233445566778899aabbccddeeff0 (too long),\r\n"
        "SHA-1: 00112233445566778899aabbccddeeff0011223g, version 12345678, crc32 1234ABCDEF";
    const std::vector<ReadmeHash> found = scan(readme);
    ASSERT_EQ(found.size(), 7u);
    const struct {
        int kind, form, of;
        unsigned line;
        unsigned char first, last;
    } want[] = {
        {READMEHASH_SHA1, READMEHASH_FORM_FILE, READMEHASH_OF_SOURCE, 5, 0x00, 0x33},
        {READMEHASH_CRC32, READMEHASH_FORM_FILE, READMEHASH_OF_SOURCE, 6, 0x0A, 0x3D},
        {READMEHASH_SHA1, READMEHASH_FORM_ROM, READMEHASH_OF_SOURCE, 7, 0xFF, 0xCC},
        {READMEHASH_CRC32, READMEHASH_FORM_ROM, READMEHASH_OF_SOURCE, 8, 0x3D, 0x0A},
        {READMEHASH_MD5, READMEHASH_FORM_ROM, READMEHASH_OF_SOURCE, 11, 0x00, 0xFF},
        {READMEHASH_CRC32, READMEHASH_FORM_UNKNOWN, READMEHASH_OF_RESULT, 14, 0x12, 0x78},
        {READMEHASH_SHA256, READMEHASH_FORM_UNKNOWN, READMEHASH_OF_RESULT, 14, 0x01, 0xEF},
    };
    for (std::size_t k = 0; k < found.size(); ++k) {
        const ReadmeHash& h = found[k];
        EXPECT_EQ(h.kind, want[k].kind) << k;
        EXPECT_EQ(h.form, want[k].form) << k;
        EXPECT_EQ(h.of, want[k].of) << k;
        EXPECT_EQ(h.line, want[k].line) << k;
        EXPECT_EQ(h.value[0], want[k].first) << k;
        EXPECT_EQ(h.value[readmehash_length(h.kind) - 1], want[k].last) << k;
    }
    // At most max are written; all are counted.
    ReadmeHash two[2];
    EXPECT_EQ(readmehash_scan(readme.data(), readme.size(), two, 2), 7u);
    EXPECT_EQ(two[1].line, 6u);
}

// What is said of a hash in a note between its name and value, or right
// after it, is its own; a word further on is the next hash's.
TEST(Readmehash, NotesAndWordsAfterAHash)
{
    const struct {
        const char* line;
        int form, of;
    } cases[] = {
        {"CRC32: 1234ABCD (headered)", READMEHASH_FORM_FILE, READMEHASH_OF_SOURCE},
        {"CRC32: 1234ABCD, headerless", READMEHASH_FORM_ROM, READMEHASH_OF_SOURCE},
        {"SHA-1 (headered): 0123456789abcdef0123456789abcdef01234567", READMEHASH_FORM_FILE, READMEHASH_OF_SOURCE},
        {"SHA-1 (with header) 0123456789abcdef0123456789abcdef01234567", READMEHASH_FORM_FILE, READMEHASH_OF_SOURCE},
        {"MD5 (patched): 0123456789abcdef0123456789abcdef", READMEHASH_FORM_UNKNOWN, READMEHASH_OF_RESULT},
        {"| CRC32 | 1234ABCD |", READMEHASH_FORM_UNKNOWN, READMEHASH_OF_SOURCE},
        {"Headerless CRC32: 1234ABCD (headered is 89ABCDEF)", READMEHASH_FORM_ROM, READMEHASH_OF_SOURCE},
    };
    for (const auto& c : cases) {
        const std::vector<ReadmeHash> found = scan(c.line);
        ASSERT_EQ(found.size(), 1u) << c.line;
        EXPECT_EQ(found[0].form, c.form) << c.line;
        EXPECT_EQ(found[0].of, c.of) << c.line;
    }
    // "Patched" further on names the second hash alone.
    const std::vector<ReadmeHash> two = scan("CRC32: 1234ABCD and the patched CRC32: 89ABCDEF");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].of, READMEHASH_OF_SOURCE);
    EXPECT_EQ(two[1].of, READMEHASH_OF_RESULT);
}

}  // namespace
