// SPDX-License-Identifier: Zlib
// datfile.cpp -- DAT files (datfile.h): the set and its storage, the
// clrmamepro text form, the DATs of a run, and the lookups. The XML form is
// datfile_xml.cpp's.

#include "datfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "cartzip.h"
#include "romhash.h"
#include "snes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif
#ifdef CARTKIT_THREADS
#include <pthread.h>
#endif

// The largest DAT read: far past any published.
constexpr std::size_t DATFILE_MAX_SIZE = 0x7FFFFFFF;
// The least a storage block holds.
constexpr std::size_t DATFILE_BLOCK = 64 * 1024;

void datfile_init(DatSet* set)
{
    *set = DatSet{nullptr, 0, 0, nullptr, 0, 0, nullptr};
}

void datfile_free(DatSet* set)
{
    for (DatBlock* b = set->blocks; b;) {
        DatBlock* next = b->next;
        std::free(b);
        b = next;
    }
    std::free(set->entries);
    std::free(set->dats);
    datfile_init(set);
}

// n bytes of the set's storage, aligned for a pointer; null when memory
// runs out.
static void* datfile_take(DatSet* set, std::size_t n)
{
    const std::size_t align = alignof(std::max_align_t);
    n = (n + align - 1) / align * align;
    DatBlock* b = set->blocks;
    if (!b || b->size - b->used < n) {
        const std::size_t head = (sizeof(DatBlock) + align - 1) / align * align;
        const std::size_t size = n > DATFILE_BLOCK ? n : DATFILE_BLOCK;
        unsigned char* raw = static_cast<unsigned char*>(std::malloc(head + size));
        if (!raw)
            return nullptr;
        b = reinterpret_cast<DatBlock*>(raw);
        *b = DatBlock{set->blocks, 0, size, raw + head};
        set->blocks = b;
    }
    void* p = b->bytes + b->used;
    b->used += n;
    return p;
}

// A copy of the n bytes at s, with a zero after them, in the set's storage.
static char* datfile_copy(DatSet* set, const char* s, std::size_t n)
{
    char* p = static_cast<char*>(datfile_take(set, n + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, s, n);
    p[n] = 0;
    return p;
}

const char* datfile_keep(DatSet* set, const char* s, std::size_t n)
{
    char* p = datfile_copy(set, s, n);
    for (std::size_t k = 0; p && k < n; ++k)
        if (static_cast<unsigned char>(p[k]) < 0x20 || p[k] == 0x7F)
            p[k] = '.';
    return p;
}

DatFile* datfile_new_dat(DatSet* set, const char* path)
{
    DatFile* d = static_cast<DatFile*>(datfile_take(set, sizeof(DatFile)));
    const char* kept = d ? datfile_copy(set, path, std::strlen(path)) : nullptr;
    if (!kept)
        return nullptr;
    *d = DatFile{kept, "", ""};
    return d;
}

int datfile_add(DatSet* set, const DatEntry* e)
{
    if (set->count == set->room) {
        const std::size_t room = set->room ? set->room * 2 : 256;
        DatEntry* grown = static_cast<DatEntry*>(std::realloc(set->entries, room * sizeof(DatEntry)));
        if (!grown)
            return 0;
        set->entries = grown;
        set->room = room;
    }
    set->entries[set->count++] = *e;
    return 1;
}

// The value of each byte as a hex digit, or -1.
struct DatDigits {
    signed char value[256];
};

static constexpr DatDigits datfile_digits()
{
    DatDigits d{};
    for (int c = 0; c < 256; ++c)
        d.value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                     : -1);
    return d;
}

static constexpr DatDigits DATFILE_DIGITS = datfile_digits();

static int datfile_digit(char c)
{
    return DATFILE_DIGITS.value[static_cast<unsigned char>(c)];
}

