// SPDX-License-Identifier: Zlib
// patch_test.cpp -- the face of every format (patch.h) and the BPS and UPS
// behind it: telling the format, the numbers, the refusals, laying,
// deciding the image and describing; and the CRC-32 against zlib's.

#include <cartkit/patch.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cartkit/bps.h>
#include "bps_reference.h"
#include "patch_make.h"
#include "ups_reference.h"

#ifdef CARTKIT_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Copies by iterator, so a NUL inside the string is kept. A bare literal passed here first becomes
// a std::string that ends at its first NUL, which is why tests with zeros inside build a
// std::string with an explicit length.
Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The inverse of bytes_of, NULs included, so that the string makers of patch_make.h can work on
// the vectors used here.
std::string string_of(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// Appends n in the variable-length form shared by BPS and UPS: seven bits a byte, low bits first,
// the top bit set on the last byte. 127 is the one byte FF; 128 is 00 80, because one is taken off
// after each shift.
void put_number(Bytes* b, std::uint64_t n)
{
    const std::string s = make_number(n);
    b->insert(b->end(), s.begin(), s.end());
}

// The actions of a BPS patch, written as the format has them.
struct Actions {
    // The encoded actions so far. Each method appends to them and returns the object, so a chain
    // of calls reads in the order the patch is laid. Nothing here checks lengths or offsets, and
    // the refusal tests rely on that to write actions that cannot be laid.
    Bytes b;
    Actions& source_read(std::uint64_t n)
    {
        // The length less one sits above the two bits of the kind, 0 for SourceRead:
        // source_read(9) gives 8 << 2 = 32, the single byte A0. A length of 0 would wrap around,
        // so n must be at least 1.
        put_number(&b, (n - 1) << 2);
        return *this;
    }
    Actions& target_read(const std::string& s)
    {
        // Kind 1, with its bytes right behind the number: "XY" gives 1 << 2 | 1 = 5, so 85 'X'
        // 'Y'. The string must not be empty, since the length less one would wrap.
        put_number(&b, (s.size() - 1) << 2 | 1);
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Actions& source_copy(std::uint64_t n, std::int64_t move)
    {
        // Kind 2. A second number moves the source cursor before the copy, with the sign in its
        // lowest bit: a move of 5 is written as 10, and -9 as 19. The cursor then stands past the
        // bytes copied, so the next move counts from there.
        put_number(&b, (n - 1) << 2 | 2);
        put_number(&b, move < 0 ? std::uint64_t(-move) << 1 | 1 : std::uint64_t(move) << 1);
        return *this;
    }
    Actions& target_copy(std::uint64_t n, std::int64_t move)
    {
        // Kind 3, with its move written as in source_copy, but for a separate cursor over the
        // output. The copy may overlap the bytes it is writing, which is how a short pattern is
        // repeated.
        put_number(&b, (n - 1) << 2 | 3);
        put_number(&b, move < 0 ? std::uint64_t(-move) << 1 | 1 : std::uint64_t(move) << 1);
        return *this;
    }
};

// A BPS patch from source to target with these actions and metadata, its
// CRC-32s right unless the target's is given.
Bytes bps_patch(const Bytes& source, const Bytes& target, const Actions& a, const std::string& metadata = "",
                const std::uint32_t* target_crc = nullptr)
{
    // The sizes and the source's CRC-32 come from the files given, not from the actions, so a
    // patch can be well formed and sealed while its actions do not fit it. That is what lets a
    // refusal test reach the fault it names.
    return bytes_of(make_bps_of(source.size(), target.size(), metadata, string_of(a.b), make_crc32(source),
                                target_crc ? *target_crc : make_crc32(target)));
}

// A patch's last four bytes set to the CRC-32 of the others.
Bytes sealed(const Bytes& p)
{
    // The hand-built patches below end in twelve zero bytes for this: eight stay as the two files'
    // CRC-32s and the last four are overwritten by the seal. The patch must have at least four
    // bytes.
    return bytes_of(make_resealed(string_of(p)));
}

// A UPS patch between two files, as a creator makes one.
Bytes ups_patch(const Bytes& in, const Bytes& out)
{
    return bytes_of(make_ups(string_of(in), string_of(out)));
}

PatchFacts checked(const Bytes& p)
{
    PatchFacts f;
    patch_check(p.data(), p.size(), 0, &f);
    return f;
}

// Lays p on image with flags; the result, or an empty vector and *fault.
Bytes laid(const Bytes& p, const Bytes& image, int flags = 0, int* fault = nullptr, PatchLay* out_lay = nullptr)
{
    // The facts are passed on even when the check found a fault, so that the refusal tests can see
    // patch_lay refuse the patch with the same fault.
    PatchFacts f = checked(p);
    PatchLay lay{};
    lay.flags = flags;
    // One byte more than the result needs, so that the buffer is never empty and data() can be
    // given for a result of size 0; the extra byte is dropped after laying. The size follows the
    // patch's own claim, so a patch that claims a huge target must not be laid through this
    // helper.
    Bytes out(static_cast<std::size_t>(patch_laid_size(&f, image.size(), flags)) + 1);
    const int ok = patch_lay(p.data(), p.size(), &f, image.data(), image.size(), out.data(), &lay);
    if (fault)
        *fault = ok ? PATCH_FAULT_NONE : lay.fault;
    // Copied on failure as well. An empty vector can also be a sound result of size 0, so a caller
    // that must tell the two apart reads *fault.
    if (out_lay)
        *out_lay = lay;
    if (!ok)
        return Bytes();
    out.pop_back();
    return out;
}

// The 44 bytes that most BPS tests lay on. The offsets in those tests are counted in this
// sentence: 4 is the 'q' of "quick", 10 the 'b' of "brown".
const Bytes SOURCE = bytes_of("The quick brown fox jumps over the lazy dog.");

}  // namespace

// The format is told from the magic alone, so "PATCH" and "UPS1" are named although neither is a
// whole patch. A magic cut short, in lower case or with another digit is no format, and
// patch_check then gives the format fault.
TEST(PatchFormat, ToldByTheFirstBytes)
{
    const struct {
        const char* bytes;
        std::size_t size;
        int format;
    } cases[] = {
        {"PATCHEOF", 8, PATCH_IPS}, {"PATCH", 5, PATCH_IPS}, {"BPS1\x80", 5, PATCH_BPS}, {"UPS1", 4, PATCH_UPS},
        {"BPS", 3, PATCH_NONE},     {"", 0, PATCH_NONE},     {"BPS2", 4, PATCH_NONE},    {"PATC", 4, PATCH_NONE},
        {"ups1", 4, PATCH_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patch_format(reinterpret_cast<const unsigned char*>(c.bytes), c.size), c.format) << c.bytes;
        PatchFacts f;
        if (c.format == PATCH_NONE) {
            EXPECT_EQ(patch_check(reinterpret_cast<const unsigned char*>(c.bytes), c.size, 0, &f), 0);
            EXPECT_EQ(f.fault, PATCH_FAULT_FORMAT);
        }
    }
    EXPECT_STREQ(patch_format_name(PATCH_IPS), "ips");
    EXPECT_STREQ(patch_format_name(PATCH_BPS), "bps");
    EXPECT_STREQ(patch_format_name(PATCH_UPS), "ups");
    EXPECT_STREQ(patch_format_name(PATCH_NONE), "none");
    // Every fault has its own line.
    for (int a = 0; a < PATCH_FAULT_COUNT; ++a)
        for (int b = a + 1; b < PATCH_FAULT_COUNT; ++b)
            EXPECT_STRNE(patch_fault_name(a), patch_fault_name(b));
}

// The face's version is the package's, as the IPS calls give it.
TEST(PatchVersion, IsThePackages)
{
    // The left side comes from the built library and the right side from the header, so a library
    // that does not match its header fails here.
    EXPECT_STREQ(patch_version(), PATCH_VERSION);
    EXPECT_STREQ(patch_version(), ips_version());
}

TEST(PatchNumber, OneEncodingEach)
{
    // The values sit on both sides of each change in length: 127 is the last of one byte and 16511
    // the last of two, since 128 + 16384 = 16512 starts the three-byte numbers. 16383 and 16384
    // would be the border in a plain base-128 code, and here both take two bytes.
    const std::uint64_t values[] = {0, 1, 127, 128, 129, 16383, 16384, 16511, 16512, 0xFFFFFFFFu,
                                    std::uint64_t{1} << 56, UINT64_MAX - 1, UINT64_MAX};
    for (std::uint64_t v : values) {
        Bytes b;
        put_number(&b, v);
        // A value that is not in the list, so a reader that reports success without storing
        // anything is caught.
        std::uint64_t got = 12345;
        int fault = PATCH_FAULT_NONE;
        EXPECT_EQ(patch_read_number(b.data(), b.data() + b.size(), &got, &fault), b.size()) << v;
        EXPECT_EQ(got, v);
        // Cut anywhere, it runs past the end.
        for (std::size_t n = 0; n < b.size(); ++n) {
            // Only the last byte of a number has its top bit set, so every shorter prefix, the
            // empty one included, is unfinished. The return value counts the bytes read, and 0 can
            // mean failure because a number takes at least one byte.
            EXPECT_EQ(patch_read_number(b.data(), b.data() + n, &got, &fault), 0u);
            EXPECT_EQ(fault, PATCH_FAULT_CUT);
        }
    }
    // 128 is 00 80, not 80 01.
    const unsigned char two[] = {0x00, 0x80};
    std::uint64_t got;
    int fault;
    ASSERT_EQ(patch_read_number(two, two + 2, &got, &fault), 2u);
    EXPECT_EQ(got, 128u);
    // Past 64 bits: one more than the largest, and ten groups of 7 bits.
    const Bytes over[] = {{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x81},
                          {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}};
    // UINT64_MAX is 7F, eight times 7E, then 80, so a last byte of 81 in the first entry adds
    // another 2^63. The second entry has an eleventh byte, whose place is worth 2^70. Both must be
    // refused as too large, not wrapped or called cut.
    for (const Bytes& b : over) {
        EXPECT_EQ(patch_read_number(b.data(), b.data() + b.size(), &got, &fault), 0u);
        EXPECT_EQ(fault, PATCH_FAULT_NUMBER);
    }
}

TEST(PatchBps, LaysEveryActionKind)
{
    // "The quick brown fox" kept, "jumps" read from the patch, a copy from
    // the source back to "fox", a run of '!' and a repeat of three bytes,
    // both overlapping what they write.
    Actions a;
    // The output grows 20, 25, 29, 33, 34, 39, 46. The source cursor moves to 5, ends its copy at
    // 9 and goes back 9 to 0. The target cursor starts at 0 whatever has been written, so the
    // first move of 33 is the position of the '!' itself.
    a.source_read(20)                 // "The quick brown fox "
        .target_read("leaps")         // "leaps"
        .source_copy(4, 5)            // source cursor 0 -> 5: "uick"
        .source_copy(4, -9)           // back to 0: "The "
        .target_read("!")             //
        .target_copy(5, 33)           // from the '!' at 33: "!!!!!"
        .target_copy(7, -5);          // the cursor, at 38 past the first copy, back to 33
    const std::string text = "The quick brown fox leapsuickThe !!!!!!!!!!!!!";
    const Bytes target = bytes_of(text);
    // Guards the test's own data: the lengths of the actions, 20 + 5 + 4 + 4 + 1 + 5 + 7, must add
    // up to the text, or the patch would be refused for its size.
    ASSERT_EQ(target.size(), 46u);
    const Bytes p = bps_patch(SOURCE, target, a, std::string("<m>\0\xC3\xA9</m>", 10));
    PatchFacts f = checked(p);
    ASSERT_EQ(f.fault, PATCH_FAULT_NONE) << patch_fault_name(f.fault);
    EXPECT_EQ(laid(p, SOURCE), target);

    // A repeat of a pattern longer than one byte.
    Actions r;
    // Ten bytes are copied from offset 0 while only three exist. Byte 3 reads byte 0, and byte 6
    // reads byte 3, which this same copy wrote; so the copy has to go forward byte by byte, and a
    // block copy would read bytes not yet made.
    r.target_read("abc").target_copy(10, 0);
    const Bytes pattern = bytes_of("abcabcabcabc" "a");
    EXPECT_EQ(laid(bps_patch(SOURCE, pattern, r), SOURCE), pattern);
}

TEST(PatchBps, Describes)
{
    Actions a;
    a.source_read(4).target_read("XY").source_copy(3, 10).target_copy(2, 0).target_read("Z");
    const Bytes target = bytes_of("The XYbroThZ");
    const std::string metadata("<x>\0\xC3\xA9\xFF</x>", 11);
    const Bytes p = bps_patch(SOURCE, target, a, metadata);
    const PatchFacts f = checked(p);
    ASSERT_EQ(f.fault, PATCH_FAULT_NONE) << patch_fault_name(f.fault);
    EXPECT_EQ(f.format, PATCH_BPS);
    EXPECT_EQ(f.stop, PATCH_FAULT_NONE);
    EXPECT_EQ(f.source_size, SOURCE.size());
    EXPECT_EQ(f.target_size, target.size());
    EXPECT_EQ(f.source_crc32, make_crc32(SOURCE));
    EXPECT_EQ(f.target_crc32, make_crc32(target));
    // The seal covers everything before itself, the two files' CRC-32s among them.
    EXPECT_EQ(f.patch_crc32, make_crc32(Bytes(p.begin(), p.end() - 4)));
    EXPECT_EQ(f.patch_crc32_ok, 1);
    // Metadata is any bytes, NUL and UTF-8 among them, and changes nothing.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()) + f.metadata_at, f.metadata_size), metadata);
    // Both arrays are indexed by the kind of action, 0 to 3 as encoded: SourceRead, TargetRead,
    // SourceCopy, TargetCopy. The two TargetReads, "XY" and "Z", give a count of 2 and 3 bytes.
    const std::uint64_t counts[4] = {1, 2, 1, 1}, sizes[4] = {4, 3, 3, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.counts[k], counts[k]) << k;
        EXPECT_EQ(f.bytes[k], sizes[k]) << k;
    }
    EXPECT_EQ(laid(p, SOURCE), target);

    // Damaged, it is described as far as it reads: the actions before the
    // one that leaves the source, and where that one starts.
    Actions bad;
    // A copy from offset 100 leaves the 44-byte source. The patch is sealed as usual, so the check
    // gets past the CRC-32 and reports the action itself.
    bad.source_read(4).target_read("XY").source_copy(3, 100).target_read("Z");
    const Bytes q = bps_patch(SOURCE, bytes_of("The XYbroZ"), bad);
    const PatchFacts g = checked(q);
    EXPECT_EQ(g.fault, PATCH_FAULT_SOURCE_COPY);
    EXPECT_EQ(g.stop, PATCH_FAULT_SOURCE_COPY);
    EXPECT_EQ(g.counts[PATCH_SOURCE_READ], 1u);
    EXPECT_EQ(g.counts[PATCH_TARGET_READ], 1u);
    // The action at fault is not counted.
    EXPECT_EQ(g.counts[PATCH_SOURCE_COPY], 0u);
    // The SourceRead before it takes one byte, and the TargetRead three: its number, 'X' and 'Y'.
    EXPECT_EQ(g.stop_at, g.actions_at + 1 + 3);
    EXPECT_EQ(q[g.stop_at], 0x80 | ((3 - 1) << 2 | 2));
}

