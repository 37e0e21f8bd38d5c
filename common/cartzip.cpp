// SPDX-License-Identifier: Zlib
// cartzip.cpp -- inputs read from inside a zip archive (cartzip.h).
//
// The archive is read from its end: the end-of-central-directory record (the
// last one whose comment ends inside the file), the ZIP64 locator and record
// before it where there is one, the central directory whole, then an entry's
// local header and its data, a piece at a time. Every field is little-endian
// and read byte by byte; every offset and size is held inside the file, and
// an entry's data inside the part before the central directory.

#include "cartzip.h"
#include "cartfile.h"
#include "snes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cartkit/crc32.h>

#ifdef CARTKIT_ZIP
#include <zlib.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// 1 when the n bytes at s end in ".zip", any case.
static bool cartzip_ends_zip(const char* s, std::size_t n)
{
    if (n < 4)
        return false;
    const char* e = s + n - 4;
    return e[0] == '.' && (e[1] | 0x20) == 'z' && (e[2] | 0x20) == 'i' && (e[3] | 0x20) == 'p';
}

// 1 for the byte that parts an archive's name from an entry's path.
static bool cartzip_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The length of the leading part of name that names an existing regular
// file ending in ".zip" and is followed by a separator; 0 when there is none.
static std::size_t cartzip_split(const char* name)
{
    const std::size_t n = std::strlen(name);
    for (std::size_t k = 4; k < n && k < CART_PATH; ++k) {
        if (!cartzip_separator(name[k]) || !cartzip_ends_zip(name, k))
            continue;
        char archive[CART_PATH];
        std::memcpy(archive, name, k);
        archive[k] = 0;
        CartFile f;
        if (cart_file_named(archive, &f) && f.regular)
            return k;
    }
    return 0;
}

int cartzip_named(const char* name)
{
    CartFile f;
    return cartzip_split(name) != 0 ||
           (cartzip_ends_zip(name, std::strlen(name)) && cart_file_named(name, &f) && f.regular);
}

int cartzip_archive(const char* name, char* archive, std::size_t room)
{
    const std::size_t k = cartzip_split(name);
    if (k == 0 || k >= room)
        return 0;
    std::memcpy(archive, name, k);
    archive[k] = 0;
    return 1;
}

int cartzip_ends_in(const char* name, std::size_t len, const char* const* extensions, std::size_t count)
{
    for (std::size_t e = 0; e < count; ++e) {
        const char* x = extensions[e];
        const std::size_t n = std::strlen(x);
        if (len <= n || name[len - n - 1] != '.')
            continue;
        std::size_t k = 0;
        while (k < n && (name[len - n + k] | 0x20) == x[k])
            ++k;
        if (k == n)
            return 1;
    }
    return 0;
}

int cartzip_image_named(const char* name, std::size_t len)
{
    static const char* const extensions[] = {"sfc", "smc", "swc", "fig", "bin", "rom", "ufo", "gd3", "gd7", "mgd"};
    return cartzip_ends_in(name, len, extensions, sizeof extensions / sizeof extensions[0]);
}

#ifndef CARTKIT_ZIP

int cartzip_load(const char*, const char* name, std::size_t, const char*, unsigned char** data, std::size_t* size,
                 const unsigned char*, std::size_t)
{
    *data = nullptr;
    *size = 0;
    return cart_fail(name, "Zip archives are not supported in this build.", 0);
}

static int cartzip_whole_entry(const char*, const char* name, std::size_t, const unsigned char*, std::size_t, char*,
                               std::size_t)
{
    return cart_fail(name, "Zip archives are not supported in this build.", 0);
}

int cartzip_list(const char*, const char* name, char** paths, std::size_t* count)
{
    *paths = nullptr;
    *count = 0;
    return cart_fail(name, "Zip archives are not supported in this build.", 0);
}

#else

// Why an entry cannot be taken.
enum CartZipFault {
    CARTZIP_OK,
    CARTZIP_DAMAGED,
    CARTZIP_CRC,
    CARTZIP_ENCRYPTED,
    CARTZIP_SPLIT,
    CARTZIP_METHOD,
    CARTZIP_NO_ENTRY,
    CARTZIP_NONE_FITS,
    CARTZIP_TOO_LARGE,
    CARTZIP_READ,
    CARTZIP_MEMORY,
    CARTZIP_SAID,   // the line is out already
};