// Reads exactly 2 * bytes hex digits at s (n characters) into out.
static int datfile_hex(const char* s, std::size_t n, unsigned char* out, std::size_t bytes)
{
    if (n != 2 * bytes)
        return 0;
    for (std::size_t k = 0; k < bytes; ++k) {
        const int hi = datfile_digit(s[2 * k]), lo = datfile_digit(s[2 * k + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        out[k] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return 1;
}

// n characters at s equal the word w.
static bool datfile_is(const char* s, std::size_t n, const char* w)
{
    return std::strlen(w) == n && std::memcmp(s, w, n) == 0;
}

int datfile_set_hash(DatEntry* e, const char* key, const char* s, std::size_t n)
{
    const std::size_t k = std::strlen(key);
    if (n == 0)
        return 1;
    if (datfile_is(key, k, "crc")) {
        // Some tools drop a CRC-32's leading zeros.
        if (n > 8)
            return 0;
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const int d = datfile_digit(s[j]);
            if (d < 0)
                return 0;
            v = v << 4 | static_cast<std::uint32_t>(d);
        }
        e->crc32 = v;
        e->has |= DATFILE_HAS_CRC32;
        return 1;
    }
    if (datfile_is(key, k, "md5")) {
        e->has |= DATFILE_HAS_MD5;
        return datfile_hex(s, n, e->md5, sizeof e->md5);
    }
    if (datfile_is(key, k, "sha1")) {
        e->has |= DATFILE_HAS_SHA1;
        return datfile_hex(s, n, e->sha1, sizeof e->sha1);
    }
    if (datfile_is(key, k, "sha256")) {
        e->has |= DATFILE_HAS_SHA256;
        return datfile_hex(s, n, e->sha256, sizeof e->sha256);
    }
    return 1;
}

int datfile_size(const char* s, std::size_t n, std::uint64_t* size)
{
    std::uint64_t v = 0;
    if (n == 0 || n > 19)
        return 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (s[k] < '0' || s[k] > '9')
            return 0;
        v = v * 10 + static_cast<std::uint64_t>(s[k] - '0');
    }
    *size = v;
    return 1;
}

int datfile_status(const char* s, std::size_t n)
{
    return datfile_is(s, n, "baddump")    ? DATFILE_STATUS_BADDUMP
           : datfile_is(s, n, "nodump")   ? DATFILE_STATUS_NODUMP
           : datfile_is(s, n, "verified") ? DATFILE_STATUS_VERIFIED
                                          : DATFILE_STATUS_NONE;
}

const char* datfile_status_name(int status)
{
    switch (status) {
    case DATFILE_STATUS_BADDUMP: return "baddump";
    case DATFILE_STATUS_VERIFIED: return "verified";
    case DATFILE_STATUS_NODUMP: return "nodump";
    default: return nullptr;
    }
}

const char* datfile_match_name(int match)
{
    switch (match) {
    case DATFILE_MATCH_SHA256: return "sha256";
    case DATFILE_MATCH_SHA1: return "sha1";
    case DATFILE_MATCH_MD5: return "md5";
    case DATFILE_MATCH_CRC32: return "crc32";
    default: return nullptr;
    }
}

// The clrmamepro text form: blocks of keys and values.
namespace {

enum { CMP_END, CMP_OPEN, CMP_CLOSE, CMP_WORD, CMP_STRING, CMP_BAD };

struct CmpReader {
    const char* p;
    const char* end;
    unsigned line;
    // The token read last: its kind and its text (a string without its quotes).
    int kind;
    const char* s;
    std::size_t n;
    unsigned at;  // the line it starts on
};

void cmp_next(CmpReader* r)
{
    for (; r->p < r->end; ++r->p) {
        if (*r->p == '\n')
            ++r->line;
        else if (*r->p != ' ' && *r->p != '\t' && *r->p != '\r')
            break;
    }
    r->at = r->line;
    r->s = r->p;
    r->n = 0;
    if (r->p == r->end) {
        r->kind = CMP_END;
        return;
    }
    const char c = *r->p;
    if (c == '(' || c == ')') {
        r->kind = c == '(' ? CMP_OPEN : CMP_CLOSE;
        r->n = 1;
        ++r->p;
        return;
    }
    if (c == '"') {
        const char* q = r->p + 1;
        while (q < r->end && *q != '"' && *q != '\n')
            ++q;
        if (q == r->end || *q != '"') {
            r->kind = CMP_BAD;
            return;
        }
        r->kind = CMP_STRING;
        r->s = r->p + 1;
        r->n = static_cast<std::size_t>(q - r->s);
        r->p = q + 1;
        return;
    }
    const char* q = r->p;
    while (q < r->end && *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n' && *q != '(' && *q != ')' && *q != '"')
        ++q;
    r->kind = CMP_WORD;
    r->n = static_cast<std::size_t>(q - r->p);
    r->p = q;
}

// What went wrong, into error: "PATH: line N: TEXT".
int cmp_fail(const CmpReader* r, const char* path, const char* text, char* error, std::size_t error_size)
{
    std::snprintf(error, error_size, "%s: line %u: %s", path, r->at, text);
    return 0;
}

bool cmp_is(const CmpReader* r, const char* w)
{
    return r->kind == CMP_WORD && datfile_is(r->s, r->n, w);
}

// Passes over a block whose "(" was read, to its ")". Returns 0 at the end
// of the file.
int cmp_skip(CmpReader* r)
{
    for (unsigned depth = 1; depth > 0;) {
        cmp_next(r);
        if (r->kind == CMP_END || r->kind == CMP_BAD)
            return 0;
        depth += r->kind == CMP_OPEN ? 1 : r->kind == CMP_CLOSE ? -1 : 0;
    }
    return 1;
}

}  // namespace

// Reads the block of keys and values of one game, a rom or the header,
// whose "(" was read: each key and its value, a string or a word (or a
// block of its own, which rom handles and the rest pass over). what is
// which: 0 the header, 1 a game, 2 a rom. Returns 1 at its ")", or 0 with
// error.
static int datfile_cmp_block(DatSet* set, DatFile* dat, CmpReader* r, int what, DatEntry* e, char* error,
                             std::size_t error_size)
{
    const std::size_t first = set->count;
    const char* game = nullptr;
    const char* cloneof = nullptr;
    bool sized = false;
    for (;;) {
        cmp_next(r);
        if (r->kind == CMP_CLOSE)
            break;
        if (r->kind == CMP_END)
            return cmp_fail(r, dat->path, "The DAT ends inside a block.", error, error_size);
        if (r->kind == CMP_BAD)
            return cmp_fail(r, dat->path, "A string that does not end on its line.", error, error_size);
        if (r->kind != CMP_WORD)
            return cmp_fail(r, dat->path, "A value where a key was expected.", error, error_size);
        char key[16];
        std::snprintf(key, sizeof key, "%.*s", r->n < sizeof key ? static_cast<int>(r->n) : 0, r->s);
        cmp_next(r);
        if (r->kind == CMP_OPEN) {
            if (what == 1 && std::strcmp(key, "rom") == 0) {
                DatEntry rom{};
                if (!datfile_cmp_block(set, dat, r, 2, &rom, error, error_size))
                    return 0;
                rom.dat = dat;
                if (!datfile_add(set, &rom))
                    return cmp_fail(r, dat->path, "Out of memory.", error, error_size);
            } else if (!cmp_skip(r)) {
                return cmp_fail(r, dat->path, "The DAT ends inside a block.", error, error_size);
            }
            continue;
        }
        if (r->kind == CMP_BAD)
            return cmp_fail(r, dat->path, "A string that does not end on its line.", error, error_size);
        if (r->kind != CMP_WORD && r->kind != CMP_STRING) {
            char text[64];
            std::snprintf(text, sizeof text, "No value for the key %s.", key);
            return cmp_fail(r, dat->path, text, error, error_size);
        }
        const char* kept = nullptr;
        const bool name = std::strcmp(key, "name") == 0;
        if ((name && what != 2 && !(what == 1 && game)) || (what == 0 && std::strcmp(key, "version") == 0) ||
            (what == 1 && std::strcmp(key, "cloneof") == 0) || (what == 2 && name)) {
            kept = datfile_keep(set, r->s, r->n);
            if (!kept)
                return cmp_fail(r, dat->path, "Out of memory.", error, error_size);
        }
        if (what == 0) {
            if (name)
                dat->name = kept;
            else if (kept)
                dat->version = kept;
        } else if (what == 1) {
            if (name && kept)
                game = kept;
            else if (kept)
                cloneof = kept;
        } else if (name) {
            e->rom = kept;
        } else if (std::strcmp(key, "size") == 0) {
            if (!datfile_size(r->s, r->n, &e->size))
                return cmp_fail(r, dat->path, "The rom's size is not a number.", error, error_size);
            sized = true;
        } else if (std::strcmp(key, "flags") == 0 || std::strcmp(key, "status") == 0) {
            e->status = datfile_status(r->s, r->n);
        } else if (!datfile_set_hash(e, key, r->s, r->n)) {
            char text[64];
            std::snprintf(text, sizeof text, "The rom's %s is not a hash.", key);
            return cmp_fail(r, dat->path, text, error, error_size);
        }
    }
    if (what == 2 && (!e->rom || !sized))
        return cmp_fail(r, dat->path, e->rom ? "A rom without a size." : "A rom without a name.", error, error_size);
    if (what == 1) {
        if (!game && set->count > first)
            return cmp_fail(r, dat->path, "A game without a name.", error, error_size);
        for (std::size_t k = first; k < set->count; ++k) {
            set->entries[k].game = game;
            set->entries[k].cloneof = cloneof;
        }
    }
    return 1;
}

// The clrmamepro text form: blocks, each a word and "(": the header
// (clrmamepro), the games (game, machine or resource); the rest passed over.
static int datfile_read_cmp(DatSet* set, DatFile* dat, const unsigned char* bytes, std::size_t size, char* error,
                            std::size_t error_size)
{
    CmpReader r{reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + size, 1, CMP_END,
                nullptr, 0, 1};
    for (;;) {
        cmp_next(&r);
        if (r.kind == CMP_END)
            return 1;
        if (r.kind != CMP_WORD)
            return cmp_fail(&r, dat->path, "Not a DAT: a block's name was expected.", error, error_size);
        const int what = cmp_is(&r, "clrmamepro") ? 0
                         : cmp_is(&r, "game") || cmp_is(&r, "machine") || cmp_is(&r, "resource") ? 1
                                                                                                 : -1;
        cmp_next(&r);
        if (r.kind != CMP_OPEN)
            return cmp_fail(&r, dat->path, "Not a DAT: \"(\" was expected after a block's name.", error, error_size);
        DatEntry none{};
        if (what < 0 ? !cmp_skip(&r) : !datfile_cmp_block(set, dat, &r, what, &none, error, error_size)) {
            if (what < 0)
                cmp_fail(&r, dat->path, "The DAT ends inside a block.", error, error_size);
            return 0;
        }
    }
}

// The form of a DAT: 1 for XML (its first byte past a byte order mark and
// blanks is "<"), else 0.
static int datfile_is_xml(const unsigned char* bytes, std::size_t size)
{
    std::size_t at = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n'))
        ++at;
    return at < size && bytes[at] == '<';
}

// Reads the DAT whole, in its form, into set, its entries from dat.
static int datfile_read_whole(DatSet* set, DatFile* dat, const unsigned char* bytes, std::size_t size, char* error,
                              std::size_t error_size)
{
    const DatBytes whole{bytes, size};
    return datfile_is_xml(bytes, size) ? datfile_read_xml(set, dat, &whole, 1, error, error_size)
                                       : datfile_read_cmp(set, dat, bytes, size, error, error_size);
}

#ifdef CARTKIT_THREADS

// A DAT read in pieces: past DATFILE_PIECE_LEAST bytes, a piece for each
// such stretch, DATFILE_PIECES at most.
constexpr std::size_t DATFILE_PIECE_LEAST = 128 * 1024;
constexpr int DATFILE_PIECES = 8;

// One piece of a DAT, read into a set of its own: for XML, the DAT's bytes
// up to its first game (its prolog, the header, the entities), then the
// piece's games, then the root's end tag where the piece is not the last.
struct DatPiece {
    DatSet set;
    DatFile* dat;
    DatBytes parts[3];
    int count;
    bool xml;
    int read;
};

static void* datfile_read_piece(void* arg)
{
    DatPiece* p = static_cast<DatPiece*>(arg);
    char error[16];
    p->read = p->xml ? datfile_read_xml(&p->set, p->dat, p->parts, p->count, error, sizeof error)
                     : datfile_read_cmp(&p->set, p->dat, p->parts[0].bytes, p->parts[0].size, error, sizeof error);
    return nullptr;
}

// Where the line at or after at that starts a game begins ("game" or
// "machine", after "<" for XML, after blanks), or size.
static std::size_t datfile_next_game(const unsigned char* bytes, std::size_t size, std::size_t at, bool xml)
{
    for (;;) {
        const void* nl = at < size ? std::memchr(bytes + at, '\n', size - at) : nullptr;
        if (!nl)
            return size;
        std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - bytes) + 1;
        at = k;
        while (k < size && (bytes[k] == ' ' || bytes[k] == '\t'))
            ++k;
        if (xml && (k == size || bytes[k++] != '<'))
            continue;
        static const char* const starts[] = {"game", "machine"};
        for (const char* w : starts) {
            const std::size_t n = std::strlen(w);
            if (k + n < size && std::memcmp(bytes + k, w, n) == 0 &&
                (bytes[k + n] == ' ' || bytes[k + n] == '\t' || bytes[k + n] == (xml ? '>' : '(')))
                return at;
        }
    }
}

// Reads the DAT in pieces on threads into set (its entries from dat).
// Returns 1; or 0, with set as it was, where a piece could not be read alone
// (or there is one piece, or no threads): the DAT is then to be read whole.
static int datfile_read_pieces(DatSet* set, DatFile* dat, const unsigned char* bytes, std::size_t size)
{
    int count = static_cast<int>(size / DATFILE_PIECE_LEAST);
    count = count > DATFILE_PIECES ? DATFILE_PIECES : count;
    if (count < 2)
        return 0;
    const bool xml = datfile_is_xml(bytes, size) != 0;
    const std::size_t first = datfile_next_game(bytes, size, 0, xml);
    // The root's end tag: a prolog that opens <mame> is MAME's form.
    const char* end = "</datafile>\n";
    for (std::size_t k = 0; xml && k + 6 <= first; ++k)
        if (std::memcmp(bytes + k, "<mame", 5) == 0 && (bytes[k + 5] == '>' || bytes[k + 5] == ' '))
            end = "</mame>\n";
    DatPiece pieces[DATFILE_PIECES];
    std::size_t from = 0;
    int made = 0;
    for (int k = 0; k < count && from < size; ++k) {
        const std::size_t to = k == count - 1 ? size : datfile_next_game(bytes, size, size / count * (k + 1), xml);
        if (to <= from)
            continue;
        DatPiece& p = pieces[made++];
        datfile_init(&p.set);
        p.dat = datfile_new_dat(&p.set, dat->path);
        p.xml = xml;
        p.read = 0;
        p.count = 0;
        if (xml && from > 0)
            p.parts[p.count++] = DatBytes{bytes, first};
        p.parts[p.count++] = DatBytes{bytes + from, to - from};
        if (xml && to < size)
            p.parts[p.count++] = DatBytes{reinterpret_cast<const unsigned char*>(end), std::strlen(end)};
        from = to;
    }
    pthread_t threads[DATFILE_PIECES];
    bool started[DATFILE_PIECES] = {};
    for (int k = 1; k < made; ++k)
        started[k] = pieces[k].dat && pthread_create(&threads[k], nullptr, datfile_read_piece, &pieces[k]) == 0;
    for (int k = 0; k < made; ++k)
        if (!started[k] && pieces[k].dat)
            datfile_read_piece(&pieces[k]);
    bool all = made > 1;
    for (int k = 0; k < made; ++k) {
        if (started[k])
            pthread_join(threads[k], nullptr);
        all = all && pieces[k].read;
    }
    std::size_t entries = set->count;
    for (int k = 0; k < made; ++k)
        entries += pieces[k].set.count;
    if (all && entries > set->room) {
        DatEntry* grown = static_cast<DatEntry*>(std::realloc(set->entries, entries * sizeof(DatEntry)));
        all = grown != nullptr;
        if (grown) {
            set->entries = grown;
            set->room = entries;
        }
    }
    for (int k = 0; k < made; ++k) {
        DatSet& piece = pieces[k].set;
        if (all) {
            for (std::size_t j = 0; j < piece.count; ++j) {
                set->entries[set->count] = piece.entries[j];
                set->entries[set->count++].dat = dat;
            }
            if (k == 0) {
                dat->name = pieces[0].dat->name;
                dat->version = pieces[0].dat->version;
            }
            // The piece's storage becomes the set's.
            DatBlock* last = piece.blocks;
            while (last && last->next)
                last = last->next;
            if (last) {
                last->next = set->blocks;
                set->blocks = piece.blocks;
                piece.blocks = nullptr;
            }
        }
        datfile_free(&piece);
    }
    return all;
}

#else

static int datfile_read_pieces(DatSet*, DatFile*, const unsigned char*, std::size_t)
{
    return 0;
}

#endif

int datfile_read(DatSet* set, const char* path, const unsigned char* bytes, std::size_t size, char* error,
                 std::size_t error_size)
{
    const std::size_t before = set->count;
    if (set->dat_count == set->dat_room) {
        const std::size_t room = set->dat_room ? set->dat_room * 2 : 8;
        const DatFile** grown = static_cast<const DatFile**>(std::realloc(set->dats, room * sizeof(DatFile*)));
        if (!grown) {
            std::snprintf(error, error_size, "%s: Out of memory.", path);
            return 0;
        }
        set->dats = grown;
        set->dat_room = room;
    }
    DatFile* dat = datfile_new_dat(set, path);
    if (!dat) {
        std::snprintf(error, error_size, "%s: Out of memory.", path);
        return 0;
    }
    // A file of blanks alone (an empty one above all) is no DAT of either
    // form.
    std::size_t blank = 0;
    while (blank < size && (bytes[blank] == ' ' || bytes[blank] == '\t' || bytes[blank] == '\r' || bytes[blank] == '\n'))
        ++blank;
    if (blank == size) {
        std::snprintf(error, error_size, "%s: line 1: Empty: no DAT in it.", path);
        return 0;
    }
    const int read = datfile_read_pieces(set, dat, bytes, size) ||
                     datfile_read_whole(set, dat, bytes, size, error, error_size);
    if (!read) {
        set->count = before;
        return 0;
    }
    set->dats[set->dat_count++] = dat;
    return 1;
}

// 1 when the n bytes of name end in ".dat", ".xml" or ".zip" (any case),
// zip only when zip is true.
static bool datfile_dat_named(const char* name, std::size_t n, bool zip)
{
    if (n < 5 || name[n - 4] != '.')
        return false;
    char x[4];
    for (int k = 0; k < 3; ++k)
        x[k] = static_cast<char>(name[n - 3 + k] | 0x20);
    x[3] = 0;
    return std::strcmp(x, "dat") == 0 || std::strcmp(x, "xml") == 0 || (zip && std::strcmp(x, "zip") == 0);
}

static int datfile_read_file(DatSet* set, const char* name, bool warn);

// "NAME: TEXT" on standard error, as a warning (a DAT of the folder) or as
// an error (a DAT named). Returns 0.
static int datfile_say(const char* name, const char* text, bool warn)
{
    if (warn)
        cart_warn(name, text);
    else
        cart_fail(name, text);
    return 0;
}

// A whole zip archive of DATs: its one file, or each of its files named as
// a DAT (.dat, .xml), as ARCHIVE.zip/PATH. Returns 1 when all were read
// (and there was one), -1 when name is no whole archive.
static int datfile_read_zip(DatSet* set, const char* name, bool warn)
{
    char archive[CART_PATH];
    if (!cartzip_named(name) || cartzip_archive(name, archive, sizeof archive))
        return -1;
    char* paths;
    std::size_t count;
    if (!cartzip_list(name, name, &paths, &count))
        return 0;
    int all = 1;
    std::size_t taken = 0;
    const char* p = paths;
    for (std::size_t k = 0; k < count; ++k, p += std::strlen(p) + 1) {
        if (count > 1 && !datfile_dat_named(p, std::strlen(p), false))
            continue;
        char entry[CART_PATH];
        const int n = std::snprintf(entry, sizeof entry, "%s/%s", name, p);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof entry)
            continue;
        ++taken;
        all &= datfile_read_file(set, entry, warn);
    }
    std::free(paths);
    if (taken == 0)
        return datfile_say(name, "No DAT in the zip archive.", warn);
    return all;
}