TEST(PatchBps, Refusals)
{
    // Nine bytes, which fine makes with one SourceRead. The refused actions below differ from that
    // by as little as shows their fault, such as 10 or 8 bytes in place of 9.
    const Bytes target = bytes_of("The quick");
    auto with = [&](const Actions& a) { return bps_patch(SOURCE, target, a); };
    Actions fine;
    fine.source_read(9);
    const Bytes good = with(fine);
    ASSERT_EQ(checked(good).fault, PATCH_FAULT_NONE);

    // A header whose number runs into the CRC-32s, and one that overflows.
    Bytes header_cut = bytes_of("BPS1");
    // Of these 17 bytes the last twelve count as the CRC-32s, which leaves one header byte, 01. It
    // has no top bit, so the number would have to go on into the CRC-32s and is cut there.
    for (int k = 0; k < 12; ++k)
        header_cut.push_back(0x01);
    header_cut.push_back(0x80);
    Bytes header_over = bytes_of("BPS1");
    for (int k = 0; k < 11; ++k)
        header_over.push_back(0x7F);
    // The first 80 ends the number of eleven 7F bytes; the other two stand for a target size and a
    // metadata size of 0, so that the overflow is the only thing amiss in the header.
    header_over.push_back(0x80);
    header_over.push_back(0x80);
    header_over.push_back(0x80);
    header_over.insert(header_over.end(), 12, 0);
    // Metadata said to be longer than the patch.
    Bytes meta = bytes_of("BPS1");
    put_number(&meta, SOURCE.size());
    put_number(&meta, target.size());
    // Claims 1000 bytes where only the three below come before the CRC-32s.
    put_number(&meta, 1000);
    meta.insert(meta.end(), {'<', 'x', '>'});
    meta.insert(meta.end(), 12, 0);
    // A TargetRead longer than what is left.
    Bytes read_cut = good;
    // Takes off the twelve bytes of CRC-32s and the action before them, which is the single byte
    // A0. The new action, byte 91, asks for five bytes and only two follow.
    read_cut.resize(read_cut.size() - 13);
    read_cut.push_back((5 - 1) << 2 | 1 | 0x80);
    read_cut.insert(read_cut.end(), {'a', 'b'});
    read_cut.insert(read_cut.end(), 12, 0);

    const struct {
        const char* what;
        Bytes patch;
        int fault;
    } cases[] = {
        {"too short for its CRC-32s", bytes_of("BPS1\x80\x80\x80"), PATCH_FAULT_CUT},
        {"a header number cut", sealed(header_cut), PATCH_FAULT_CUT},
        {"a header number past 64 bits", sealed(header_over), PATCH_FAULT_NUMBER},
        {"metadata past the end", sealed(meta), PATCH_FAULT_METADATA},
        {"a TargetRead past the end", sealed(read_cut), PATCH_FAULT_CUT},
        {"a SourceRead past the source", bps_patch(Bytes(4, 'x'), target, fine), PATCH_FAULT_SOURCE_READ},
        {"a SourceRead that ends past the source",
         bps_patch(Bytes(8, 'x'), target, Actions().target_read("T").source_read(8)), PATCH_FAULT_SOURCE_READ},
        {"a SourceCopy past the source", with(Actions().source_copy(9, 40)), PATCH_FAULT_SOURCE_COPY},
        {"a SourceCopy before 0", with(Actions().source_read(2).source_copy(7, -1)), PATCH_FAULT_SOURCE_COPY},
        {"a TargetCopy of bytes not yet written", with(Actions().source_read(2).target_copy(7, 2)),
         PATCH_FAULT_TARGET_COPY},
        {"a TargetCopy at the first byte", with(Actions().target_copy(9, 0)), PATCH_FAULT_TARGET_COPY},
        {"a TargetCopy before 0", with(Actions().source_read(2).target_copy(7, -1)), PATCH_FAULT_TARGET_COPY},
        {"an action past the target", with(Actions().source_read(10)), PATCH_FAULT_TARGET_PAST},
        {"actions past the target", with(Actions().source_read(9).target_read("!")), PATCH_FAULT_TARGET_PAST},
        {"actions short of the target", with(Actions().source_read(8)), PATCH_FAULT_TARGET_SHORT},
        {"no actions", with(Actions()), PATCH_FAULT_TARGET_SHORT},
    };
    for (const auto& c : cases) {
        const PatchFacts f = checked(c.patch);
        EXPECT_EQ(f.fault, c.fault) << c.what << ": " << patch_fault_name(f.fault);
        // The magic and three CRC-32s make 16 bytes. The one case below that has no seal to
        // compare; the others are sealed, so their faults come from what they contain and not from
        // the CRC-32.
        EXPECT_EQ(f.patch_crc32_ok, c.patch.size() >= 16) << c.what;
        int fault;
        // Laying must stop at the same fault as the check when it is handed the facts of a refused
        // patch.
        EXPECT_TRUE(laid(c.patch, SOURCE, 0, &fault).empty()) << c.what;
        EXPECT_EQ(fault, c.fault) << c.what;
    }

    // A byte changed anywhere but the CRC-32 is damage; cut short, a cut.
    for (std::size_t k = 0; k + 4 < good.size(); ++k) {
        Bytes p = good;
        // Flips bit 5 and leaves the top bit alone, so the numbers keep their lengths. A change in
        // the first four bytes spoils the magic, which explains the format fault among those
        // allowed. CRC-32 catches any change confined to one byte.
        p[k] ^= 0x20;
        const PatchFacts f = checked(p);
        EXPECT_EQ(f.patch_crc32_ok, 0) << k;
        EXPECT_TRUE(f.fault == PATCH_FAULT_CRC || f.fault == PATCH_FAULT_CUT || f.fault == PATCH_FAULT_FORMAT) << k;
    }
    EXPECT_EQ(checked(Bytes(good.begin(), good.end() - 1)).fault, PATCH_FAULT_CUT);
    Bytes flipped = good;
    // A0 becomes A4, a read of ten bytes into a target of nine. The same action in a sealed patch
    // gives PATCH_FAULT_TARGET_PAST above; here the CRC-32 fault must win, because damage explains
    // the rest.
    flipped[flipped.size() - 13] ^= 0x04;   // the action, one byte longer
    EXPECT_EQ(checked(flipped).fault, PATCH_FAULT_CRC);

    // Sound, but its target's CRC-32 is not what its actions make.
    const std::uint32_t wrong = make_crc32(target) ^ 1;
    const Bytes lying = bps_patch(SOURCE, target, fine, "", &wrong);
    int fault;
    EXPECT_EQ(checked(lying).fault, PATCH_FAULT_NONE);
    EXPECT_TRUE(laid(lying, SOURCE, 0, &fault).empty());
    EXPECT_EQ(fault, PATCH_FAULT_TARGET_CRC);
}