static std::uint32_t cartzip_le16(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

static std::uint32_t cartzip_le32(const unsigned char* p)
{
    return cartzip_le16(p) | cartzip_le16(p + 2) << 16;
}

static std::uint64_t cartzip_le64(const unsigned char* p)
{
    return cartzip_le32(p) | static_cast<std::uint64_t>(cartzip_le32(p + 4)) << 32;
}

// The records' signatures.
constexpr std::uint32_t CARTZIP_LOCAL = 0x04034B50, CARTZIP_CENTRAL = 0x02014B50, CARTZIP_END = 0x06054B50,
                        CARTZIP_END64 = 0x06064B50, CARTZIP_LOCATOR64 = 0x07064B50, CARTZIP_SPANNED = 0x08074B50;
// The fixed parts' lengths.
constexpr std::size_t CARTZIP_LOCAL_SIZE = 30, CARTZIP_CENTRAL_SIZE = 46, CARTZIP_END_SIZE = 22,
                      CARTZIP_END64_SIZE = 56, CARTZIP_LOCATOR64_SIZE = 20;
// Compression methods; flag bit 0 marks an encrypted entry, as method 99 does.
constexpr unsigned CARTZIP_STORED = 0, CARTZIP_DEFLATED = 8, CARTZIP_AES = 99;
// The piece of an entry's data read at a time.
constexpr std::size_t CARTZIP_PIECE = std::size_t{1} << 16;

// An archive open for reading, its central directory in memory.
struct CartZip {
    std::FILE* fp;
    std::uint64_t file_size;
    unsigned char* cd;        // the central directory
    std::uint64_t cd_size;
    std::uint64_t cd_at;      // its offset: every entry's data lies before it
    std::uint64_t count;      // entries
};

// An entry, as the central directory gives it.
struct CartZipEntry {
    const char* name;         // its path, not ended by a zero byte
    std::size_t name_len;
    unsigned flags;
    unsigned method;
    std::uint32_t crc;
    std::uint64_t packed;     // bytes of data in the archive
    std::uint64_t size;       // bytes once inflated
    std::uint64_t local;      // offset of its local header
};

// Reads n bytes at offset at, which the caller has held inside the file.
static bool cartzip_read(const CartZip* z, std::uint64_t at, unsigned char* bytes, std::size_t n)
{
    return cart_read_at(z->fp, static_cast<std::int64_t>(at), bytes, n) == 1;
}

// Finds the central directory and reads it.
static CartZipFault cartzip_open(CartZip* z)
{
    const std::uint64_t size = z->file_size;
    unsigned char first[4];
    if (size < CARTZIP_END_SIZE)
        return CARTZIP_DAMAGED;
    if (!cartzip_read(z, 0, first, 4))
        return CARTZIP_READ;
    if (cartzip_le32(first) == CARTZIP_SPANNED)
        return CARTZIP_SPLIT;
    // The end record, its comment (65535 bytes at most) and a ZIP64 locator.
    const std::size_t most = CARTZIP_END_SIZE + 65535 + CARTZIP_LOCATOR64_SIZE;
    const std::size_t tail_size = size < most ? static_cast<std::size_t>(size) : most;
    unsigned char* tail = static_cast<unsigned char*>(std::malloc(tail_size));
    if (!tail)
        return CARTZIP_MEMORY;
    if (!cartzip_read(z, size - tail_size, tail, tail_size)) {
        std::free(tail);
        return CARTZIP_READ;
    }
    std::size_t k = tail_size - CARTZIP_END_SIZE + 1;
    while (k-- > 0)
        if (cartzip_le32(tail + k) == CARTZIP_END && k + CARTZIP_END_SIZE + cartzip_le16(tail + k + 20) <= tail_size)
            break;
    if (k == static_cast<std::size_t>(-1)) {
        std::free(tail);
        return CARTZIP_DAMAGED;
    }
    const unsigned char* end = tail + k;
    const std::uint64_t end_at = size - tail_size + k;
    std::uint64_t disk = cartzip_le16(end + 4), cd_disk = cartzip_le16(end + 6), here = cartzip_le16(end + 8);
    std::uint64_t count = cartzip_le16(end + 10), cd_size = cartzip_le32(end + 12), cd_at = cartzip_le32(end + 16);
    // The central directory ends where the next record begins.
    std::uint64_t limit = end_at;
    CartZipFault fault = CARTZIP_OK;
    if (k >= CARTZIP_LOCATOR64_SIZE && cartzip_le32(end - CARTZIP_LOCATOR64_SIZE) == CARTZIP_LOCATOR64) {
        const unsigned char* locator = end - CARTZIP_LOCATOR64_SIZE;
        const std::uint64_t at = cartzip_le64(locator + 8);
        unsigned char end64[CARTZIP_END64_SIZE];
        if (cartzip_le32(locator + 4) != 0 || cartzip_le32(locator + 16) > 1)
            fault = CARTZIP_SPLIT;
        else if (at > end_at - CARTZIP_LOCATOR64_SIZE || end_at - CARTZIP_LOCATOR64_SIZE - at < CARTZIP_END64_SIZE)
            fault = CARTZIP_DAMAGED;
        else if (!cartzip_read(z, at, end64, sizeof end64))
            fault = CARTZIP_READ;
        else if (cartzip_le32(end64) != CARTZIP_END64)
            fault = CARTZIP_DAMAGED;
        else {
            disk = cartzip_le32(end64 + 16);
            cd_disk = cartzip_le32(end64 + 20);
            here = cartzip_le64(end64 + 24);
            count = cartzip_le64(end64 + 32);
            cd_size = cartzip_le64(end64 + 40);
            cd_at = cartzip_le64(end64 + 48);
            limit = at;
        }
    }
    std::free(tail);
    if (fault != CARTZIP_OK)
        return fault;
    if (disk != 0 || cd_disk != 0 || here != count)
        return CARTZIP_SPLIT;
    if (cd_at > limit || cd_size > limit - cd_at || count > cd_size / CARTZIP_CENTRAL_SIZE)
        return CARTZIP_DAMAGED;
    z->cd = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(cd_size) + 1));
    if (!z->cd)
        return CARTZIP_MEMORY;
    if (!cartzip_read(z, cd_at, z->cd, static_cast<std::size_t>(cd_size)))
        return CARTZIP_READ;
    z->cd_size = cd_size;
    z->cd_at = cd_at;
    z->count = count;
    return CARTZIP_OK;
}