// Reads the DAT name into set (each of a zip archive's), saying a line when
// it fails, as a warning or not. Returns 1 when it was read.
static int datfile_read_file(DatSet* set, const char* name, bool warn)
{
    const int zipped = datfile_read_zip(set, name, warn);
    if (zipped >= 0)
        return zipped;
    CartView view{nullptr, 0, nullptr, nullptr};
    if (!cart_load_view(name, name, DATFILE_MAX_SIZE, "File too large.", &view))
        return 0;
    char error[CART_PATH + 200];
    const int read = datfile_read(set, name, view.data, view.size, error, sizeof error);
    cart_view_release(&view);
    if (!read) {
        // error is "PATH: line N: TEXT": the path is said as a name.
        datfile_say(name, error + std::strlen(name) + 2, warn);
    }
    return read;
}

// 1 when a file of the folder is read: its name ends in ".dat", ".xml" or
// ".zip" (any case), and it is not hidden.
static bool datfile_listed_name(const char* name)
{
    return name[0] != '.' && datfile_dat_named(name, std::strlen(name), true);
}

static int datfile_by_name(const void* a, const void* b)
{
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// The folder the DATs are kept in, into out (room bytes); 0 when there is
// none to look in.
static int datfile_folder(char* out, std::size_t room)
{
    int n = -1;
#ifdef _WIN32
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    if (!appdata || !*appdata)
        return 0;
    char base[CART_PATH];
    const int got = WideCharToMultiByte(CP_UTF8, 0, appdata, -1, base, sizeof base, nullptr, nullptr);
    if (got <= 0)
        return 0;
    const std::size_t b = std::strlen(base);
    n = std::snprintf(out, room, "%s%scartkit\\dat", base, b > 0 && (base[b - 1] == '\\' || base[b - 1] == '/') ? "" : "\\");
#else
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data && *data)
        n = std::snprintf(out, room, "%s%scartkit/dat", data, data[std::strlen(data) - 1] == '/' ? "" : "/");
    else if (home && *home)
        n = std::snprintf(out, room, "%s/.local/share/cartkit/dat", home);
#endif
    return n > 0 && static_cast<std::size_t>(n) < room;
}

