// SPDX-License-Identifier: Zlib
// romid.cpp -- which image is this, and which one does the patch want.
//
// Usage: romid [--dat FILE]... [--no-dat] [--readme FILE]... [--json] FILE...
//
// Reports on each FILE: an image (its size, copier header, hashes, the
// cartridge header's facts and the DAT entry that names it), a patch (its
// format; for BPS and UPS the size and CRC-32 of its source and target,
// named from the DATs; for IPS what the checksum pair it writes shows), a
// readme (the hashes it states, checked against every image), or a zip
// archive holding them, each entry named ARCHIVE.zip/PATH. Given images and
// patches together, each patch gets a verdict against each image: a word
// and one line of what to do. Text for a person, a line per fact, or one
// JSON array with --json. Exit status: 0 when every FILE and DAT was read,
// 1 when one could not be, 2 on a usage error.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartio.h"
#include "cartzip.h"
#include "datfile.h"
#include "options.h"
#include "patchevidence.h"
#include "patchwhole.h"
#include "readmehash.h"
#include "romhash.h"
#include "snes.h"
#include "split.h"
#include <cartkit/patch.h>

// The largest file read: far past anything a cartridge holds.
constexpr std::size_t ROMID_MAX_INPUT = 0x7FFFFFFF;

enum { ROMID_DAT, ROMID_NO_DAT, ROMID_README, ROMID_JSON };
constexpr CartOption ROMID_OPTIONS[] = {
    OPTIONS_DAT,
    OPTIONS_NO_DAT,
    {"--readme", 0, true, OPTIONS_MANY},
    {"--json", 0, false, 0},
};
// What --help says (options.h).
constexpr const char* ROMID_HELP =
    "Tell which image a file is, and which one a patch wants.\n"
    "\n"
    "  FILE              an image, a patch, a readme, or a zip archive of them\n"
    "  --dat FILE        read this DAT file (Logiqx XML or clrmamepro text, or a\n"
    "                    zip archive of them) in place of the DAT folder; again\n"
    "                    for more\n"
    "  --no-dat          read no DAT file from the DAT folder\n"
    "  --readme FILE     read FILE as a readme, whatever its name; again for more\n"
    "  --json            write the report as one JSON array\n";

constexpr CartCommand ROMID = {"romid",
                               "Usage: romid [--dat FILE]... [--no-dat] [--readme FILE]... [--json] FILE...\n",
                               ROMID_HELP,
                               2,
                               ROMID_OPTIONS,
                               sizeof ROMID_OPTIONS / sizeof ROMID_OPTIONS[0],
                               1,
                               -1,
                               false};

// ---------------------------------------------------------------------------
// What each file is

enum RomidKind { ROMID_IMAGE, ROMID_PATCH, ROMID_TEXT, ROMID_UNKNOWN };
constexpr const char* ROMID_KIND_WORDS[] = {"image", "patch", "readme", "unknown"};

enum RomidChecksum { ROMID_RIGHT, ROMID_WRONG, ROMID_ZEROED };
constexpr const char* ROMID_CHECKSUM_WORDS[] = {"right", "wrong", "zeroed"};

// The DAT entry found for an image, a source or a target.
struct RomidDat {
    const DatEntry* entry;   // null: none
    int match;               // DATFILE_MATCH_
    int headered;            // 1: matched with the copier header (an image's whole file)
};

// A patch's verdict on one image: its word (RomidVerdict) and its line.
struct RomidJudged {
    const struct RomidFile* image;
    int verdict;
    char* line;
};

struct RomidFile {
    char* name;              // as given, or ARCHIVE.zip/PATH
    CartView view;
    int kind;
    int archive;             // the operand an archive's entry came from, or -1
    bool named_readme;       // given with --readme
    // An image.
    bool copier;             // a copier header by the size rule
    bool hashed;             // rom and whole hold its hashes
    bool probed;             // probe holds the header found where the evidence shows it
    SnesHeader probe;        // probe.layout -1: none found
    RomHashes rom;           // without the copier header
    RomHashes whole;         // of the whole file (rom's when there is no copier header)
    SnesHeader header;       // header.layout -1: none found
    int checksum;            // RomidChecksum
    std::uint16_t computed;
    RomidDat dat;
    // A patch.
    PatchFacts facts;
    bool sound;              // patch_check accepted it
    RomidDat source_dat, target_dat;
    RomidJudged* verdicts;   // a sound patch's, one for each image in order
    // A readme.
    ReadmeHash* hashes;
    std::size_t hash_count;
};

struct Romid {
    RomidFile* files;
    std::size_t count, room;
    DatSet dats;
    bool any_dat;            // a DAT entry was read
    bool json;
};

// 1 when the name is a readme's.
static bool romid_readme_named(const char* name)
{
    static const char* const extensions[] = {"txt", "md", "nfo"};
    return cartzip_ends_in(name, std::strlen(name), extensions, 3);
}

// 1 when the bytes read as text: no zero byte, and few control bytes
// besides the line ends, tabs and form feeds.
static bool romid_is_text(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return false;
    std::size_t odd = 0;
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned char c = data[k];
        if (c == 0)
            return false;
        odd += c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1A;
    }
    return odd * 32 < size;
}

