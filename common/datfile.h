// SPDX-License-Identifier: Zlib
// datfile.h -- DAT files: the lists of known images, each by its name, size
// and hashes, that preservation groups publish and emulator front-ends ship,
// read so that the programs can name an image or a patch's source and target.
//
// Two forms, told by their first bytes (past a byte order mark and blanks):
//   - Logiqx XML: "<?xml", often a DOCTYPE, then <datafile> with a <header>
//     (<name>, <version>, ...) and one <game name=".." cloneof=".."> (or
//     <machine>) per title, holding <rom name=".." size="N" crc=".."
//     md5=".." sha1=".." sha256=".." status="baddump|nodump|verified"/>;
//     attributes in any order, entities, comments anywhere. It is read by
//     expat (datfile_xml.cpp); a build without expat (the web build, or one
//     where expat was not found) refuses it in one line;
//   - clrmamepro text: a "clrmamepro ( name ".." version ".." )" block, then
//     "game ( name ".." cloneof ".." rom ( name ".." size N crc X md5 X sha1
//     X sha256 X flags baddump ) )" blocks, one key and value after another,
//     strings in double quotes. It carries everything the XML form gives, so
//     that a DAT read as XML elsewhere (the page, by the browser's parser)
//     can be handed over in this form.
// Hex digits come in either case. A DAT that cannot be read is one line for
// the user, "PATH: line N: what went wrong", where reading stopped; what it
// gave before that is dropped, so a DAT is read whole or not at all.
//
// Everything read is held in the DatSet, in blocks that never move, so the
// names and DatFile pointers of an entry stay valid until datfile_free (the
// entries' array itself grows while DATs are read).

#ifndef CARTKIT_DATFILE_H
#define CARTKIT_DATFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "romhash.h"

// Which hashes an entry carries (DatEntry::has), or a caller knows.
enum { DATFILE_HAS_CRC32 = 1, DATFILE_HAS_MD5 = 2, DATFILE_HAS_SHA1 = 4, DATFILE_HAS_SHA256 = 8 };
// What the DAT says of the dump.
enum { DATFILE_STATUS_NONE, DATFILE_STATUS_BADDUMP, DATFILE_STATUS_VERIFIED, DATFILE_STATUS_NODUMP };
// Which hash decided a match, weakest first.
enum { DATFILE_MATCH_NONE, DATFILE_MATCH_CRC32, DATFILE_MATCH_MD5, DATFILE_MATCH_SHA1, DATFILE_MATCH_SHA256 };

// One DAT read: its path as given, and the name and version its header
// gives ("" where it gives none).
struct DatFile {
    const char* path;
    const char* name;
    const char* version;
};

// One rom of a DAT.
struct DatEntry {
    const char* game;      // the game's name, e.g. "Super Game (USA)"
    const char* rom;       // the rom's own name, e.g. "Super Game (USA).sfc"
    const char* cloneof;   // the game it is a clone of, or null
    std::uint64_t size;
    unsigned has;          // DATFILE_HAS_ bits: which hashes the DAT gives
    std::uint32_t crc32;
    unsigned char md5[16], sha1[20], sha256[32];
    int status;            // DATFILE_STATUS_
    const DatFile* dat;    // the DAT it is from
};

// A block of the set's storage.
struct DatBlock {
    DatBlock* next;
    std::size_t used, size;
    unsigned char* bytes;
};

// The DATs and entries read, and their storage.
struct DatSet {
    DatEntry* entries;     // count of them, in the order read
    std::size_t count, room;
    const DatFile** dats;  // dat_count of them
    std::size_t dat_count, dat_room;
    DatBlock* blocks;      // the names and DatFiles, newest block first
};

void datfile_init(DatSet* set);
void datfile_free(DatSet* set);

// Reads one DAT (Logiqx XML or clrmamepro text, told by its bytes) into set;
// 1, or 0 with one line for the user at error ("PATH: line N: what went
// wrong"), the set as it was before. A large DAT is read in pieces on
// several threads where the build has them, each piece a run of whole
// games; where a piece cannot be read alone, the DAT is read again whole, so
// that what is read and said is the same either way.
int datfile_read(DatSet* set, const char* path, const unsigned char* bytes, std::size_t size, char* error,
                 std::size_t error_size);

// The DATs of a run: the files named (a zip may hold DATs), or when none is
// named and no_dat is 0, those in the folder ($XDG_DATA_HOME/cartkit/dat,
// else ~/.local/share/cartkit/dat; %APPDATA%\cartkit\dat on Windows), in the
// order of their names. Says a line on stderr for each DAT that fails and
// goes on: for a named one an error (the call then returns 0 once all are
// read), for the folder's a warning (returns 1). Without any DAT found it
// prints nothing and returns 1.
int datfile_load(DatSet* set, const char* const* named, int named_count, int no_dat);