// The names of the DATs in a folder, as they are gathered.
struct DatNames {
    char** names;
    long count, room;
    bool starved;
};

// Keeps a copy of name in *list when it names a DAT.
static void datfile_keep_name(DatNames* list, const char* name)
{
    if (!datfile_listed_name(name) || list->starved)
        return;
    if (list->count == list->room) {
        const long room = list->room ? list->room * 2 : 16;
        char** grown = static_cast<char**>(std::realloc(list->names, static_cast<std::size_t>(room) * sizeof(char*)));
        if (!grown) {
            list->starved = true;
            return;
        }
        list->names = grown;
        list->room = room;
    }
    const std::size_t n = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) {
        list->starved = true;
        return;
    }
    std::memcpy(copy, name, n + 1);
    list->names[list->count++] = copy;
}

// The names of the DATs in folder, sorted, into *names (each and the array
// released with std::free); how many, or -1 when memory runs out.
static long datfile_list(const char* folder, char*** names)
{
    DatNames list{nullptr, 0, 0, false};
    *names = nullptr;
#ifdef _WIN32
    char pattern[CART_PATH + 4];
    std::snprintf(pattern, sizeof pattern, "%s\\*", folder);
    wchar_t* wide = cartsys_wide(pattern);
    if (!wide)
        return 0;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide, &found);
    std::free(wide);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    do {
        char name[CART_PATH];
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, sizeof name, nullptr, nullptr) > 0)
            datfile_keep_name(&list, name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
#else
    DIR* d = opendir(folder);
    if (!d)
        return 0;
    for (const dirent* e = readdir(d); e; e = readdir(d))
        datfile_keep_name(&list, e->d_name);
    closedir(d);
#endif
    if (list.starved) {
        for (long k = 0; k < list.count; ++k)
            std::free(list.names[k]);
        std::free(list.names);
        return -1;
    }
    if (list.count > 1)
        std::qsort(list.names, static_cast<std::size_t>(list.count), sizeof(char*), datfile_by_name);
    *names = list.names;
    return list.count;
}