TEST(PatchBps, LaysWhatTheCreatorMakesAsTheReferenceDoes)
{
    Bytes random(5000);
    // A fixed seed and unsigned arithmetic that wraps give the same bytes on every run. The middle
    // bits are used because the low bits of such a generator repeat after few steps.
    std::uint32_t x = 7;
    for (unsigned char& b : random) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    // Each target asks something else of the creator: no change, scattered single bytes, two
    // halves swapped, a long run of FF added at the end, a cut, and last a text unrelated to the
    // source.
    Bytes edited = random, moved, longer = random, shorter(random.begin(), random.begin() + 3000);
    for (std::size_t k = 0; k < edited.size(); k += 97)
        edited[k] ^= 0x5A;
    moved.insert(moved.end(), random.begin() + 2500, random.end());
    moved.insert(moved.end(), random.begin(), random.begin() + 2500);
    longer.insert(longer.end(), 3000, 0xFF);
    const Bytes* targets[] = {&random, &edited, &moved, &longer, &shorter, &SOURCE};
    for (const Bytes* t : targets) {
        std::size_t size = 0;
        unsigned char* made = bps_diff(random.data(), random.size(), t->data(), t->size(), &size);
        ASSERT_NE(made, nullptr);
        const Bytes p(made, made + size);
        // The creator hands over a buffer that the caller frees, so the bytes are copied into p
        // first.
        std::free(made);
        const PatchFacts f = checked(p);
        ASSERT_EQ(f.fault, PATCH_FAULT_NONE) << patch_fault_name(f.fault);
        PatchChoice choice;
        // With exact set, the image has to match as it stands. The first target equals the source,
        // and the answer must still be the source and not the target.
        EXPECT_EQ(patch_choose(p.data(), p.size(), &f, random.data(), random.size(), 1, &choice), PATCH_IMAGE_SOURCE);
        EXPECT_EQ(laid(p, random), *t);
        std::string want;
        // A separate reading of the format lays the same patch, so an error shared by the creator
        // and patch_lay does not pass unseen.
        ASSERT_TRUE(reference_bps_lay(std::string(random.begin(), random.end()), std::string(p.begin(), p.end()), &want));
        EXPECT_EQ(want, std::string(t->begin(), t->end()));
    }
}