// Reads the central directory's entry at *at into *e and moves *at past it.
static CartZipFault cartzip_entry(const CartZip* z, std::uint64_t* at, CartZipEntry* e)
{
    const unsigned char* p = z->cd + *at;
    const std::uint64_t left = z->cd_size - *at;
    if (left < CARTZIP_CENTRAL_SIZE || cartzip_le32(p) != CARTZIP_CENTRAL)
        return CARTZIP_DAMAGED;
    const std::size_t name_len = cartzip_le16(p + 28), extra_len = cartzip_le16(p + 30);
    const std::size_t whole = CARTZIP_CENTRAL_SIZE + name_len + extra_len + cartzip_le16(p + 32);
    if (whole > left)
        return CARTZIP_DAMAGED;
    e->name = reinterpret_cast<const char*>(p + CARTZIP_CENTRAL_SIZE);
    e->name_len = name_len;
    e->flags = cartzip_le16(p + 8);
    e->method = cartzip_le16(p + 10);
    e->crc = cartzip_le32(p + 16);
    e->packed = cartzip_le32(p + 20);
    e->size = cartzip_le32(p + 24);
    e->local = cartzip_le32(p + 42);
    std::uint32_t disk = cartzip_le16(p + 34);
    // The ZIP64 field holds, in this order, each of those that is all ones.
    const unsigned char* x = p + CARTZIP_CENTRAL_SIZE + name_len;
    for (std::size_t xl = extra_len; xl >= 4;) {
        const std::size_t id = cartzip_le16(x), len = cartzip_le16(x + 2);
        if (len > xl - 4)
            return CARTZIP_DAMAGED;
        if (id == 1) {
            const unsigned char* q = x + 4;
            std::size_t ql = len;
            std::uint64_t* wide[] = {&e->size, &e->packed, &e->local};
            for (std::uint64_t* w : wide) {
                if (*w != 0xFFFFFFFF)
                    continue;
                if (ql < 8)
                    return CARTZIP_DAMAGED;
                *w = cartzip_le64(q);
                q += 8;
                ql -= 8;
            }
            if (disk == 0xFFFF) {
                if (ql < 4)
                    return CARTZIP_DAMAGED;
                disk = cartzip_le32(q);
            }
        }
        x += 4 + len;
        xl -= 4 + len;
    }
    if (disk != 0)
        return CARTZIP_SPLIT;
    *at += whole;
    return CARTZIP_OK;
}