int datfile_load(DatSet* set, const char* const* named, int named_count, int no_dat)
{
    if (named_count > 0) {
        int all = 1;
        for (int k = 0; k < named_count; ++k)
            all &= datfile_read_file(set, named[k], false);
        return all;
    }
    char folder[CART_PATH];
    if (no_dat || !datfile_folder(folder, sizeof folder))
        return 1;
    char** names;
    const long count = datfile_list(folder, &names);
    if (count < 0) {
        cart_warn(folder, "Out of memory.");
        return 1;
    }
    for (long k = 0; k < count; ++k) {
        char path[CART_PATH];
#ifdef _WIN32
        const int n = std::snprintf(path, sizeof path, "%s\\%s", folder, names[k]);
#else
        const int n = std::snprintf(path, sizeof path, "%s/%s", folder, names[k]);
#endif
        if (n > 0 && static_cast<std::size_t>(n) < sizeof path)
            datfile_read_file(set, path, true);
        std::free(names[k]);
    }
    std::free(names);
    return 1;
}

const DatEntry* datfile_find(const DatSet* set, std::uint64_t size, unsigned has, std::uint32_t crc32,
                             const unsigned char* md5, const unsigned char* sha1, const unsigned char* sha256,
                             int* match)
{
    const DatEntry* best = nullptr;
    int best_match = DATFILE_MATCH_NONE;
    for (std::size_t k = 0; k < set->count; ++k) {
        const DatEntry* e = &set->entries[k];
        if (e->size != size)
            continue;
        const unsigned both = e->has & has;
        int m = DATFILE_MATCH_NONE;
        if (both & DATFILE_HAS_SHA256)
            m = std::memcmp(e->sha256, sha256, sizeof e->sha256) == 0 ? DATFILE_MATCH_SHA256 : DATFILE_MATCH_NONE;
        else if (both & DATFILE_HAS_SHA1)
            m = std::memcmp(e->sha1, sha1, sizeof e->sha1) == 0 ? DATFILE_MATCH_SHA1 : DATFILE_MATCH_NONE;
        else if (both & DATFILE_HAS_MD5)
            m = std::memcmp(e->md5, md5, sizeof e->md5) == 0 ? DATFILE_MATCH_MD5 : DATFILE_MATCH_NONE;
        else if (both & DATFILE_HAS_CRC32)
            m = e->crc32 == crc32 ? DATFILE_MATCH_CRC32 : DATFILE_MATCH_NONE;
        if (m > best_match) {
            best = e;
            best_match = m;
        }
    }
    if (match)
        *match = best_match;
    return best;
}