static char* romid_copy(const char* a, const char* b)
{
    const std::size_t n = std::strlen(a), m = b ? std::strlen(b) : 0;
    char* s = static_cast<char*>(std::malloc(n + m + 2));
    if (!s)
        return nullptr;
    std::memcpy(s, a, n);
    if (b) {
        s[n] = '/';
        std::memcpy(s + n + 1, b, m + 1);
    } else {
        s[n] = 0;
    }
    return s;
}

// Reads the file name (or the entry path of the archive name) into a new
// file of r. Returns 1, 0 after the message when it cannot be read, -1
// when memory runs out.
static int romid_read(Romid* r, const char* name, const char* path, int archive, bool named_readme)
{
    if (r->count == r->room) {
        const std::size_t room = r->room ? 2 * r->room : 8;
        RomidFile* more = static_cast<RomidFile*>(std::realloc(r->files, room * sizeof(RomidFile)));
        if (!more)
            return -1;
        r->files = more;
        r->room = room;
    }
    RomidFile f{};
    f.name = romid_copy(name, path);
    if (!f.name)
        return -1;
    f.archive = archive;
    f.named_readme = named_readme;
    if (!cart_load_view(ROMID.name, f.name, ROMID_MAX_INPUT, "File too large.", &f.view)) {
        std::free(f.name);
        return 0;
    }
    r->files[r->count++] = f;
    return 1;
}

// Reads an operand: a whole archive entry by entry, anything else as it is.
static int romid_read_operand(Romid* r, const char* name, int operand, bool named_readme)
{
    char archive[CART_PATH];
    if (named_readme || !cartzip_named(name) || cartzip_archive(name, archive, sizeof archive))
        return romid_read(r, name, nullptr, -1, named_readme);
    char* paths;
    std::size_t count;
    if (!cartzip_list(ROMID.name, name, &paths, &count))
        return 0;
    int read = 1;
    const char* path = paths;
    for (std::size_t k = 0; k < count; ++k, path += std::strlen(path) + 1) {
        const int one = romid_read(r, name, path, operand, false);
        if (one < 0) {
            read = -1;
            break;
        }
        read = one == 0 ? 0 : read;
    }
    std::free(paths);
    return read;
}

// 1 when the DATs read hold an entry.
static bool romid_dats_any(const DatSet* set)
{
    return set->count > 0;
}

// The entry of a BPS or UPS patch's side, known by its size and CRC-32.
static RomidDat romid_find_side(const Romid* r, std::uint64_t size, std::uint32_t crc32)
{
    RomidDat d{nullptr, DATFILE_MATCH_NONE, 0};
    d.entry = datfile_find(&r->dats, size, DATFILE_HAS_CRC32, crc32, nullptr, nullptr, nullptr, &d.match);
    return d;
}

// Whether file f is a readme: given with --readme, or named as one, no
// patch and text (an image renamed .txt is no readme).
static bool romid_text_named(const RomidFile* f)
{
    const unsigned char* data = f->view.data;
    const std::size_t size = f->view.size;
    return f->named_readme || (romid_readme_named(f->name) && patch_format(data, size) == PATCH_NONE &&
                               (size == 0 || romid_is_text(data, size)));
}

// The hashes of file f, without its copier header and whole, once.
static void romid_hash(RomidFile* f)
{
    if (f->hashed)
        return;
    const unsigned char* data = f->view.data;
    const std::size_t size = f->view.size;
    f->copier = snes_copier_by_size(static_cast<std::int64_t>(size));
    const std::size_t base = f->copier ? static_cast<std::size_t>(SNES_COPIER_SIZE) : 0;
    romhash_all(data + base, size - base, &f->rom);
    if (f->copier)
        romhash_all(data, size, &f->whole);
    else
        f->whole = f->rom;
    f->hashed = true;
}

// Whether file f, neither readme nor patch, is an image: a cartridge header
// where the evidence shows it (found into f->probe, once), or an image's
// name.
static bool romid_probe(RomidFile* f)
{
    if (!f->probed) {
        const SnesSource src{f->view.data, nullptr, static_cast<std::int64_t>(f->view.size)};
        if (!snes_find_header(&src, -1, -1, &f->probe))
            f->probe.layout = -1;
        f->probed = true;
    }
    return f->view.size > 0 && (f->probe.layout >= 0 || cartzip_image_named(f->name, std::strlen(f->name)));
}

// The two jobs done side by side before the files are examined: the DATs
// read (which says what fails), and every image hashed (which says
// nothing), so that a large DAT costs little more than the hashes.
struct RomidJob {
    Romid* r;
    bool dats;                  // this one reads the DATs; the other hashes
    const char* const* named;   // the DATs named, and how many
    int named_count;
    bool no_dat;
    int read;                   // datfile_load's answer
};

static void* romid_job(void* p)
{
    RomidJob* job = static_cast<RomidJob*>(p);
    if (job->dats) {
        job->read = datfile_load(&job->r->dats, job->named, job->named_count, job->no_dat);
        return nullptr;
    }
    for (std::size_t k = 0; k < job->r->count; ++k) {
        RomidFile* f = &job->r->files[k];
        if (!romid_text_named(f) && patch_format(f->view.data, f->view.size) == PATCH_NONE && romid_probe(f))
            romid_hash(f);
    }
    return nullptr;
}