TEST(PatchBps, ForceLaysWhereEveryActionStaysInside)
{
    const Bytes target = bytes_of("The quick!");
    Actions a;
    a.source_read(9).target_read("!");
    const Bytes p = bps_patch(SOURCE, target, a);
    int fault;
    // Another image of another size: refused without force.
    const Bytes other = bytes_of("A quick brown");
    // The image has 13 bytes and the patch names a source of 44, so it is refused before any
    // action matters.
    EXPECT_TRUE(laid(p, other, 0, &fault).empty());
    EXPECT_EQ(fault, PATCH_FAULT_IMAGE);
    PatchLay lay;
    // The SourceRead takes its nine bytes, "A quick b", from the image at hand and the patch adds
    // the '!'. The result is returned although crc32_ok is 0, so with force a caller has to read
    // that field to know.
    EXPECT_EQ(laid(p, other, PATCH_FORCE, &fault, &lay), bytes_of("A quick b!"));
    EXPECT_EQ(lay.crc32_ok, 0);
    EXPECT_EQ(lay.crc32, make_crc32(bytes_of("A quick b!")));
    // On its source, force changes nothing.
    EXPECT_EQ(laid(p, SOURCE, PATCH_FORCE, &fault, &lay), target);
    EXPECT_EQ(lay.crc32_ok, 1);
    // But no action leaves the image it is laid on.
    EXPECT_TRUE(laid(p, bytes_of("Short"), PATCH_FORCE, &fault).empty());
    EXPECT_EQ(fault, PATCH_FAULT_SOURCE_READ);
    Actions copy;
    // Reads bytes 30 to 38, inside the 44 of the source the patch names, so the check passes. The
    // image laid on has only 20, so the bounds must be tested again against the real image.
    copy.source_copy(9, 30).target_read("!");
    const Bytes q = bps_patch(SOURCE, target, copy);
    EXPECT_EQ(checked(q).fault, PATCH_FAULT_NONE);
    EXPECT_TRUE(laid(q, bytes_of("Not so long a source"), PATCH_FORCE, &fault).empty());
    EXPECT_EQ(fault, PATCH_FAULT_SOURCE_COPY);
}