// The entry for the size bytes of hashes h by all four.
static const DatEntry* datfile_find_hashed(const DatSet* set, std::uint64_t size, const RomHashes* h, int* match)
{
    return datfile_find(set, size, DATFILE_HAS_CRC32 | DATFILE_HAS_MD5 | DATFILE_HAS_SHA1 | DATFILE_HAS_SHA256,
                        h->crc32, h->md5, h->sha1, h->sha256, match);
}

const DatEntry* datfile_find_image(const DatSet* set, const unsigned char* data, std::size_t size, int* match,
                                   int* headered)
{
    *headered = 0;
    *match = DATFILE_MATCH_NONE;
    if (set->count == 0)
        return nullptr;
    const bool copier = snes_copier_by_size(static_cast<std::int64_t>(size));
    RomHashes whole, behind;
    romhash_all(data, size, &whole);
    if (copier)
        romhash_all(data + PATCH_COPIER_HEADER, size - PATCH_COPIER_HEADER, &behind);
    return datfile_find_image_hashes(set, size, copier ? &behind : nullptr, &whole, match, headered);
}

const DatEntry* datfile_find_image_hashes(const DatSet* set, std::uint64_t size, const RomHashes* behind,
                                          const RomHashes* whole, int* match, int* headered)
{
    *headered = 0;
    *match = DATFILE_MATCH_NONE;
    if (set->count == 0)
        return nullptr;
    int behind_match = DATFILE_MATCH_NONE;
    const DatEntry* found =
        behind ? datfile_find_hashed(set, size - PATCH_COPIER_HEADER, behind, &behind_match) : nullptr;
    const DatEntry* all = datfile_find_hashed(set, size, whole, match);
    if (found && behind_match >= *match) {
        *match = behind_match;
        return found;
    }
    *headered = all && behind;
    return all;
}

