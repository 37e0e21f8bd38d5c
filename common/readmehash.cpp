// SPDX-License-Identifier: Zlib
// readmehash.cpp -- the hashes a readme states (readmehash.h): the one
// table of the words readmes use, and the scan.
//
// A readme is read a line at a time. A hash is a hash's name (a KIND word),
// maybe a note in parentheses ("SHA-1 (headered):"), then, past blanks and a
// ":", "=", "-" or a table's "|", exactly as many hex digits as the hash has
// (a CRC-32 may be written after "0x"). Its form is what the line's first
// word says (a ROM hasher's "File" or "ROM"), else the note's, else the last
// FORM word before it on its line, else one right after it ("CRC32: 1234ABCD
// (headered)"), else the last one of
// the lines before it in its paragraph (lines up to a blank one), else
// unknown; the same for whether it is of the result (OF words), else it is
// of the base.

#include "readmehash.h"

#include <cstring>

const ReadmeHashWord READMEHASH_WORDS[] = {
    // The hashes' names.
    {"crc32", READMEHASH_SAYS_KIND, READMEHASH_CRC32, "CRC32: 1234ABCD"},
    {"crc-32", READMEHASH_SAYS_KIND, READMEHASH_CRC32, "CRC-32 1234abcd"},
    {"crc", READMEHASH_SAYS_KIND, READMEHASH_CRC32, "CRC: 0x1234ABCD"},
    {"md5", READMEHASH_SAYS_KIND, READMEHASH_MD5, "MD5 0123456789abcdef0123456789ABCDEF"},
    {"sha1", READMEHASH_SAYS_KIND, READMEHASH_SHA1, "SHA1 = 0123456789abcdef0123456789abcdef01234567"},
    {"sha-1", READMEHASH_SAYS_KIND, READMEHASH_SHA1, "SHA-1: 0123456789abcdef0123456789abcdef01234567"},
    {"sha256", READMEHASH_SAYS_KIND, READMEHASH_SHA256,
     "SHA256: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
    {"sha-256", READMEHASH_SAYS_KIND, READMEHASH_SHA256,
     "sha-256 - 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
    // The names of the programs that print them.
    {"crc32sum", READMEHASH_SAYS_KIND, READMEHASH_CRC32, "crc32sum: 1234abcd"},
    {"md5sum", READMEHASH_SAYS_KIND, READMEHASH_MD5, "md5sum: 0123456789abcdef0123456789abcdef"},
    {"sha1sum", READMEHASH_SAYS_KIND, READMEHASH_SHA1, "sha1sum: 0123456789abcdef0123456789abcdef01234567"},
    {"sha256sum", READMEHASH_SAYS_KIND, READMEHASH_SHA256,
     "sha256sum: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
    // A ROM hasher's pair of lines: the whole file, and without the copier header.
    {"file", READMEHASH_SAYS_START, READMEHASH_FORM_FILE, "File SHA-1: 0123456789abcdef0123456789abcdef01234567"},
    {"rom", READMEHASH_SAYS_START, READMEHASH_FORM_ROM, "ROM SHA-1: 0123456789abcdef0123456789abcdef01234567"},
    {"file/rom", READMEHASH_SAYS_START, READMEHASH_FORM_ROM, "File/ROM CRC32: 1234ABCD"},
    // The copier header.
    {"headerless", READMEHASH_SAYS_FORM, READMEHASH_FORM_ROM, "Headerless CRC32: 1234ABCD"},
    {"unheadered", READMEHASH_SAYS_FORM, READMEHASH_FORM_ROM, "Use an unheadered ROM. CRC32: 1234ABCD"},
    {"no header", READMEHASH_SAYS_FORM, READMEHASH_FORM_ROM, "(no header) MD5: 0123456789abcdef0123456789abcdef"},
    {"without header", READMEHASH_SAYS_FORM, READMEHASH_FORM_ROM, "Dump without header, CRC32 1234ABCD"},
    {"without a header", READMEHASH_SAYS_FORM, READMEHASH_FORM_ROM, "Without a header: CRC32 1234ABCD"},
    {"without a 512-byte header", READMEHASH_SAYS_FORM, READMEHASH_FORM_ROM,
     "Base without a 512-byte header - CRC32 1234ABCD"},
    {"headered", READMEHASH_SAYS_FORM, READMEHASH_FORM_FILE, "Headered CRC32: 1234ABCD"},
    {"with header", READMEHASH_SAYS_FORM, READMEHASH_FORM_FILE, "Original (with header) CRC32: 1234ABCD"},
    {"with a header", READMEHASH_SAYS_FORM, READMEHASH_FORM_FILE, "A ROM with a header. CRC32: 1234ABCD"},
    {"with a 512-byte header", READMEHASH_SAYS_FORM, READMEHASH_FORM_FILE,
     "Apply to the ROM with a 512-byte header. CRC32: 1234ABCD"},
    // The patched result.
    {"after patching", READMEHASH_SAYS_OF, READMEHASH_OF_RESULT, "After patching, CRC32: 1234ABCD"},
    {"patched", READMEHASH_SAYS_OF, READMEHASH_OF_RESULT, "Patched ROM CRC32: 1234ABCD"},
    {"output", READMEHASH_SAYS_OF, READMEHASH_OF_RESULT, "Output CRC32: 1234ABCD"},
    {"result", READMEHASH_SAYS_OF, READMEHASH_OF_RESULT, "Result: CRC32 1234ABCD"},
    // The base, where a word of the result came before.
    {"before patching", READMEHASH_SAYS_OF, READMEHASH_OF_SOURCE, "Output below; before patching, CRC32: 1234ABCD"},
    {"unpatched", READMEHASH_SAYS_OF, READMEHASH_OF_SOURCE, "Patched games differ; unpatched CRC32: 1234ABCD"},
    {"original", READMEHASH_SAYS_OF, READMEHASH_OF_SOURCE, "Output aside, the original: CRC32 1234ABCD"},
    {"base", READMEHASH_SAYS_OF, READMEHASH_OF_SOURCE, "Result aside, base ROM CRC32: 1234ABCD"},
    {"apply to", READMEHASH_SAYS_OF, READMEHASH_OF_SOURCE, "Patched from, apply to: CRC32 1234ABCD"},
    {"use with", READMEHASH_SAYS_OF, READMEHASH_OF_SOURCE, "Output below. Use with: CRC32 1234ABCD"},
};
const std::size_t READMEHASH_WORD_COUNT = sizeof READMEHASH_WORDS / sizeof READMEHASH_WORDS[0];

std::size_t readmehash_length(int kind)
{
    return kind == READMEHASH_CRC32 ? 4 : kind == READMEHASH_MD5 ? 16 : kind == READMEHASH_SHA1 ? 20 : 32;
}

const char* readmehash_kind_name(int kind)
{
    return kind == READMEHASH_CRC32 ? "crc32" : kind == READMEHASH_MD5 ? "md5" : kind == READMEHASH_SHA1 ? "sha1" : "sha256";
}

static bool readmehash_alnum(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

static int readmehash_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
}

// The table's longest word at p (n characters left), a whole word: its
// index, or -1; its length in *length.
static int readmehash_word_at(const char* p, std::size_t n, std::size_t* length)
{
    int best = -1;
    std::size_t best_n = 0;
    for (std::size_t k = 0; k < READMEHASH_WORD_COUNT; ++k) {
        const char* w = READMEHASH_WORDS[k].word;
        const std::size_t m = std::strlen(w);
        if (m > n || m <= best_n)
            continue;
        std::size_t j = 0;
        while (j < m && (p[j] >= 'A' && p[j] <= 'Z' ? p[j] | 0x20 : p[j]) == w[j])
            ++j;
        if (j == m && (m == n || !readmehash_alnum(p[m]))) {
            best = static_cast<int>(k);
            best_n = m;
        }
    }
    *length = best_n;
    return best;
}

// The hash of kind after its name, at p (n characters left): its value into
// out; the characters it took, or 0 when none follows.
static std::size_t readmehash_value(const char* p, std::size_t n, int kind, unsigned char* out)
{
    std::size_t at = 0;
    while (at < n && (p[at] == ' ' || p[at] == '\t'))
        ++at;
    if (at < n && (p[at] == ':' || p[at] == '=' || p[at] == '-' || p[at] == '|'))
        ++at;
    while (at < n && (p[at] == ' ' || p[at] == '\t'))
        ++at;
    if (kind == READMEHASH_CRC32 && at + 1 < n && p[at] == '0' && (p[at + 1] | 0x20) == 'x')
        at += 2;
    const std::size_t bytes = readmehash_length(kind);
    std::size_t digits = 0;
    while (at + digits < n && readmehash_digit(p[at + digits]) >= 0)
        ++digits;
    if (digits != 2 * bytes || (at + digits < n && readmehash_alnum(p[at + digits])))
        return 0;
    std::memset(out, 0, 32);
    for (std::size_t k = 0; k < bytes; ++k)
        out[k] = static_cast<unsigned char>(readmehash_digit(p[at + 2 * k]) << 4 | readmehash_digit(p[at + 2 * k + 1]));
    return at + digits;
}

std::size_t readmehash_scan(const char* text, std::size_t size, ReadmeHash* out, std::size_t max)
{
    std::size_t found = 0;
    int para_form = -1, para_of = -1;
    unsigned line = 0;
    for (std::size_t start = 0; start < size;) {
        const char* nl = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const std::size_t end = nl ? static_cast<std::size_t>(nl - text) : size;
        const char* p = text + start;
        const std::size_t n = end - start;
        start = end + 1;
        ++line;
        int line_form = -1, line_of = -1, start_form = -1;
        // The hash last found on this line, while no word of its own line
        // has said its form (or whether it is of the result): a word after
        // it says so.
        std::size_t last = 0, last_end = 0;
        bool last_form_open = false, last_of_open = false;
        bool first = true, blank = true;
        for (std::size_t i = 0; i < n;) {
            if (!readmehash_alnum(p[i]) || (i > 0 && readmehash_alnum(p[i - 1]))) {
                blank = blank && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r');
                ++i;
                continue;
            }
            blank = false;
            std::size_t m;
            const int w = readmehash_word_at(p + i, n - i, &m);
            if (w < 0) {
                first = false;
                while (i < n && readmehash_alnum(p[i]))
                    ++i;
                continue;
            }
            const ReadmeHashWord& word = READMEHASH_WORDS[w];
            // A word right after the hash last found, past blanks and an
            // opening bracket or a comma alone, is said of it.
            bool right_after = true;
            for (std::size_t j = last_end; j < i && right_after; ++j)
                right_after = p[j] == ' ' || p[j] == '\t' || p[j] == '(' || p[j] == '[' || p[j] == ',';
            i += m;
            if (word.says == READMEHASH_SAYS_KIND) {
                ReadmeHash h;
                // A note in parentheses between the name and the value.
                int note_form = -1, note_of = -1;
                std::size_t note = 0;
                while (i + note < n && (p[i + note] == ' ' || p[i + note] == '\t'))
                    ++note;
                const char* close = i + note < n && p[i + note] == '('
                                        ? static_cast<const char*>(std::memchr(p + i + note, ')', n - i - note))
                                        : nullptr;
                if (close && close - (p + i + note) <= 40) {
                    for (const char* q = p + i + note + 1; q < close;) {
                        std::size_t qm = 0;
                        const int qw = readmehash_alnum(*q) ? readmehash_word_at(q, static_cast<std::size_t>(close - q), &qm) : -1;
                        if (qw >= 0 && READMEHASH_WORDS[qw].says == READMEHASH_SAYS_FORM)
                            note_form = READMEHASH_WORDS[qw].value;
                        else if (qw >= 0 && READMEHASH_WORDS[qw].says == READMEHASH_SAYS_OF)
                            note_of = READMEHASH_WORDS[qw].value;
                        q += qw >= 0 ? qm : 1;
                    }
                    note = static_cast<std::size_t>(close - (p + i)) + 1;
                } else {
                    note = 0;
                }
                const std::size_t took = readmehash_value(p + i + note, n - i - note, word.value, h.value);
                if (took == 0)
                    continue;
                i += note + took;
                last_end = i;
                h.kind = word.value;
                h.form = start_form >= 0  ? start_form
                         : note_form >= 0 ? note_form
                         : line_form >= 0 ? line_form
                         : para_form >= 0 ? para_form
                                          : READMEHASH_FORM_UNKNOWN;
                h.of = note_of >= 0 ? note_of : line_of >= 0 ? line_of : para_of >= 0 ? para_of : READMEHASH_OF_SOURCE;
                h.line = line;
                last = found;
                last_form_open = start_form < 0 && note_form < 0 && line_form < 0;
                last_of_open = note_of < 0 && line_of < 0;
                if (found < max)
                    out[found] = h;
                ++found;
            } else if (word.says == READMEHASH_SAYS_START) {
                if (first)
                    start_form = word.value;
            } else if (word.says == READMEHASH_SAYS_FORM) {
                if (last_form_open && right_after && last < max)
                    out[last].form = word.value;
                last_form_open = false;
                line_form = word.value;
            } else {
                if (last_of_open && right_after && last < max)
                    out[last].of = word.value;
                last_of_open = false;
                line_of = word.value;
            }
            first = false;
        }
        if (blank) {
            para_form = para_of = -1;
        } else {
            para_form = line_form >= 0 ? line_form : para_form;
            para_of = line_of >= 0 ? line_of : para_of;
        }
    }
    return found;
}