// An image's facts: hashes, checksum, DAT entry, its header h found by
// snes_find_header.
static void romid_image(const Romid* r, RomidFile* f, const SnesHeader* h)
{
    const unsigned char* data = f->view.data;
    const std::size_t size = f->view.size;
    romid_hash(f);
    f->header = *h;
    if (f->header.layout >= 0) {
        const snes_info info = snes_decode_info(f->header.record);
        f->computed = snes_checksum(data, static_cast<std::int64_t>(size), &f->header);
        f->checksum = info.checksum == 0 && info.checksumc == 0 ? ROMID_ZEROED
                      : info.checksum == f->computed && info.checksumc == (f->computed ^ 0xFFFF) ? ROMID_RIGHT
                                                                                                  : ROMID_WRONG;
    }
    f->dat.entry = datfile_find_image_hashes(&r->dats, size, f->copier ? &f->rom : nullptr, &f->whole,
                                             &f->dat.match, &f->dat.headered);
}

// Tells what each file is, and reads its facts. Returns 1, or 0 when memory
// runs out.
static int romid_examine(Romid* r)
{
    for (std::size_t k = 0; k < r->count; ++k) {
        RomidFile* f = &r->files[k];
        const unsigned char* data = f->view.data;
        const std::size_t size = f->view.size;
        if (romid_text_named(f)) {
            f->kind = ROMID_TEXT;
        } else if (patch_format(data, size) != PATCH_NONE) {
            f->kind = ROMID_PATCH;
            f->sound = patch_check(data, size, 0, &f->facts) != 0;
            if (f->facts.format != PATCH_IPS && (f->facts.read & PATCH_READ_CRC32S)) {
                f->source_dat = romid_find_side(r, f->facts.source_size, f->facts.source_crc32);
                f->target_dat = romid_find_side(r, f->facts.target_size, f->facts.target_crc32);
            }
        } else {
            const bool image = romid_probe(f);
            // A file of no kind is hashed only to look it up in the DATs.
            if (image || (r->any_dat && size > 0)) {
                romid_image(r, f, &f->probe);
                f->kind = image || f->dat.entry ? ROMID_IMAGE : ROMID_UNKNOWN;
            } else {
                f->kind = ROMID_UNKNOWN;
            }
        }
    }
    // A text file beside a patch in the same archive is its readme.
    for (std::size_t k = 0; k < r->count; ++k) {
        RomidFile* f = &r->files[k];
        if (f->kind != ROMID_UNKNOWN || f->archive < 0 || !romid_is_text(f->view.data, f->view.size))
            continue;
        for (std::size_t j = 0; j < r->count; ++j)
            if (r->files[j].archive == f->archive && r->files[j].kind == ROMID_PATCH)
                f->kind = ROMID_TEXT;
    }
    for (std::size_t k = 0; k < r->count; ++k) {
        RomidFile* f = &r->files[k];
        if (f->kind != ROMID_TEXT)
            continue;
        const char* text = reinterpret_cast<const char*>(f->view.data);
        const std::size_t found = readmehash_scan(text, f->view.size, nullptr, 0);
        f->hashes = static_cast<ReadmeHash*>(std::malloc((found + 1) * sizeof(ReadmeHash)));
        if (!f->hashes)
            return 0;
        f->hash_count = readmehash_scan(text, f->view.size, f->hashes, found);
        if (f->hash_count > found)
            f->hash_count = found;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Readme hashes against an image

constexpr const char* ROMID_HASH_TITLES[] = {"CRC-32", "MD5", "SHA-1", "SHA-256"};
constexpr const char* ROMID_FORM_WORDS[] = {"unknown", "file", "rom"};
constexpr const char* ROMID_OF_WORDS[] = {"source", "result"};

// The bytes of hashes h of the kind, in the order hex text writes them.
static void romid_hash_bytes(const RomHashes* h, int kind, unsigned char out[32])
{
    switch (kind) {
    case READMEHASH_CRC32:
        for (int b = 0; b < 4; ++b)
            out[b] = static_cast<unsigned char>(h->crc32 >> (24 - 8 * b));
        break;
    case READMEHASH_MD5: std::memcpy(out, h->md5, 16); break;
    case READMEHASH_SHA1: std::memcpy(out, h->sha1, 20); break;
    default: std::memcpy(out, h->sha256, 32); break;
    }
}

static bool romid_hash_is(const ReadmeHash* rh, const RomHashes* h)
{
    unsigned char mine[32];
    romid_hash_bytes(h, rh->kind, mine);
    return std::memcmp(mine, rh->value, readmehash_length(rh->kind)) == 0;
}

// How a readme's hash matches an image: not at all, the whole file, or the
// image without its copier header.
enum { ROMID_NO_MATCH, ROMID_MATCH_FILE, ROMID_MATCH_ROM };

static int romid_readme_match(const ReadmeHash* rh, const RomidFile* image)
{
    // A form the readme names is taken at its word; an image without a
    // copier header is the same either way.
    if (rh->form != READMEHASH_FORM_ROM && romid_hash_is(rh, &image->whole))
        return ROMID_MATCH_FILE;
    if (rh->form != READMEHASH_FORM_FILE && romid_hash_is(rh, &image->rom))
        return image->copier ? ROMID_MATCH_ROM : ROMID_MATCH_FILE;
    return ROMID_NO_MATCH;
}

// 1 when the readme states a whole-file hash of the base that differs from
// its hash of the same kind without the copier header: the base had one.
static bool romid_readme_base_headered(const RomidFile* readme)
{
    for (std::size_t a = 0; a < readme->hash_count; ++a) {
        const ReadmeHash& x = readme->hashes[a];
        if (x.of != READMEHASH_OF_SOURCE || x.form != READMEHASH_FORM_FILE)
            continue;
        for (std::size_t b = 0; b < readme->hash_count; ++b) {
            const ReadmeHash& y = readme->hashes[b];
            if (y.of == READMEHASH_OF_SOURCE && y.form == READMEHASH_FORM_ROM && y.kind == x.kind &&
                std::memcmp(x.value, y.value, readmehash_length(x.kind)) != 0)
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The verdicts

enum RomidVerdict {
    ROMID_SOURCE,
    ROMID_SOURCE_BEHIND_HEADER,
    ROMID_TARGET,
    ROMID_AFTER,
    ROMID_OTHER_RELEASE,
    ROMID_OTHER_GAME,
    ROMID_NOT_SOURCE,
    ROMID_README_SOURCE,
    ROMID_README_ADD_HEADER,
    ROMID_README_STRIP_HEADER,
    ROMID_README_OTHER,
    ROMID_ANY,
    ROMID_VERDICTS
};

constexpr const char* ROMID_VERDICT_WORDS[ROMID_VERDICTS] = {
    "source",        "source_behind_copier_header", "target",         "after",
    "other_release", "other_game",                  "not_source",     "readme_source",
    "readme_add_header", "readme_strip_header",     "readme_other",   "any",
};

// What each verdict tells the user to do; %s are names where it takes them.
constexpr const char* ROMID_VERDICT_TEXTS[ROMID_VERDICTS] = {
    "The patch's source: lay it.",
    "The patch's source behind a copier header: lay it (rompatch keeps the header).",
    "Already patched: the patch's target%s.",
    "The patch's source is what %s makes: lay that one first.",
    nullptr,  // rompatch's own refusals (patchwhole_names_text, patchwhole_not_for_text)
    nullptr,
    nullptr,
    "The readme's base: lay it.",
    "The readme's base is this image with a copier header in front, which it lacks: lay the patch with --shift "
    "-0x200.",
    "The readme's base is this image without its copier header: lay the patch with --shift 0x200.",
    "None of the hashes the readme states for the base is this image's: the patch wants another image.",
    "IPS carries no hash: %s",
};

// What the checksum pair an IPS patch writes shows (PatchEvidenceMade), for
// the verdict any.
constexpr const char* ROMID_EVIDENCE_TEXTS[] = {
    "it writes no checksum pair at the header, so nothing shows which image it is for.",
    "the checksum pair it writes fits this image.",
    "the checksum pair it writes fits this image without its copier header: lay it with --shift 0x200.",
    "the checksum pair it writes fits this image with a copier header: lay it with --shift -0x200.",
    "the checksum pair it writes does not fit this image: a patch for another image?",
    nullptr,  // PATCHEVIDENCE_NO_MEMORY: the run fails
    "it changes nothing on this image: already applied?",
};

// The room a verdict's line takes: two names and rompatch's refusal.
constexpr std::size_t ROMID_LINE = PATCHWHOLE_NOT_FOR_ROOM + 2 * CART_PATH + 200;

// The readmes that speak for the patch: those in its archive, else those
// given outside any.
static bool romid_speaks_for(const Romid* r, const RomidFile* readme, const RomidFile* patch)
{
    if (readme->kind != ROMID_TEXT)
        return false;
    bool own = false;
    for (std::size_t k = 0; patch->archive >= 0 && k < r->count; ++k)
        own = own || (r->files[k].kind == ROMID_TEXT && r->files[k].archive == patch->archive);
    return own ? readme->archive == patch->archive : readme->archive < 0;
}

// The IPS patch's verdict by the readmes, or -1 when none speaks for it: the
// image is the base in one of its forms, or already the result (target).
static int romid_readme_verdict(const Romid* r, const RomidFile* patch, const RomidFile* image)
{
    bool any = false, add = false, strip = false, done = false;
    for (std::size_t k = 0; k < r->count; ++k) {
        const RomidFile* readme = &r->files[k];
        if (!romid_speaks_for(r, readme, patch))
            continue;
        const bool headered = romid_readme_base_headered(readme);
        for (std::size_t h = 0; h < readme->hash_count; ++h) {
            const ReadmeHash* rh = &readme->hashes[h];
            if (rh->of != READMEHASH_OF_SOURCE) {
                done = done || romid_readme_match(rh, image) != ROMID_NO_MATCH;
                continue;
            }
            // A readme that states no hash of the base says nothing.
            any = true;
            const int m = romid_readme_match(rh, image);
            // The base's whole file, or the same ROM behind a copier header
            // of other bytes.
            if ((m == ROMID_MATCH_FILE && (image->copier || !headered || rh->form != READMEHASH_FORM_ROM)) ||
                (m == ROMID_MATCH_ROM && headered))
                return ROMID_README_SOURCE;
            add = add || (m == ROMID_MATCH_FILE && !image->copier && headered);
            strip = strip || m == ROMID_MATCH_ROM;
        }
    }
    return done   ? ROMID_TARGET
           : !any ? -1
           : add  ? ROMID_README_ADD_HEADER
           : strip ? ROMID_README_STRIP_HEADER
                   : ROMID_README_OTHER;
}

// The verdict of patch p on image i, its line in line (ROMID_LINE bytes);
// -1 when memory runs out.
static int romid_verdict(const Romid* r, const RomidFile* p, const RomidFile* i, char* line)
{
    const PatchFacts& f = p->facts;
    if (f.format == PATCH_IPS) {
        const int by_readme = romid_readme_verdict(r, p, i);
        if (by_readme == ROMID_TARGET) {
            std::snprintf(line, ROMID_LINE, ROMID_VERDICT_TEXTS[ROMID_TARGET], " (the readme's hash of the result)");
            return by_readme;
        }
        if (by_readme >= 0) {
            std::snprintf(line, ROMID_LINE, "%s", ROMID_VERDICT_TEXTS[by_readme]);
            return by_readme;
        }
        const int made = patchevidence_made_for(i->view.data, i->view.size, p->view.data, p->view.size);
        if (made == PATCHEVIDENCE_NO_MEMORY)
            return -1;
        std::snprintf(line, ROMID_LINE, ROMID_VERDICT_TEXTS[ROMID_ANY], ROMID_EVIDENCE_TEXTS[made]);
        return ROMID_ANY;
    }
    PatchChoice choice;
    patch_choose(p->view.data, p->view.size, &f, i->view.data, i->view.size, 0, &choice);
    if (choice.image == PATCH_IMAGE_SOURCE) {
        const int v = choice.header ? ROMID_SOURCE_BEHIND_HEADER : ROMID_SOURCE;
        std::snprintf(line, ROMID_LINE, "%s", ROMID_VERDICT_TEXTS[v]);
        return v;
    }
    if (choice.image == PATCH_IMAGE_TARGET || choice.image == PATCH_IMAGE_BACKWARD) {
        std::snprintf(line, ROMID_LINE, ROMID_VERDICT_TEXTS[ROMID_TARGET],
                      f.format == PATCH_UPS ? " (its output: rompatch --undo turns it back)" : "");
        return ROMID_TARGET;
    }
    for (std::size_t k = 0; k < r->count; ++k) {
        const RomidFile* q = &r->files[k];
        if (q != p && q->kind == ROMID_PATCH && q->sound && q->facts.format != PATCH_IPS &&
            q->facts.target_size == f.source_size && q->facts.target_crc32 == f.source_crc32) {
            std::snprintf(line, ROMID_LINE, ROMID_VERDICT_TEXTS[ROMID_AFTER], q->name);
            return ROMID_AFTER;
        }
    }
    // rompatch's refusal, with the names the DATs give.
    patchwhole_not_for_text(&f, i->view.data, i->view.size, choice.image_crc32, false, false, nullptr, line,
                            ROMID_LINE);
    const int names = patchwhole_names_text(p->source_dat.entry, i->dat.entry, !i->dat.headered && i->copier, line,
                                            ROMID_LINE);
    return names == PATCHWHOLE_SAME_GAME    ? ROMID_OTHER_RELEASE
           : names == PATCHWHOLE_OTHER_GAME ? ROMID_OTHER_GAME
                                            : ROMID_NOT_SOURCE;
}

// Every sound patch's verdict on every image, before anything is written.
// Returns 1, or 0 when memory runs out.
static int romid_judge(Romid* r)
{
    std::size_t images = 0;
    for (std::size_t k = 0; k < r->count; ++k)
        images += r->files[k].kind == ROMID_IMAGE;
    char* line = static_cast<char*>(std::malloc(ROMID_LINE));
    if (!line)
        return 0;
    int judged = 1;
    for (std::size_t k = 0; judged && k < r->count; ++k) {
        RomidFile* p = &r->files[k];
        if (p->kind != ROMID_PATCH || !p->sound || images == 0)
            continue;
        p->verdicts = static_cast<RomidJudged*>(std::calloc(images, sizeof(RomidJudged)));
        judged = p->verdicts != nullptr;
        std::size_t n = 0;
        for (std::size_t j = 0; judged && j < r->count; ++j) {
            const RomidFile* i = &r->files[j];
            if (i->kind != ROMID_IMAGE)
                continue;
            RomidJudged& v = p->verdicts[n++];
            v.image = i;
            v.verdict = romid_verdict(r, p, i, line);
            // The line is there only once a verdict is made.
            const std::size_t len = v.verdict >= 0 ? std::strlen(line) + 1 : 0;
            v.line = len ? static_cast<char*>(std::malloc(len)) : nullptr;
            if (v.line)
                std::memcpy(v.line, line, len);
            judged = v.line != nullptr;
        }
    }
    std::free(line);
    return judged;
}

// The images a patch has a verdict on.
static std::size_t romid_judged_count(const Romid* r, const RomidFile* p)
{
    std::size_t images = 0;
    for (std::size_t k = 0; p->verdicts && k < r->count; ++k)
        images += r->files[k].kind == ROMID_IMAGE;
    return images;
}

// ---------------------------------------------------------------------------
// The report

// A JSON string, or null for a null pointer.
static void romid_json_string(const char* s)
{
    if (!s) {
        std::fputs("null", stdout);
        return;
    }
    std::putchar('"');
    cart_put_escaped(stdout, s, std::strlen(s), CART_ESCAPE_JSON);
    std::putchar('"');
}

static void romid_json_key(const char* key)
{
    std::printf(", \"%s\": ", key);
}

// The four hashes of h: as JSON keys prefixed by prefix ("" or "file_"), or
// as lines for a person, the CRC-32's saying what of the image was hashed.
static void romid_put_hashes(const RomHashes* h, bool json, const char* prefix, const char* what)
{
    for (int kind = READMEHASH_CRC32; kind <= READMEHASH_SHA256; ++kind) {
        unsigned char bytes[32];
        char hex[65];
        romid_hash_bytes(h, kind, bytes);
        romhash_hex(bytes, readmehash_length(kind), hex);
        if (json)
            std::printf(", \"%s%s\": \"%s\"", prefix, readmehash_kind_name(kind), hex);
        else if (kind == READMEHASH_CRC32)
            std::printf("%sCRC-32: %08" PRIX32 " (%s)\n", prefix, h->crc32, what);
        else
            std::printf("%s%s: %s\n", prefix, ROMID_HASH_TITLES[kind], hex);
    }
}

// The "dat" object, or null.
static void romid_json_dat(const RomidDat* d)
{
    datfile_put_json(stdout, d->entry, d->match, d->headered);
}

// The title, its trailing spaces left out, into out (22 bytes).
static void romid_title(const snes_info* info, char* out)
{
    std::size_t n = 0;
    while (n < sizeof info->title && info->title[n] != 0)
        ++n;
    while (n > 0 && info->title[n - 1] == ' ')
        --n;
    std::memcpy(out, info->title, n);
    out[n] = 0;
}

static void romid_json_header(const RomidFile* f)
{
    if (f->header.layout < 0) {
        std::fputs("null", stdout);
        return;
    }
    const snes_info info = snes_decode_info(f->header.record);
    char title[22];
    romid_title(&info, title);
    std::fputs("{\"title\": ", stdout);
    romid_json_string(title);
    std::printf(", \"layout\": \"%s\", \"map_mode\": %u, \"fast\": %s, \"type\": %u",
                Snes_Layout[f->header.layout].name, info.mode, snes_mode_fast(info.mode) ? "true" : "false",
                info.type);
    romid_json_key("contents");
    romid_json_string(snes_type_contents(info.type));
    romid_json_key("coprocessor");
    romid_json_string(snes_coprocessor_name(info.type));
    std::printf(", \"rom_size\": %" PRIu64 ", \"sram_size\": %" PRIu64 ", \"country\": %u",
                snes_size_of_code(info.romsize), snes_size_of_code(info.ramsize), info.country);
    romid_json_key("region");
    romid_json_string(snes_country_name(info.country));
    std::printf(", \"licensee\": %u, \"version\": \"1.%u\", \"checksum\": \"%s\", \"stored_checksum\": %u, "
                "\"computed_checksum\": %u}",
                info.maker, info.version, ROMID_CHECKSUM_WORDS[f->checksum], info.checksum, f->computed);
}

static void romid_json_side(std::uint64_t size, std::uint32_t crc32, const RomidDat* d)
{
    std::printf("{\"size\": %" PRIu64 ", \"crc32\": \"%08" PRIx32 "\", \"dat\": ", size, crc32);
    romid_json_dat(d);
    std::putchar('}');
}

static void romid_json_file(const Romid* r, const RomidFile* f)
{
    std::fputs("{\"file\": ", stdout);
    romid_json_string(f->name);
    std::printf(", \"kind\": \"%s\", \"size\": %llu", ROMID_KIND_WORDS[f->kind],
                static_cast<unsigned long long>(f->view.size));
    if (f->kind == ROMID_IMAGE) {
        std::printf(", \"copier_header\": %s", f->copier ? "true" : "false");
        romid_put_hashes(&f->rom, true, "", nullptr);
        if (f->copier)
            romid_put_hashes(&f->whole, true, "file_", nullptr);
        romid_json_key("header");
        romid_json_header(f);
        romid_json_key("dat");
        romid_json_dat(&f->dat);
    } else if (f->kind == ROMID_PATCH) {
        romid_json_key("format");
        romid_json_string(patch_format_name(f->facts.format));
        romid_json_key("fault");
        romid_json_string(f->sound ? nullptr : patch_fault_name(f->facts.fault));
        if (f->facts.format != PATCH_IPS) {
            romid_json_key("source");
            romid_json_side(f->facts.source_size, f->facts.source_crc32, &f->source_dat);
            romid_json_key("target");
            romid_json_side(f->facts.target_size, f->facts.target_crc32, &f->target_dat);
        }
        romid_json_key("verdicts");
        std::putchar('[');
        const std::size_t judged = romid_judged_count(r, f);
        for (std::size_t k = 0; k < judged; ++k) {
            const RomidJudged& v = f->verdicts[k];
            std::fputs(k ? ", {\"image\": " : "{\"image\": ", stdout);
            romid_json_string(v.image->name);
            std::printf(", \"verdict\": \"%s\", \"message\": ", ROMID_VERDICT_WORDS[v.verdict]);
            romid_json_string(v.line);
            std::putchar('}');
        }
        std::putchar(']');
    } else if (f->kind == ROMID_TEXT) {
        romid_json_key("hashes");
        std::putchar('[');
        char hex[65];
        for (std::size_t h = 0; h < f->hash_count; ++h) {
            const ReadmeHash& rh = f->hashes[h];
            romhash_hex(rh.value, readmehash_length(rh.kind), hex);
            std::printf("%s{\"kind\": \"%s\", \"value\": \"%s\", \"form\": \"%s\", \"of\": \"%s\"}", h ? ", " : "",
                        readmehash_kind_name(rh.kind), hex, ROMID_FORM_WORDS[rh.form], ROMID_OF_WORDS[rh.of]);
        }
        std::putchar(']');
        romid_json_key("matches");
        std::putchar('[');
        bool first = true;
        for (std::size_t h = 0; h < f->hash_count; ++h)
            for (std::size_t k = 0; k < r->count; ++k) {
                const RomidFile* i = &r->files[k];
                if (i->kind != ROMID_IMAGE)
                    continue;
                std::fputs(first ? "{\"image\": " : ", {\"image\": ", stdout);
                first = false;
                romid_json_string(i->name);
                std::printf(", \"hash\": %llu, \"matched\": %s}", static_cast<unsigned long long>(h),
                            romid_readme_match(&f->hashes[h], i) != ROMID_NO_MATCH ? "true" : "false");
            }
        std::putchar(']');
    }
    std::putchar('}');
}

// A line "Label: " and the name, its control bytes made harmless.
static void romid_text_name(const char* label, const char* name)
{
    std::printf("%s: ", label);
    cart_put_clean(stdout, name, std::strlen(name));
    std::putchar('\n');
}

static void romid_text_image(const Romid* r, const RomidFile* f)
{
    std::printf("Copier header: %s\n", f->copier ? "yes" : "no");
    romid_put_hashes(&f->rom, false, "", f->copier ? "without the copier header" : "the whole file");
    if (f->copier)
        romid_put_hashes(&f->whole, false, "File ", "the whole file, copier header included");
    if (f->header.layout < 0) {
        std::puts("Cartridge header: none found");
    } else {
        const snes_info info = snes_decode_info(f->header.record);
        char title[22];
        romid_title(&info, title);
        romid_text_name("Title", title);
        std::printf("Layout: %s\n", Snes_Layout[f->header.layout].name);
        const int named = snes_mode_layout(info.mode);
        std::printf("Map mode: 0x%02X (%s, %s)\n", info.mode, named >= 0 ? Snes_Layout[named].name : "no layout",
                    snes_mode_fast(info.mode) ? "FastROM" : "SlowROM");
        const char* contents = snes_type_contents(info.type);
        std::printf("Cartridge type: 0x%02X (%s)\n", info.type, contents ? contents : "unknown");
        const char* chip = snes_coprocessor_name(info.type);
        if (chip)
            std::printf("Coprocessor: %s\n", chip);
        std::printf("ROM size: %" PRIu64 " KiB (code 0x%02X)\n", snes_size_of_code(info.romsize) / 1024, info.romsize);
        std::printf("SRAM size: %" PRIu64 " KiB (code 0x%02X)\n", snes_size_of_code(info.ramsize) / 1024, info.ramsize);
        std::printf("Region: 0x%02X %s\n", info.country, snes_country_name(info.country));
        std::printf("Licensee: 0x%02X\n", info.maker);
        std::printf("Version: 1.%u\n", info.version);
        if (f->checksum == ROMID_RIGHT)
            std::printf("Checksum: right (0x%04X)\n", f->computed);
        else if (f->checksum == ROMID_ZEROED)
            std::printf("Checksum: zeroed (the checksum and its complement are 0; it should be 0x%04X)\n", f->computed);
        else
            std::printf("Checksum: wrong (0x%04X stored, 0x%04X computed)\n", info.checksum, f->computed);
    }
    if (f->dat.entry) {
        std::fputs("DAT: ", stdout);
        datfile_put_text(stdout, f->dat.entry, f->dat.match, f->dat.headered);
        std::puts(!f->dat.headered && f->copier ? "; without its copier header" : "");
    } else if (r->any_dat) {
        // What else is known of an image no DAT names.
        const char* known = "";
        if (f->header.layout >= 0 && f->checksum == ROMID_WRONG)
            known = "; its checksum is wrong: modified, or a bad dump";
        else if (f->header.layout >= 0 && f->checksum == ROMID_ZEROED)
            known = "; its checksum is zeroed: modified by a tool that left it so";
        std::printf("DAT: in none of the DATs read%s\n", known);
    }
}

static void romid_text_side(const char* label, std::uint64_t size, std::uint32_t crc32, const RomidDat* d)
{
    std::printf("%s: %" PRIu64 " bytes, CRC-32 %08" PRIX32, label, size, crc32);
    if (d->entry) {
        std::fputs(", ", stdout);
        datfile_put_text(stdout, d->entry, d->match, d->headered);
    }
    std::putchar('\n');
}

// Where a checksum pair lies, for the IPS patch's line.
static void romid_text_pair_places(const RomidFile* f)
{
    const unsigned places = patchevidence_pair_places(f->view.data, f->view.size);
    if (!places) {
        std::puts("Checksum pair: it writes none where a header lies");
        return;
    }
    for (int place = 0; place < SNES_LAYOUTS * 2; ++place)
        if (places >> place & 1)
            std::printf("Checksum pair: it writes one where a %s header lies %s a copier header\n",
                        Snes_Layout[place / 2].name, place % 2 ? "behind" : "without");
}

static void romid_text_file(const Romid* r, const RomidFile* f)
{
    romid_text_name("File", f->name);
    std::printf("Kind: %s\nSize: %llu bytes\n", ROMID_KIND_WORDS[f->kind],
                static_cast<unsigned long long>(f->view.size));
    if (f->kind == ROMID_IMAGE) {
        romid_text_image(r, f);
    } else if (f->kind == ROMID_PATCH) {
        std::printf("Format: %s\n", patch_format_title(f->facts.format));
        if (!f->sound)
            std::printf("Fault: %s\n", patch_fault_name(f->facts.fault));
        if (f->facts.format == PATCH_IPS) {
            std::puts("Hashes: none: IPS carries no hash of the image it is for");
            if (f->sound)
                romid_text_pair_places(f);
        } else if (f->facts.read & PATCH_READ_CRC32S) {
            romid_text_side(patch_format_side(f->facts.format, 0), f->facts.source_size, f->facts.source_crc32,
                            &f->source_dat);
            romid_text_side(patch_format_side(f->facts.format, 1), f->facts.target_size, f->facts.target_crc32,
                            &f->target_dat);
        }
        const std::size_t judged = romid_judged_count(r, f);
        for (std::size_t k = 0; k < judged; ++k) {
            const RomidJudged& v = f->verdicts[k];
            std::fputs("On ", stdout);
            cart_put_clean(stdout, v.image->name, std::strlen(v.image->name));
            std::printf(": %s: ", ROMID_VERDICT_WORDS[v.verdict]);
            cart_put_clean(stdout, v.line, std::strlen(v.line));
            std::putchar('\n');
        }
    } else if (f->kind == ROMID_TEXT) {
        if (f->hash_count == 0)
            std::puts("Hashes: none stated");
        char hex[65];
        static const char* const forms[] = {"", ", the whole file", ", without the copier header"};
        for (std::size_t h = 0; h < f->hash_count; ++h) {
            const ReadmeHash& rh = f->hashes[h];
            romhash_hex(rh.value, readmehash_length(rh.kind), hex);
            std::printf("Hash %llu: %s %s, of the %s%s (line %u)\n", static_cast<unsigned long long>(h + 1),
                        ROMID_HASH_TITLES[rh.kind], hex,
                        rh.of == READMEHASH_OF_SOURCE ? "base" : "patched result", forms[rh.form], rh.line);
            for (std::size_t k = 0; k < r->count; ++k) {
                const RomidFile* i = &r->files[k];
                if (i->kind != ROMID_IMAGE)
                    continue;
                const int m = romid_readme_match(&rh, i);
                std::printf("Hash %llu on ", static_cast<unsigned long long>(h + 1));
                cart_put_clean(stdout, i->name, std::strlen(i->name));
                std::puts(m == ROMID_MATCH_FILE  ? ": matches its whole file"
                          : m == ROMID_MATCH_ROM ? ": matches it without its copier header"
                                                 : ": does not match");
            }
        }
    }
}

int main(int argc, char** argv)
{
    CartArgs args;
    const int asked = options_begin(&ROMID, &argc, &argv, &args);
    if (asked >= 0)
        return asked;
    Romid r{};
    r.json = args.given[ROMID_JSON];
    datfile_init(&r.dats);
    const char* dats[OPTIONS_MOST_VALUES];
    const char* readmes[OPTIONS_MOST_VALUES];
    const int dat_count = options_values(&args, ROMID_DAT, dats, OPTIONS_MOST_VALUES);
    const int readme_count = options_values(&args, ROMID_README, readmes, OPTIONS_MOST_VALUES);
    int status = 0;
    bool starved = false;
    for (int k = 0; k < args.operands && !starved; ++k) {
        const int read = romid_read_operand(&r, args.operand[k], k, false);
        status = read > 0 ? status : 1;
        starved = read < 0;
    }
    for (int k = 0; k < readme_count && !starved; ++k) {
        const int read = romid_read_operand(&r, readmes[k], -1, true);
        status = read > 0 ? status : 1;
        starved = read < 0;
    }
    // The DATs are read beside the hashing, once the files are read (and
    // what could not be said).
    RomidJob hash_job{&r, false, nullptr, 0, false, 1};
    RomidJob dat_job{&r, true, dats, dat_count, args.given[ROMID_NO_DAT], 1};
    split_run(romid_job, &dat_job, &hash_job, !starved);
    status = dat_job.read ? status : 1;
    r.any_dat = romid_dats_any(&r.dats);
    starved = starved || !romid_examine(&r) || !romid_judge(&r);
    if (starved) {
        status = cart_fail(ROMID.name, "Out of memory.", 1);
    } else {
        if (r.json)
            std::putchar('[');
        for (std::size_t k = 0; k < r.count; ++k) {
            if (r.json) {
                std::fputs(k ? ",\n" : "\n", stdout);
                romid_json_file(&r, &r.files[k]);
            } else {
                if (k)
                    std::putchar('\n');
                romid_text_file(&r, &r.files[k]);
            }
        }
        if (r.json)
            std::fputs(r.count ? "\n]\n" : "]\n", stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            status = cart_fail(ROMID.name, "Write error.", 1);
    }
    for (std::size_t k = 0; k < r.count; ++k) {
        RomidFile& f = r.files[k];
        for (std::size_t j = 0; j < romid_judged_count(&r, &f); ++j)
            std::free(f.verdicts[j].line);
        std::free(f.verdicts);
        cart_view_release(&f.view);
        std::free(f.name);
        std::free(f.hashes);
    }
    std::free(r.files);
    datfile_free(&r.dats);
    return status;
}