// Copies a game's name into out (room for all of it) with its tags set
// aside: "(...)" and "[...]" left out, each run of blanks one, none at
// either end.
static void datfile_untagged(const char* p, char* out)
{
    char* o = out;
    bool blank = false;
    while (*p) {
        const char c = *p;
        if (c == '(' || c == '[') {
            const char* q = std::strchr(p, c == '(' ? ')' : ']');
            p = q ? q + 1 : p + std::strlen(p);
            blank = true;
        } else if (c == ' ' || c == '\t') {
            ++p;
            blank = true;
        } else {
            if (blank && o != out)
                *o++ = ' ';
            blank = false;
            *o++ = c;
            ++p;
        }
    }
    *o = 0;
}

static bool datfile_same_untagged(const char* a, const char* b)
{
    const std::size_t na = std::strlen(a), nb = std::strlen(b);
    char* ua = static_cast<char*>(std::malloc(na + nb + 2));
    if (!ua)
        return false;
    char* ub = ua + na + 1;
    datfile_untagged(a, ua);
    datfile_untagged(b, ub);
    const bool same = ua[0] != 0 && std::strcmp(ua, ub) == 0;
    std::free(ua);
    return same;
}

int datfile_same_game(const DatEntry* a, const DatEntry* b)
{
    if (!a->game || !b->game)
        return 0;
    if (std::strcmp(a->game, b->game) == 0 || datfile_same_untagged(a->game, b->game))
        return 1;
    if (a->cloneof && std::strcmp(a->cloneof, b->game) == 0)
        return 1;
    if (b->cloneof && std::strcmp(b->cloneof, a->game) == 0)
        return 1;
    return a->cloneof && b->cloneof && std::strcmp(a->cloneof, b->cloneof) == 0;
}

