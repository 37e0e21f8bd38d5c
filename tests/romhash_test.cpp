// SPDX-License-Identifier: Zlib
// romhash_test.cpp -- MD5, SHA-1 and SHA-256 (common/romhash.h): the standard
// test vectors, and OpenSSL's digests of random inputs fed whole and in
// random pieces, on the portable code and on the SHA extensions where the
// CPU has them.

#include "romhash.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cartkit/crc32.h>

#ifdef CARTKIT_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

std::string hex_of(const unsigned char* bytes, std::size_t n)
{
    std::vector<char> text(2 * n + 1, 'x');
    romhash_hex(bytes, n, text.data());
    return std::string(text.data());
}

struct Digests {
    std::string md5, sha1, sha256;
};

Digests digests_of(const RomHashes& h)
{
    return {hex_of(h.md5, 16), hex_of(h.sha1, 20), hex_of(h.sha256, 32)};
}

// The three digests through the incremental calls, the input cut where cuts
// says (offsets in order).
Digests digests_in_pieces(const Bytes& data, const std::vector<std::size_t>& cuts)
{
    RomHashMd5 md5;
    RomHashSha1 sha1;
    RomHashSha256 sha256;
    romhash_md5_begin(&md5);
    romhash_sha1_begin(&sha1);
    romhash_sha256_begin(&sha256);
    std::size_t at = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(data.size());
    for (std::size_t end : ends) {
        romhash_md5_add(&md5, data.data() + at, end - at);
        romhash_sha1_add(&sha1, data.data() + at, end - at);
        romhash_sha256_add(&sha256, data.data() + at, end - at);
        at = end;
    }
    RomHashes h;
    romhash_md5_end(&md5, h.md5);
    romhash_sha1_end(&sha1, h.sha1);
    romhash_sha256_end(&sha256, h.sha256);
    return digests_of(h);
}

// The ways SHA-1 and SHA-256 can run here: the portable code, and the SHA
// extensions where the CPU has them. Each test runs in every one, and leaves
// the choice as it found it.
struct Path {
    bool portable;
    const char* name;
};

std::vector<Path> paths()
{
    std::vector<Path> all = {{true, "portable"}};
    romhash_portable(false);
    if (romhash_accelerated())
        all.push_back({false, "SHA extensions"});
    return all;
}

#define EXPECT_DIGESTS(got, want, what)                                \
    do {                                                               \
        const Digests got_ = (got), want_ = (want);                    \
        EXPECT_EQ(got_.md5, want_.md5) << "MD5 " << what;              \
        EXPECT_EQ(got_.sha1, want_.sha1) << "SHA-1 " << what;          \
        EXPECT_EQ(got_.sha256, want_.sha256) << "SHA-256 " << what;    \
    } while (0)

Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST(RomHash, StandardVectors)
{
    struct Vector {
        Bytes input;
        Digests want;
    };
    const Vector vectors[] = {
        {bytes_of(""),
         {"d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
          "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
        {bytes_of("abc"),
         {"900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
        {bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         {"8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}},
        {bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
                  "nopqrstu"),
         {"03dd8807a93175fb062dfb55dc7d359c", "a49b2446a02c645bf419f995b67091253a04a259",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"}},
        {Bytes(1000000, 'a'),
         {"7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
          "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}},
    };
    for (const Path& path : paths()) {
        romhash_portable(path.portable);
        for (const Vector& v : vectors) {
            const std::string what = std::string(path.name) + ", " + std::to_string(v.input.size()) + " bytes";
            RomHashes h;
            romhash_all(v.input.data(), v.input.size(), &h);
            EXPECT_DIGESTS(digests_of(h), v.want, what);
            EXPECT_EQ(h.crc32, cartkit_crc32(0, v.input.data(), v.input.size())) << what;
            // Fed a byte, then 63, then the rest: a block filled across calls.
            if (v.input.size() > 64)
                EXPECT_DIGESTS(digests_in_pieces(v.input, {1, 64}), v.want, what + " in pieces");
        }
    }
    romhash_portable(false);
    // No input at all: null data.
    RomHashes h;
    romhash_all(nullptr, 0, &h);
    EXPECT_EQ(h.crc32, 0u);
    EXPECT_EQ(hex_of(h.md5, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(RomHash, HexIsLowerCaseAndEnds)
{
    const unsigned char bytes[] = {0x00, 0x9a, 0xf0, 0x0f, 0xff};
    char text[12];
    std::memset(text, 'x', sizeof text);
    romhash_hex(bytes, 5, text);
    EXPECT_STREQ(text, "009af00fff");
    EXPECT_EQ(text[11], 'x');
}

#ifdef CARTKIT_HAVE_OPENSSL

std::string openssl_hex(const EVP_MD* md, const Bytes& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &n, md, nullptr), 1);
    return hex_of(digest, n);
}

Digests openssl_digests(const Bytes& data)
{
    return {openssl_hex(EVP_md5(), data), openssl_hex(EVP_sha1(), data), openssl_hex(EVP_sha256(), data)};
}

Bytes random_bytes(std::mt19937* random, std::size_t n)
{
    Bytes b(n);
    for (unsigned char& c : b)
        c = static_cast<unsigned char>((*random)());
    return b;
}

// Random cuts of n bytes into pieces of at most most bytes (some empty).
std::vector<std::size_t> random_cuts(std::mt19937* random, std::size_t n, std::size_t most)
{
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    for (;;) {
        at += (*random)() % (most + 1);
        if (at >= n)
            return cuts;
        cuts.push_back(at);
    }
}

// data's digests, whole through romhash_all and cut at random into pieces of
// at most most bytes, against OpenSSL's, on every path.
void expect_openssl_digests(const Bytes& data, std::mt19937* random, std::size_t most)
{
    const Digests want = openssl_digests(data);
    for (const Path& path : paths()) {
        romhash_portable(path.portable);
        const std::string what = std::string(path.name) + ", " + std::to_string(data.size()) + " bytes";
        RomHashes h;
        romhash_all(data.data(), data.size(), &h);
        EXPECT_DIGESTS(digests_of(h), want, what);
        EXPECT_DIGESTS(digests_in_pieces(data, random_cuts(random, data.size(), most)), want, what + " in pieces");
    }
    romhash_portable(false);
}

TEST(RomHash, AgreesWithOpenSSLOnEveryShortLength)
{
    std::mt19937 random(26);
    for (std::size_t n = 0; n <= 300; n++)
        expect_openssl_digests(random_bytes(&random, n), &random, 70);
}

TEST(RomHash, AgreesWithOpenSSLOnMebibytes)
{
    std::mt19937 random(64);
    const std::size_t sizes[] = {3 * 1024 * 1024 + 1, 5 * 1024 * 1024 - 9, 4 * 1024 * 1024};
    for (std::size_t n : sizes)
        expect_openssl_digests(random_bytes(&random, n), &random, 300000);
}

#else

TEST(RomHash, AgreesWithOpenSSL)
{
    GTEST_SKIP() << "OpenSSL not found: the hashes are checked against the standard vectors only";
}

#endif

}  // namespace