// Whether the entry is a folder rather than a file.
static bool cartzip_folder(const CartZipEntry* e)
{
    return e->name_len > 0 && (e->name[e->name_len - 1] == '/' || e->name[e->name_len - 1] == '\\');
}

// Feeds the packed bytes to zlib, a piece at a time, into out (e->size bytes).
static CartZipFault cartzip_inflate(const CartZip* z, const CartZipEntry* e, std::uint64_t at, unsigned char* out)
{
    unsigned char* piece = static_cast<unsigned char*>(std::malloc(CARTZIP_PIECE));
    z_stream s{};
    if (!piece || inflateInit2(&s, -MAX_WBITS) != Z_OK) {
        std::free(piece);
        return CARTZIP_MEMORY;
    }
    CartZipFault fault = CARTZIP_OK;
    std::uint64_t fed = 0, made = 0;
    int r = Z_OK;
    while (fault == CARTZIP_OK && r != Z_STREAM_END) {
        if (s.avail_in == 0) {
            if (fed == e->packed) {
                fault = CARTZIP_DAMAGED;
                break;
            }
            const std::size_t n = e->packed - fed < CARTZIP_PIECE ? static_cast<std::size_t>(e->packed - fed)
                                                                   : CARTZIP_PIECE;
            if (!cartzip_read(z, at + fed, piece, n)) {
                fault = CARTZIP_READ;
                break;
            }
            fed += n;
            s.next_in = piece;
            s.avail_in = static_cast<uInt>(n);
        }
        // Room for one byte more than the entry holds, so that a longer stream shows.
        const std::uint64_t room = e->size + 1 - made;
        unsigned char spare;
        s.next_out = made < e->size ? out + made : &spare;
        s.avail_out = room < (1u << 30) ? static_cast<uInt>(room) : (1u << 30);
        const uInt before = s.avail_out;
        r = inflate(&s, Z_NO_FLUSH);
        made += before - s.avail_out;
        if ((r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) || made > e->size)
            fault = r == Z_MEM_ERROR ? CARTZIP_MEMORY : CARTZIP_DAMAGED;
    }
    if (fault == CARTZIP_OK && made != e->size)
        fault = CARTZIP_DAMAGED;
    inflateEnd(&s);
    std::free(piece);
    return fault;
}

// Reads the entry whole into *out (e->size bytes, released with std::free),
// its CRC-32 checked.
static CartZipFault cartzip_extract(const CartZip* z, const CartZipEntry* e, std::size_t limit, unsigned char** out)
{
    *out = nullptr;
    if ((e->flags & 1) || e->method == CARTZIP_AES)
        return CARTZIP_ENCRYPTED;
    if (e->method != CARTZIP_STORED && e->method != CARTZIP_DEFLATED)
        return CARTZIP_METHOD;
    if (e->size > limit)
        return CARTZIP_TOO_LARGE;
    unsigned char local[CARTZIP_LOCAL_SIZE];
    if (e->local > z->cd_at || z->cd_at - e->local < CARTZIP_LOCAL_SIZE)
        return CARTZIP_DAMAGED;
    if (!cartzip_read(z, e->local, local, sizeof local))
        return CARTZIP_READ;
    const std::uint64_t at = e->local + CARTZIP_LOCAL_SIZE + cartzip_le16(local + 26) + cartzip_le16(local + 28);
    if (cartzip_le32(local) != CARTZIP_LOCAL || at > z->cd_at || e->packed > z->cd_at - at ||
        (e->method == CARTZIP_STORED && e->packed != e->size))
        return CARTZIP_DAMAGED;
    unsigned char* data = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(e->size) + 1));
    if (!data)
        return CARTZIP_MEMORY;
    CartZipFault fault = CARTZIP_OK;
    if (e->method == CARTZIP_STORED)
        fault = cartzip_read(z, at, data, static_cast<std::size_t>(e->size)) ? CARTZIP_OK : CARTZIP_READ;
    else
        fault = cartzip_inflate(z, e, at, data);
    if (fault == CARTZIP_OK && cartkit_crc32(0, data, static_cast<std::size_t>(e->size)) != e->crc)
        fault = CARTZIP_CRC;
    if (fault != CARTZIP_OK) {
        std::free(data);
        return fault;
    }
    *out = data;
    return CARTZIP_OK;
}