// A string of a report, escaped as JSON.
static void datfile_put_string(std::FILE* fp, const char* s)
{
    std::fputc('"', fp);
    cart_put_escaped(fp, s, std::strlen(s), CART_ESCAPE_JSON);
    std::fputc('"', fp);
}

void datfile_put_json(std::FILE* fp, const DatEntry* e, int match, int headered)
{
    if (!e) {
        std::fputs("null", fp);
        return;
    }
    std::fputs("{\"name\": ", fp);
    datfile_put_string(fp, e->game);
    std::fputs(", \"dat\": ", fp);
    datfile_put_string(fp, e->dat->name);
    std::fputs(", \"version\": ", fp);
    datfile_put_string(fp, e->dat->version);
    const char* status = datfile_status_name(e->status);
    std::fputs(", \"status\": ", fp);
    if (status)
        datfile_put_string(fp, status);
    else
        std::fputs("null", fp);
    std::fprintf(fp, ", \"match\": \"%s\", \"headered\": %s}", datfile_match_name(match), headered ? "true" : "false");
}

void datfile_put_text(std::FILE* fp, const DatEntry* e, int match, int headered)
{
    if (!e) {
        std::fputs("in no DAT", fp);
        return;
    }
    cart_put_clean(fp, e->game, std::strlen(e->game));
    std::fputs(" (", fp);
    const char* dat = e->dat->name[0] ? e->dat->name : e->dat->path;
    cart_put_clean(fp, dat, std::strlen(dat));
    if (e->dat->version[0]) {
        std::fputc(' ', fp);
        cart_put_clean(fp, e->dat->version, std::strlen(e->dat->version));
    }
    std::fputc(')', fp);
    static const char* const status[] = {"", "; a bad dump", "; verified", "; no dump"};
    std::fputs(status[e->status], fp);
    if (headered)
        std::fputs("; with its copier header", fp);
    static const char* const by[] = {"", "CRC-32", "MD5", "SHA-1", "SHA-256"};
    if (match > DATFILE_MATCH_NONE && match <= DATFILE_MATCH_SHA256)
        std::fprintf(fp, "; by its %s", by[match]);
}