TEST(PatchUps, LaysBothWays)
{
    const Bytes a = bytes_of("Some input, long enough to shrink.");
    const Bytes b = bytes_of("Some output, shorter");
    const Bytes c = bytes_of("Some output, shorter than the input and then some more, past its end!");
    // Shrinking, growing, and the same two with the files swapped; the last pair makes a patch
    // without hunks.
    const Bytes* pairs[][2] = {{&a, &b}, {&b, &a}, {&a, &c}, {&c, &a}, {&a, &a}};
    for (auto& pr : pairs) {
        const Bytes& in = *pr[0];
        const Bytes& out = *pr[1];
        const Bytes p = ups_patch(in, out);
        const PatchFacts f = checked(p);
        ASSERT_EQ(f.fault, PATCH_FAULT_NONE) << patch_fault_name(f.fault);
        EXPECT_EQ(f.source_size, in.size());
        EXPECT_EQ(f.target_size, out.size());
        EXPECT_EQ(laid(p, in), out);
        // Hunks hold the XOR of the two files, so the same bytes that turn input into output turn
        // output back into input.
        EXPECT_EQ(laid(p, out, PATCH_BACKWARD), in);
        Bytes ref;
        ASSERT_TRUE(ups_ref::lay(p, in, false, &ref));
        EXPECT_EQ(ref, out);
        ASSERT_TRUE(ups_ref::lay(p, out, true, &ref));
        EXPECT_EQ(ref, in);
        // In place, in a buffer long enough for either.
        Bytes buffer = in;
        // Laying in place needs room for the larger of the two sizes, as the output may be longer
        // than the input; the sum is more than enough. Only the first out.size() bytes are the
        // result, which is why the comparison stops there.
        buffer.resize(in.size() + out.size());
        PatchLay lay{};
        ASSERT_EQ(patch_lay(p.data(), p.size(), &f, buffer.data(), in.size(), buffer.data(), &lay), 1);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + out.size()), out);
        // Only the pair of equal files leaves it at 0.
        EXPECT_EQ(lay.changed, in != out);
    }
}

TEST(PatchUps, DescribesAndRefuses)
{
    const Bytes in = bytes_of("abcdefgh"), out = bytes_of("abXdeYYh");
    const Bytes p = ups_patch(in, out);
    const PatchFacts f = checked(p);
    ASSERT_EQ(f.fault, PATCH_FAULT_NONE);
    // A UPS patch has one kind of action, so its hunks use slot 0. The first hunk skips 2 and
    // changes byte 2; its zero stands for the equal byte 3, so the second counts from 4 and skips
    // 1 to reach bytes 5 and 6.
    EXPECT_EQ(f.counts[0], 2u);
    EXPECT_EQ(f.bytes[0], 2u + 3u);   // each hunk's bytes with its zero

    // Hunks end at the larger size: the last byte changed, the zero lies
    // just past the end.
    const Bytes last = bytes_of("abcdefgX");
    EXPECT_EQ(laid(ups_patch(in, last), in), last);

    Bytes no_zero = bytes_of("UPS1");
    put_number(&no_zero, 8);
    put_number(&no_zero, 8);
    put_number(&no_zero, 0);
    // Three changed bytes run straight into the CRC-32s. The zeros added next belong to those, so
    // none of them may be taken for the end of the hunk.
    no_zero.insert(no_zero.end(), {1, 2, 3});
    no_zero.insert(no_zero.end(), 12, 0);
    Bytes past = bytes_of("UPS1");
    put_number(&past, 8);
    put_number(&past, 8);
    put_number(&past, 7);
    // The skip of 7 reaches the last byte, and 1 changes it. The 2 would change byte 8, past both
    // sizes; only the closing zero may stand there.
    past.insert(past.end(), {1, 2, 0});
    past.insert(past.end(), 12, 0);
    Bytes far = bytes_of("UPS1");
    put_number(&far, 8);
    put_number(&far, 8);
    // The largest skip there is. Added to a position without care it could wrap to a small offset
    // and seem to fit, so it must be refused as past the end.
    put_number(&far, UINT64_MAX);
    far.insert(far.end(), {0});
    far.insert(far.end(), 12, 0);
    Bytes over = bytes_of("UPS1");
    over.insert(over.end(), 10, 0x7F);
    over.insert(over.end(), {0x80, 0x80});
    over.insert(over.end(), 12, 0);
    Bytes damaged = p;
    // Byte 6 is the first skip, after the magic and two one-byte sizes: 82 becomes 86, a skip of 6
    // in place of 2. The second hunk would then start at 9, past the end, but the CRC-32 fault is
    // the one expected.
    damaged[6] ^= 4;
    const struct {
        const char* what;
        Bytes patch;
        int fault;
    } cases[] = {
        {"too short", bytes_of("UPS1\x80\x80"), PATCH_FAULT_CUT},
        {"a hunk without its zero", sealed(no_zero), PATCH_FAULT_CUT},
        {"a hunk past the end", sealed(past), PATCH_FAULT_TARGET_PAST},
        {"a skip past every offset", sealed(far), PATCH_FAULT_TARGET_PAST},
        {"a size past 64 bits", sealed(over), PATCH_FAULT_NUMBER},
        {"a byte changed", damaged, PATCH_FAULT_CRC},
    };
    for (const auto& c : cases) {
        const PatchFacts g = checked(c.patch);
        EXPECT_EQ(g.fault, c.fault) << c.what << ": " << patch_fault_name(g.fault);
        Bytes ref;
        EXPECT_FALSE(ups_ref::lay(c.patch, in, false, &ref)) << c.what;
    }
    // On another image of the input's size, the output is not the target.
    int fault;
    // The size is right, so nothing is amiss until the output's CRC-32 is compared; in the BPS
    // test above, the wrong size gave an image fault.
    EXPECT_TRUE(laid(p, bytes_of("ABCDEFGH"), 0, &fault).empty());
    EXPECT_EQ(fault, PATCH_FAULT_TARGET_CRC);
    PatchLay lay;
    // Capitals differ from small letters by one bit, and XOR carries that bit into the changed
    // bytes: 'C' ^ 'c' ^ 'X' is 'x'. The unchanged bytes stay as they are in the image.
    EXPECT_EQ(laid(p, bytes_of("ABCDEFGH"), PATCH_FORCE, &fault, &lay), bytes_of("ABxDEyyH"));
    EXPECT_EQ(lay.crc32_ok, 0);
}