// The entry whose size and hashes match, decided by the strongest hash that
// both the entry and the caller have (SHA-256, then SHA-1, then MD5, then
// CRC-32 with the size); has gives which of the caller's are known
// (DATFILE_HAS_ bits; the others may be null), so that a BPS source known by
// its size and CRC-32 alone can be looked up. Null when none; *match says by
// which hash (DATFILE_MATCH_). Where several match, the one matched by the
// strongest hash, the first read among those.
const DatEntry* datfile_find(const DatSet* set, std::uint64_t size, unsigned has, std::uint32_t crc32,
                             const unsigned char* md5, const unsigned char* sha1, const unsigned char* sha256,
                             int* match);

// The entry that names an image of size bytes at data, by all four of its
// hashes: as it is, or, where its size says it has a 512-byte copier header
// (snes.h), behind it, as DATs mostly list images; the stronger match wins,
// the image without its header where both are as strong. *match as
// datfile_find's; *headered 1 when the entry is the image with its copier
// header (the whole file, headered by its size), else 0.
const DatEntry* datfile_find_image(const DatSet* set, const unsigned char* data, std::size_t size, int* match,
                                   int* headered);

// The same for an image of size bytes whose hashes are known: whole the
// whole file's, behind those behind its copier header (null: it has none).
const DatEntry* datfile_find_image_hashes(const DatSet* set, std::uint64_t size, const RomHashes* behind,
                                          const RomHashes* whole, int* match, int* headered);

// 1 when a and b are releases of one game: their game names equal once the
// parenthesised and bracketed tags are set aside (region, revision, version,
// language), or one is the other's cloneof, or both are clones of one game.
int datfile_same_game(const DatEntry* a, const DatEntry* b);

// The words for what the DATs say, for reports: "baddump", "verified",
// "nodump" or null (DATFILE_STATUS_NONE); "sha256", "sha1", "md5", "crc32"
// or null (DATFILE_MATCH_NONE).
const char* datfile_status_name(int status);
const char* datfile_match_name(int match);

// An entry as reports give it, to fp. As JSON: null when e is null, else
// {"name": the game, "dat": the DAT's name, "version", "status": the
// status's word or null, "match": the match's word, "headered": true when
// the entry is the image with its copier header}. As text, for a person:
// "GAME (DAT VERSION)", then "; a bad dump", "; verified" or "; no dump",
// "; with its copier header" where they apply, and "; by its CRC-32" (or
// MD5, SHA-1, SHA-256); "in no DAT" when e is null. Names are written
// clean (cart_put_clean, cart_put_escaped).
void datfile_put_json(std::FILE* fp, const DatEntry* e, int match, int headered);
void datfile_put_text(std::FILE* fp, const DatEntry* e, int match, int headered);

// The readers' own calls, shared by both forms.
//
// A copy of the n bytes at s, with a zero after them, in the set's storage,
// its control bytes (0x01 to 0x1F, 0x7F; a name written "&#10;" in XML) as
// ".", so that no name can break a line of a report; null when memory runs
// out.
const char* datfile_keep(DatSet* set, const char* s, std::size_t n);
// A new DatFile for path in the set's storage (name and version ""); null
// when memory runs out.
DatFile* datfile_new_dat(DatSet* set, const char* path);
// Adds a copy of *e. Returns 1, or 0 when memory runs out.
int datfile_add(DatSet* set, const DatEntry* e);
// Sets a hash of *e from the n characters of text at s: key names it ("crc",
// "md5", "sha1", "sha256"; others are passed over, returning 1). Returns 1,
// or 0 when the value is not a hash of that kind (an empty one is absent).
int datfile_set_hash(DatEntry* e, const char* key, const char* s, std::size_t n);
// Reads a size, decimal, from the n characters at s. Returns 1, or 0.
int datfile_size(const char* s, std::size_t n, std::uint64_t* size);
// DATFILE_STATUS_ by its word, in either form ("baddump", "nodump",
// "verified"; any other is DATFILE_STATUS_NONE).
int datfile_status(const char* s, std::size_t n);
// 1 when this build reads the XML form (it has expat), else 0.
int datfile_reads_xml();

// Bytes of a DAT.
struct DatBytes {
    const unsigned char* bytes;
    std::size_t size;
};
// The XML form (datfile_xml.cpp): as datfile_read, for a DAT that starts
// with "<", whose bytes are the count parts, one after the other.
int datfile_read_xml(DatSet* set, DatFile* dat, const DatBytes* parts, int count, char* error,
                     std::size_t error_size);

#endif