// 1 when the entry's path is path (on Windows "\\" standing for "/").
static bool cartzip_is_path(const CartZipEntry* e, const char* path)
{
    std::size_t k = 0;
    for (; k < e->name_len && path[k] != 0; ++k) {
        const char c = cartzip_separator(path[k]) ? '/' : path[k];
        if (c != e->name[k])
            return false;
    }
    return k == e->name_len && path[k] == 0;
}

// 1 when the entry's name ends in an image's extension.
static bool cartzip_image_name(const CartZipEntry* e)
{
    return cartzip_image_named(e->name, e->name_len);
}

// 1 when the entry's bytes are what is wanted: a patch beginning with one of
// the heads, or, without heads, an image whose bytes show a cartridge header.
static bool cartzip_fits(const unsigned char* data, std::size_t size, const unsigned char* head, std::size_t head_size)
{
    if (head_size > 0)
        return cart_head_matches(data, size, head, head_size);
    const SnesSource src{data, nullptr, static_cast<std::int64_t>(size)};
    SnesHeader h;
    return snes_find_header(&src, -1, -1, &h) && h.layout >= 0;
}

// Takes the entry path names (or, with path null, the only entry, or the
// only one that fits) into *data and *size.
static CartZipFault cartzip_pick(const CartZip* z, const char* name, const char* path, std::size_t limit,
                                 const unsigned char* head, std::size_t head_size, unsigned char** data,
                                 std::size_t* size, CartZipEntry* taken)
{
    // The files, folders left out.
    std::uint64_t files = 0, at = 0;
    CartZipEntry e, chosen{};
    for (std::uint64_t k = 0; k < z->count; ++k) {
        const CartZipFault fault = cartzip_entry(z, &at, &e);
        if (fault != CARTZIP_OK)
            return fault;
        if (cartzip_folder(&e))
            continue;
        if (path ? cartzip_is_path(&e, path) : ++files == 1)
            chosen = e;
        if (path && chosen.name)
            break;
    }
    if (path || files == 1) {
        if (!chosen.name)
            return path ? CARTZIP_NO_ENTRY : CARTZIP_NONE_FITS;
        *size = static_cast<std::size_t>(chosen.size);
        *taken = chosen;
        return cartzip_extract(z, &chosen, limit, data);
    }
    // Several: each that may fit is read, and the one that fits kept; where
    // more than one fits, one line names them all.
    std::uint64_t* fit = static_cast<std::uint64_t*>(std::malloc(sizeof(std::uint64_t) * (z->count + 1)));
    if (!fit)
        return CARTZIP_MEMORY;
    std::uint64_t fitting = 0;
    CartZipFault fault = CARTZIP_OK, passed = CARTZIP_OK;
    at = 0;
    for (std::uint64_t k = 0; fault == CARTZIP_OK && k < z->count; ++k) {
        const std::uint64_t here = at;
        cartzip_entry(z, &at, &e);
        if (cartzip_folder(&e) || (head_size == 0 && !cartzip_image_name(&e)))
            continue;
        unsigned char* bytes;
        fault = cartzip_extract(z, &e, limit, &bytes);
        // An entry that cannot be read here (too large for what is wanted,
        // encrypted, compressed otherwise) is passed over; where none fits,
        // the first is why.
        if (fault == CARTZIP_TOO_LARGE || fault == CARTZIP_ENCRYPTED || fault == CARTZIP_METHOD) {
            passed = passed == CARTZIP_OK ? fault : passed;
            fault = CARTZIP_OK;
            continue;
        }
        if (fault != CARTZIP_OK || !cartzip_fits(bytes, static_cast<std::size_t>(e.size), head, head_size)) {
            std::free(bytes);
            continue;
        }
        fit[fitting++] = here;
        if (fitting == 1) {
            *data = bytes;
            *size = static_cast<std::size_t>(e.size);
            *taken = e;
        } else {
            std::free(bytes);
        }
    }
    if (fault == CARTZIP_OK && fitting == 0)
        fault = passed != CARTZIP_OK ? passed : CARTZIP_NONE_FITS;
    if (fault == CARTZIP_OK && fitting > 1) {
        cart_kind(CART_KIND_ERROR);
        std::fprintf(stderr, "%s: Several %s in the zip archive: ", name, head_size ? "patches" : "images");
        for (std::uint64_t k = 0; k < fitting; ++k) {
            at = fit[k];
            cartzip_entry(z, &at, &e);
            std::fputs(k > 0 ? ", " : "", stderr);
            cart_put_clean(stderr, e.name, e.name_len);
        }
        at = fit[0];
        cartzip_entry(z, &at, &e);
        std::fprintf(stderr, "; name one as %s/", name);
        cart_put_clean(stderr, e.name, e.name_len);
        std::fputs(".\n", stderr);
        fault = CARTZIP_SAID;
    }
    std::free(fit);
    if (fault != CARTZIP_OK) {
        std::free(*data);
        *data = nullptr;
    }
    return fault;
}