TEST(PatchChoose, WhichImageThePatchIsFor)
{
    const Bytes source = bytes_of("source image bytes"), target = bytes_of("target image, longer");
    Actions a;
    // One TargetRead of the whole target, so the BPS patch needs nothing from its source. The
    // choice therefore has to come from the sizes and CRC-32s it carries.
    a.target_read("target image, longer");
    const Bytes bps = bps_patch(source, target, a);
    const Bytes ups = ups_patch(source, target);
    const Bytes header(PATCH_COPIER_HEADER, 0x55);
    // Puts 512 filler bytes before an image, as a copier header does. The filler is not zero, so
    // it changes the CRC-32 of the whole.
    auto behind = [&](const Bytes& b) {
        Bytes h = header;
        for (unsigned char c : b)
            h.push_back(c);
        return h;
    };
    const Bytes other = bytes_of("another image");
    const struct {
        const char* what;
        const Bytes* patch;
        Bytes image;
        int exact;
        int choice;
        std::size_t header;
    } cases[] = {
        {"bps source", &bps, source, 0, PATCH_IMAGE_SOURCE, 0},
        {"bps source behind a copier header", &bps, behind(source), 0, PATCH_IMAGE_SOURCE, 512},
        {"bps source behind a header, exact", &bps, behind(source), 1, PATCH_IMAGE_NONE, 0},
        {"bps target", &bps, target, 0, PATCH_IMAGE_TARGET, 0},
        {"bps target behind a header", &bps, behind(target), 0, PATCH_IMAGE_TARGET, 512},
        {"bps another image", &bps, other, 0, PATCH_IMAGE_NONE, 0},
        {"bps another image, source's size", &bps, bytes_of("source image bytez"), 0, PATCH_IMAGE_NONE, 0},
        {"ups input", &ups, source, 0, PATCH_IMAGE_SOURCE, 0},
        {"ups output: backwards", &ups, target, 0, PATCH_IMAGE_BACKWARD, 0},
        {"ups output behind a header", &ups, behind(target), 0, PATCH_IMAGE_BACKWARD, 512},
        {"ups another image", &ups, other, 0, PATCH_IMAGE_NONE, 0},
    };
    for (const auto& c : cases) {
        const PatchFacts f = checked(*c.patch);
        PatchChoice choice;
        EXPECT_EQ(patch_choose(c.patch->data(), c.patch->size(), &f, c.image.data(), c.image.size(), c.exact, &choice),
                  c.choice)
            << c.what;
        EXPECT_EQ(choice.fault, PATCH_FAULT_NONE) << c.what;
        EXPECT_EQ(choice.image, c.choice) << c.what;
        EXPECT_EQ(choice.header, c.header) << c.what;
        // The CRC-32 reported is of the whole image as given, header included, even where the
        // match was found behind the header.
        EXPECT_EQ(choice.image_crc32, make_crc32(c.image)) << c.what;
    }
    // A UPS output's size is the patch's claim, past its hunks: the choice
    // works out the result's CRC-32 without laying it, so that a claim of a
    // terabyte is refused before anything is allocated, and a result that
    // ends in zeros the hunks never reach is taken.
    Bytes grown = source;
    // The added bytes are zeros, and UPS reads the shorter file as zeros past its end, so the two
    // files differ nowhere and the patch has no hunks. Only its output size tells of the 100000
    // bytes.
    grown.resize(source.size() + 100000);
    const Bytes zeros = ups_patch(source, grown);
    Bytes huge = zeros;
    huge[5] = 0x7F;   // the output size, from 100018 to a number of six bytes
    // Four bytes put in below the number's top byte raise the weight of that byte from 2^14 to
    // 2^42, which takes the claim past the 2^40 tested below. The target's CRC-32 is left as it
    // was, so it cannot match, and the patch is sealed again to pass the check.
    huge.insert(huge.begin() + 6, {0x7F, 0x7F, 0x7F, 0x7F});
    huge = sealed(huge);
    const Bytes* claims[] = {&zeros, &huge};
    for (const Bytes* p : claims) {
        PatchFacts f = checked(*p);
        ASSERT_EQ(f.fault, PATCH_FAULT_NONE) << patch_fault_name(f.fault);
        PatchChoice choice;
        EXPECT_EQ(patch_choose(p->data(), p->size(), &f, source.data(), source.size(), 0, &choice), PATCH_IMAGE_SOURCE);
        // The image is still named as the source for the huge claim; only choice.fault tells that
        // the result would be wrong. A caller has to look at both.
        EXPECT_EQ(choice.fault, p == &huge ? PATCH_FAULT_TARGET_CRC : PATCH_FAULT_NONE);
        if (p == &huge) {
            EXPECT_GT(f.target_size, std::uint64_t{1} << 40);
        }
    }
    EXPECT_EQ(laid(zeros, source), grown);

    // A patch that changes nothing takes its image as the source.
    const Bytes same = ups_patch(source, source);
    const PatchFacts f = checked(same);
    PatchChoice choice;
    EXPECT_EQ(patch_choose(same.data(), same.size(), &f, source.data(), source.size(), 0, &choice), PATCH_IMAGE_SOURCE);
    // IPS carries no CRC-32.
    const Bytes ips = bytes_of("PATCHEOF");
    const PatchFacts g = checked(ips);
    EXPECT_EQ(patch_choose(ips.data(), ips.size(), &g, source.data(), source.size(), 0, &choice), PATCH_IMAGE_ANY);
}

