// SPDX-License-Identifier: Zlib
// readmehash.h -- the hashes a hack's readme states for the image it is laid
// on (or for the patched result), in the shapes readmes write them:
//   - a line for each: "CRC32: 1234ABCD", "CRC-32 ...", "MD5 ...", "SHA-1:
//     ...", "SHA256 ...", with or without the colon, in either case;
//   - a ROM hasher's pair of lines, "File SHA-1: ..." (the whole file) and
//     "ROM SHA-1: ..." (the image without its copier header);
//   - words for the copier header near them ("headerless", "headered", "with
//     a 512-byte header") and for the result ("after patching", "patched",
//     "output").
// Every word the reader knows is one line of READMEHASH_WORDS
// (readmehash.cpp), with a line of a readme that shows it.

#ifndef CARTKIT_READMEHASH_H
#define CARTKIT_READMEHASH_H

#include <cstddef>

enum { READMEHASH_CRC32, READMEHASH_MD5, READMEHASH_SHA1, READMEHASH_SHA256 };      // kind
enum { READMEHASH_FORM_UNKNOWN, READMEHASH_FORM_FILE, READMEHASH_FORM_ROM };         // whole file, or without its copier header
enum { READMEHASH_OF_SOURCE, READMEHASH_OF_RESULT };                                 // the base, or the patched result

// One hash stated: its kind, its value (the kind's length in bytes: 4 for a
// CRC-32, most significant first, as it is written; the rest zeros), its
// form, whether it is of the base or the result, and the line it is on
// (from 1).
struct ReadmeHash {
    int kind;
    unsigned char value[32];
    int form;
    int of;
    unsigned line;
};

// What a word of the table says.
enum {
    READMEHASH_SAYS_KIND,   // names the hash that follows it (value: READMEHASH_ kind)
    READMEHASH_SAYS_START,  // first on the line, before the hash's name: its form (a ROM hasher's "File", "ROM")
    READMEHASH_SAYS_FORM,   // before the hash, on its line or earlier in its paragraph: its form
    READMEHASH_SAYS_OF,     // the same, for whether it is of the base or the result
};

// A word the reader knows: its text (matched in any case, as whole words),
// what it says and the value it gives, and a line of a readme that shows it,
// with one hash, that the word decides.
struct ReadmeHashWord {
    const char* word;
    int says;
    int value;
    const char* example;
};

extern const ReadmeHashWord READMEHASH_WORDS[];
extern const std::size_t READMEHASH_WORD_COUNT;

// The length in bytes of a hash of kind, and its name in lower case
// ("crc32", "md5", "sha1", "sha256").
std::size_t readmehash_length(int kind);
const char* readmehash_kind_name(int kind);

// The hashes a readme's text states, in the forms of the one table of forms
// (readmehash.cpp); writes at most max of them at out and returns how many it
// found in all.
std::size_t readmehash_scan(const char* text, std::size_t size, ReadmeHash* out, std::size_t max);

#endif