// The line for a fault of reading an archive (head_size: a patch was
// wanted), 0 returned.
static int cartzip_say(const char* program, const char* name, CartZipFault fault, const char* too_large,
                       std::size_t head_size)
{
    switch (fault) {
    case CARTZIP_SAID: return 0;
    case CARTZIP_CRC: return cart_fail(name, "Wrong CRC-32 in the zip archive.", 0);
    case CARTZIP_ENCRYPTED: return cart_fail(name, "Encrypted zip archive.", 0);
    case CARTZIP_SPLIT: return cart_fail(name, "Split zip archive.", 0);
    case CARTZIP_METHOD: return cart_fail(name, "Unsupported compression method in the zip archive.", 0);
    case CARTZIP_NO_ENTRY: return cart_fail(name, "No such entry in the zip archive.", 0);
    case CARTZIP_NONE_FITS:
        return cart_fail(name, head_size ? "No patch in the zip archive." : "No image in the zip archive.", 0);
    case CARTZIP_TOO_LARGE: return cart_fail(name, too_large, 0);
    case CARTZIP_READ: return cart_fail(name, "Read error.", 0);
    case CARTZIP_MEMORY: return cart_fail(program, "Out of memory.", 0);
    default: return cart_fail(name, "Damaged zip archive.", 0);
    }
}

int cartzip_list(const char* program, const char* name, char** paths, std::size_t* count)
{
    *paths = nullptr;
    *count = 0;
    CartInput in;
    if (!cart_input_open(&in, name, CART_INPUT_SAY_DIRECTORY))
        return cart_fail(name, in.message, 0);
    CartZip z{in.fp, static_cast<std::uint64_t>(in.file.size), nullptr, 0, 0, 0};
    CartZipFault fault = cartzip_open(&z);
    // Every path with its zero fits in the central directory's own bytes.
    char* out = nullptr;
    if (fault == CARTZIP_OK) {
        out = static_cast<char*>(std::malloc(static_cast<std::size_t>(z.cd_size) + 1));
        fault = out ? CARTZIP_OK : CARTZIP_MEMORY;
    }
    std::size_t at = 0, n = 0;
    std::uint64_t next = 0;
    for (std::uint64_t k = 0; fault == CARTZIP_OK && k < z.count; ++k) {
        CartZipEntry e;
        fault = cartzip_entry(&z, &next, &e);
        if (fault != CARTZIP_OK || cartzip_folder(&e))
            continue;
        std::memcpy(out + at, e.name, e.name_len);
        at += e.name_len;
        out[at++] = 0;
        ++n;
    }
    std::free(z.cd);
    cart_input_close(&in);
    if (fault != CARTZIP_OK) {
        std::free(out);
        return cartzip_say(program, name, fault, "File too large.", 0);
    }
    *paths = out;
    *count = n;
    return 1;
}