TEST(PatchIps, ThroughTheFaceAsThroughItsOwnCalls)
{
    // Records at 2 and 12 (past the image's end), then a truncation to 13.
    const std::string text("PATCH\0\0\2\0\2AB\0\0\x0C\0\0\0\3Z" "EOF\0\0\x0D", 26);
    // The image has 10 bytes, so the run of three 'Z' at 12 leaves zeros at 10 and 11 and ends at
    // 15. The truncation to 13 then keeps only the first 'Z'.
    const Bytes p = bytes_of(text);
    PatchFacts f;
    ASSERT_EQ(patch_check(p.data(), p.size(), 0, &f), 1);
    EXPECT_EQ(f.format, PATCH_IPS);
    EXPECT_EQ(f.ips.truncates, 1);
    EXPECT_EQ(f.in_place, 1);
    const Bytes image = bytes_of("0123456789");
    EXPECT_EQ(laid(p, image), bytes_of(std::string("01AB456789\0\0Z", 13)));
    // Shifted.
    ASSERT_EQ(patch_check(p.data(), p.size(), -2, &f), 1);
    EXPECT_EQ(f.shift, -2);
    PatchLay lay{};
    Bytes out(static_cast<std::size_t>(patch_laid_size(&f, image.size(), 0)));
    ASSERT_EQ(out.size(), 11u);
    ASSERT_EQ(patch_lay(p.data(), p.size(), &f, image.data(), image.size(), out.data(), &lay), 1);
    EXPECT_EQ(out, bytes_of("AB23456789Z"));
    // The second and third cases differ in one size byte: a record of two bytes with one present
    // is cut, while a record of one byte is whole and lacks only the end marker. In the last,
    // offset 2 shifted by -3 would be -1.
    const struct {
        std::string patch;
        std::int64_t shift;
        int fault;
    } cases[] = {
        {"PATC", 0, PATCH_FAULT_FORMAT},
        {std::string("PATCH\0\0\2\0\2A", 11), 0, PATCH_FAULT_CUT},
        {std::string("PATCH\0\0\2\0\1A", 11), 0, PATCH_FAULT_NO_EOF},
        {std::string("PATCH\0\0\2\0\0\0\0AEOF", 16), 0, PATCH_FAULT_ZERO_RUN},
        {std::string("PATCH\0\0\2\0\1AEOF", 14), -3, PATCH_FAULT_SHIFT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(patch_check(reinterpret_cast<const unsigned char*>(c.patch.data()), c.patch.size(), c.shift, &f), 0);
        EXPECT_EQ(f.fault, c.fault) << patch_fault_name(f.fault);
    }
}

TEST(PatchLay, MarksTheBytesEachPatchChanges)
{
    const Bytes image = bytes_of("0123456789");
    // One bit for each byte of the image, the lowest bit of marks[0] for byte 0. The three patches
    // below share this array, which is how a later one finds bytes an earlier one changed.
    std::vector<unsigned char> marks(patch_marks_size(image.size()), 0);
    // An IPS patch writes bytes 2 and 3.
    const Bytes ips = bytes_of(std::string("PATCH\0\0\2\0\2ABEOF", 15));
    PatchFacts f = checked(ips);
    Bytes result = image;
    result.resize(16);
    PatchLay lay{};
    lay.marks = marks.data();
    ASSERT_EQ(patch_lay(ips.data(), ips.size(), &f, result.data(), image.size(), result.data(), &lay), 1);
    EXPECT_EQ(lay.clash, -1);
    // A BPS patch made for the image changes byte 3 (another value) and 5.
    const Bytes target = bytes_of("012X4Y6789");
    Actions a;
    a.source_read(3).target_read("X").source_read(1).target_read("Y").source_read(4);
    const Bytes bps = bps_patch(image, target, a);
    f = checked(bps);
    ASSERT_EQ(f.fault, PATCH_FAULT_NONE);
    Bytes out(10);
    lay = PatchLay{};
    lay.marks = marks.data();
    // Laid on the result so far, it is not its source.
    lay.flags = PATCH_FORCE;
    ASSERT_EQ(patch_lay(bps.data(), bps.size(), &f, result.data(), image.size(), out.data(), &lay), 1);
    EXPECT_EQ(out, bytes_of("01AX4Y6789"));
    // The first byte that was already marked and is changed again. Byte 2 is no clash: the IPS
    // patch wrote it, but the BPS patch only copies it through from the image it is laid on.
    EXPECT_EQ(lay.clash, 3);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ((marks[k / 8] >> (k % 8)) & 1, k >= 2 && k <= 5 && k != 4) << k;
    // A UPS patch that changes byte 8 and shortens the image to 9 bytes.
    const Bytes ups = ups_patch(out, bytes_of("01AX4Y67Z"));
    f = checked(ups);
    lay = PatchLay{};
    lay.marks = marks.data();
    ASSERT_EQ(patch_lay(ups.data(), ups.size(), &f, out.data(), out.size(), out.data(), &lay), 1);
    EXPECT_EQ(lay.clash, -1);
    // Bit 0 of marks[1] is byte 8, which changes. Byte 9 is in the same hunk but past the new end
    // of 9 bytes, so it is neither marked nor a clash.
    EXPECT_EQ((marks[1] >> 0) & 1, 1);
    EXPECT_EQ((marks[1] >> 1) & 1, 0);
}

TEST(Crc32, AgreesWithZlib)
{
    // The check value of the common CRC-32.
    EXPECT_EQ(cartkit_crc32(0, reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
    // An empty input leaves the starting value, and a null pointer must do when the length is 0.
    EXPECT_EQ(cartkit_crc32(0, nullptr, 0), 0u);
#ifdef CARTKIT_HAVE_ZLIB
    Bytes data(70000);
    std::uint32_t x = 12345;
    for (unsigned char& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    // Lengths just below, at and above 8, 16 and 64, where code that works in blocks passes from
    // whole blocks to single bytes, and one past 65536. The starts below vary the alignment of the
    // first byte.
    const std::size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 1000, 4096, 65537, 70000};
    const std::size_t starts[] = {0, 1, 3, 7};
    for (std::size_t start : starts)
        for (std::size_t n : sizes) {
            if (start + n > data.size())
                continue;
            const unsigned char* p = data.data() + start;
            const std::uint32_t want = static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
            EXPECT_EQ(cartkit_crc32(0, p, n), want) << start << " " << n;
            // In two pieces, continued.
            const std::size_t half = n / 3;
            // The result of the first piece is the starting value of the second, so a long input
            // can be summed in parts. For n below 3 the first piece is empty and must change
            // nothing.
            EXPECT_EQ(cartkit_crc32(cartkit_crc32(0, p, half), p + half, n - half), want) << start << " " << n;
        }
    const Bytes fills[] = {Bytes(1000, 0), Bytes(1000, 0xFF), bytes_of("The quick brown fox")};
    for (const Bytes& b : fills)
        EXPECT_EQ(make_crc32(b), static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))));
#else
    // The two checks at the top have run by now, so a wrong check value still fails the test in a
    // build without zlib.
    GTEST_SKIP() << "zlib not found: the CRC-32 is checked against its check value only";
#endif
}

// IPS's faults in both calls: ips_check and patch_check name the same fault
// with the same text, and agree on the facts. A patch that does not begin
// with "PATCH" is no IPS patch to ips_check, and of no format to
// patch_check, each in its own words.
namespace {

TEST(PatchIps, EveryFaultAlikeInBothCalls)
{
    // The literal is split before "ab" because a hexadecimal escape takes every hexadecimal digit
    // that follows, and 'a' and 'b' are such digits.
    const std::string rec("PATCH\x00\x00\x10\x00\x02" "ab", 12);  // one record at 0x10
    // The offset's three bytes are the letters "EOF", so a reader that goes by the marker stops at
    // this record and finds more bytes behind it.
    const std::string at_eof("PATCH\x45\x4F\x46\x00\x02" "abEOF", 15);  // a record at 0x454F46
    struct Case {
        std::string patch;
        std::int64_t shift;
        int ips;    // an IpsFault
        int face;   // a PatchFault
    } cases[] = {
        {rec + "EOF", 0, IPS_FAULT_NONE, PATCH_FAULT_NONE},
        {"XPATCHEOF", 0, IPS_FAULT_MAGIC, PATCH_FAULT_FORMAT},
        {rec.substr(0, 8), 0, IPS_FAULT_CUT, PATCH_FAULT_CUT},
        {rec, 0, IPS_FAULT_NO_EOF, PATCH_FAULT_NO_EOF},
        {std::string("PATCH\x00\x00\x10\x00\x00\x00\x00x", 13) + "EOF", 0, IPS_FAULT_ZERO_RUN, PATCH_FAULT_ZERO_RUN},
        {rec + "EOF", -0x11, IPS_FAULT_SHIFT, PATCH_FAULT_SHIFT},
        {at_eof, 0, IPS_FAULT_RECORD_AT_EOF, PATCH_FAULT_RECORD_AT_EOF},
        {at_eof + "\x00\x01\x00", 0, IPS_FAULT_RECORD_AT_EOF, PATCH_FAULT_RECORD_AT_EOF},
    };
    // Marks which faults have had a case; the loop after the cases fails for one without.
    bool seen[IPS_FAULT_RECORD_AT_EOF + 1] = {};
    for (const Case& c : cases) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.patch.data());
        IpsFacts ips;
        PatchFacts face;
        const int ok = ips_check(p, c.patch.size(), c.shift, &ips);
        EXPECT_EQ(patch_check(p, c.patch.size(), c.shift, &face), ok) << testing::PrintToString(c.patch);
        // Stops the test on a mismatch, because ips.fault is used as an index into seen just
        // below, and an unexpected value could lie outside it.
        ASSERT_EQ(ips.fault, c.ips) << testing::PrintToString(c.patch);
        EXPECT_EQ(face.fault, c.face) << testing::PrintToString(c.patch);
        seen[ips.fault] = true;
        if (c.ips == IPS_FAULT_MAGIC) {
            EXPECT_STREQ(ips_fault_name(ips.fault), "Not an IPS patch.");
            EXPECT_STREQ(patch_fault_name(face.fault), "Not an IPS, BPS or UPS patch.");
            EXPECT_STREQ(patch_fault_name(PATCH_FAULT_NOT_IPS), "Not an IPS patch.");
            // The facts are not compared here: ips_check read the patch as IPS, while patch_check
            // never settled on a format.
            continue;
        }
        EXPECT_STREQ(ips_fault_name(ips.fault), patch_fault_name(face.fault));
        EXPECT_EQ(face.format, PATCH_IPS);
        EXPECT_EQ(face.stop, face.fault);
        EXPECT_EQ(face.ips.fault, ips.fault);
        EXPECT_EQ(face.ips.records, ips.records);
        EXPECT_EQ(face.ips.end, ips.end);
        EXPECT_EQ(face.ips.truncates, ips.truncates);
        EXPECT_EQ(face.ips.truncate_to, ips.truncate_to);
        EXPECT_EQ(face.ips.trailing, ips.trailing);
    }
    for (int f = IPS_FAULT_NONE; f <= IPS_FAULT_RECORD_AT_EOF; ++f)
        EXPECT_TRUE(seen[f]) << "no case of IPS fault " << f;
    EXPECT_STREQ(ips_fault_name(IPS_FAULT_RECORD_AT_EOF),
                 "Records after the end marker: a record at 0x454F46 reads as the end marker.");
    // The number after the last fault must have no text yet. A fault added there fails this line,
    // a reminder to give it a case above and to widen seen.
    EXPECT_STREQ(ips_fault_name(IPS_FAULT_RECORD_AT_EOF + 1), "Unknown fault.");
    EXPECT_STREQ(patch_fault_name(PATCH_FAULT_COUNT), "Unknown fault.");
}

// The words programs show for each format: its name, and its two images.
TEST(PatchFormat, TitlesAndSides)
{
    // PATCH_NONE and PATCH_FORMAT_COUNT, the number past the last format, both give "none" for
    // every word, so a caller can show the text without testing the format first.
    const struct {
        int format;
        const char *title, *source, *target;
    } cases[] = {
        {PATCH_IPS, "IPS", "Image", "Result"},
        {PATCH_BPS, "BPS", "Source", "Target"},
        {PATCH_UPS, "UPS", "Input", "Output"},
        {PATCH_NONE, "none", "none", "none"},
        {PATCH_FORMAT_COUNT, "none", "none", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(patch_format_title(c.format), c.title);
        // The second argument picks the image: 0 for the one the patch is laid on, 1 for the one
        // it makes.
        EXPECT_STREQ(patch_format_side(c.format, 0), c.source);
        EXPECT_STREQ(patch_format_side(c.format, 1), c.target);
    }
}

}  // namespace