// cartzip_load, which also copies the name of the entry taken, as
// ARCHIVE.zip/PATH, into named (room bytes) when named is not null: empty
// when it does not fit.
static int cartzip_take(const char* program, const char* name, std::size_t limit, const char* too_large,
                        unsigned char** data, std::size_t* size, const unsigned char* head, std::size_t head_size,
                        char* named, std::size_t room)
{
    *data = nullptr;
    *size = 0;
    char archive[CART_PATH];
    const bool entry = cartzip_archive(name, archive, sizeof archive);
    CartZipEntry taken{};
    CartInput in;
    if (!cart_input_open(&in, entry ? archive : name, CART_INPUT_SAY_DIRECTORY))
        return cart_fail(name, in.message, 0);
    CartZip z{in.fp, static_cast<std::uint64_t>(in.file.size), nullptr, 0, 0, 0};
    CartZipFault fault = cartzip_open(&z);
    if (fault == CARTZIP_OK)
        fault = cartzip_pick(&z, name, entry ? name + std::strlen(archive) + 1 : nullptr, limit, head, head_size,
                             data, size, &taken);
    if (fault == CARTZIP_OK && named) {
        const char* path = entry ? archive : name;
        const int n = std::snprintf(named, room, "%s/%.*s", path, static_cast<int>(taken.name_len), taken.name);
        if (n < 0 || static_cast<std::size_t>(n) >= room)
            named[0] = 0;
    }
    std::free(z.cd);
    cart_input_close(&in);
    if (fault == CARTZIP_OK)
        return 1;
    *size = 0;
    return cartzip_say(program, name, fault, too_large, head_size);
}

int cartzip_load(const char* program, const char* name, std::size_t limit, const char* too_large,
                 unsigned char** data, std::size_t* size, const unsigned char* head, std::size_t head_size)
{
    return cartzip_take(program, name, limit, too_large, data, size, head, head_size, nullptr, 0);
}

// The entry a whole archive gives: cartzip_entry_name's answer for one.
static int cartzip_whole_entry(const char* program, const char* name, std::size_t limit, const unsigned char* head,
                               std::size_t head_size, char* named, std::size_t room)
{
    unsigned char* data;
    std::size_t size;
    const int taken = cartzip_take(program, name, limit, "File too large.", &data, &size, head, head_size, named, room);
    std::free(data);
    return !taken ? 0 : named[0] != 0 ? 1 : -1;
}

#endif

int cartzip_entry_name(const char* program, const char* name, std::size_t limit, const unsigned char* head,
                       std::size_t head_size, char* named, std::size_t room)
{
    char archive[CART_PATH];
    if (cartzip_named(name) && !cartzip_archive(name, archive, sizeof archive))
        return cartzip_whole_entry(program, name, limit, head, head_size, named, room);
    const std::size_t n = std::strlen(name);
    if (n >= room)
        return -1;
    std::memcpy(named, name, n + 1);
    return 1;
}

// A temporary file that holds size bytes of data, open for reading at its
// start, which the system removes once it is closed; or null.
static std::FILE* cartzip_temporary(const unsigned char* data, std::size_t size)
{
#ifdef _WIN32
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"ck", 0, path) == 0)
        return nullptr;
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileW(path);
        return nullptr;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const DWORD n = size - done < (1u << 30) ? static_cast<DWORD>(size - done) : (1u << 30);
        DWORD wrote = 0;
        ok = WriteFile(h, data + done, n, &wrote, nullptr) && wrote == n;
        done += wrote;
    }
    ok = ok && SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0;
    const int fd = ok ? _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY) : -1;
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* fp = _fdopen(fd, "rb");
    if (!fp)
        _close(fd);
    return fp;
#else
    // Written straight to its descriptor, so that the stream is used for reading alone.
    std::FILE* fp = std::tmpfile();
    if (!fp)
        return nullptr;
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = write(fileno(fp), data + done, size - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (!ok || lseek(fileno(fp), 0, SEEK_SET) != 0) {
        std::fclose(fp);
        return nullptr;
    }
    return fp;
#endif
}

int cartzip_input_open(CartInput* in, const char* program, const char* name, std::size_t limit,
                       const char* too_large, const unsigned char* head, std::size_t head_size)
{
    if (!cartzip_named(name))
        return -1;
    unsigned char* data;
    std::size_t size;
    if (!cartzip_load(program, name, limit, too_large, &data, &size, head, head_size))
        return 0;
    std::FILE* fp = cartzip_temporary(data, size);
    std::free(data);
    *in = CartInput{fp, false, CartFile{}, CART_INPUT_OK, nullptr};
    if (!fp || !cart_file_of(fp, &in->file)) {
        cart_input_close(in);
        return cart_fail(name, "Read error.", 0);
    }
    return 1;
}
