// SPDX-License-Identifier: Zlib
// datfile_xml.cpp -- the Logiqx XML form of a DAT (datfile.h), read by
// expat: <datafile> (or <mame>), its <header>'s <name> and <version>, each
// <game> (or <machine>) with its name and cloneof, and each <rom> in it. A
// build without expat refuses the form in one line.

#include "datfile.h"

#include <cstdio>
#include <cstring>

#ifdef CARTKIT_EXPAT

#include <expat.h>

namespace {

// The most text kept of the header's name and version.
constexpr std::size_t XML_TEXT_MOST = 1024;

// Turns the element events of expat's push parser into entries of a DatSet. datfile_read_xml keeps
// one XmlRead on its stack, hands it to expat as user data and feeds in the bytes; xml_start,
// xml_text and xml_end share it as their state and tell elements apart by depth and by the header
// and game flags. Roms are added as they open and get their game's name and clone when the game
// closes. A failure goes through xml_fail, whose flag also ends the feeding loop.
struct XmlRead {
    DatSet* set;
    DatFile* dat;
    XML_Parser parser;
    char* error;
    std::size_t error_size;
    bool failed;
    int depth;
    bool root_seen;
    // Where the reader stands: in the header's <name> or <version> (1, 2).
    bool in_header;
    int header_text;
    char text[XML_TEXT_MOST];
    std::size_t text_size;
    // The game being read, and its first rom's place.
    bool in_game;
    const char* game;
    const char* cloneof;
    // An index, not a pointer, since the entries' array may move as it grows.
    std::size_t first;
};

// Keeps the first failure: expat may still deliver a callback after being stopped, and a later
// message must not overwrite the one that names the real line.
void xml_fail(XmlRead* x, const char* text)
{
    if (x->failed)
        return;
    x->failed = true;
    std::snprintf(x->error, x->error_size, "%s: line %lu: %s", x->dat->path,
                  static_cast<unsigned long>(XML_GetCurrentLineNumber(x->parser)), text);
    XML_StopParser(x->parser, XML_FALSE);
}

// The array alternates names and values and ends in a null. A value belongs to expat and lasts
// only for the handler's call, so what outlives it goes through datfile_keep.
const char* xml_attribute(const XML_Char** attributes, const char* name)
{
    for (int k = 0; attributes[k]; k += 2)
        if (std::strcmp(attributes[k], name) == 0)
            return attributes[k + 1];
    return nullptr;
}

void xml_rom(XmlRead* x, const XML_Char** attributes)
{
    // Zeroed, so that absent hashes leave no bits in has; game and cloneof stay null until xml_end
    // fills them in.
    DatEntry e{};
    e.dat = x->dat;
    const char* name = xml_attribute(attributes, "name");
    const char* size = xml_attribute(attributes, "size");
    if (!name)
        return xml_fail(x, "A rom without a name.");
    if (!size)
        return xml_fail(x, "A rom without a size.");
    if (!datfile_size(size, std::strlen(size), &e.size))
        return xml_fail(x, "The rom's size is not a number.");
    static const char* const hashes[] = {"crc", "md5", "sha1", "sha256"};
    for (const char* key : hashes) {
        const char* v = xml_attribute(attributes, key);
        if (v && !datfile_set_hash(&e, key, v, std::strlen(v))) {
            char text[64];
            std::snprintf(text, sizeof text, "The rom's %s is not a hash.", key);
            return xml_fail(x, text);
        }
    }
    const char* status = xml_attribute(attributes, "status");
    if (status)
        e.status = datfile_status(status, std::strlen(status));
    e.rom = datfile_keep(x->set, name, std::strlen(name));
    if (!e.rom || !datfile_add(x->set, &e))
        xml_fail(x, "Out of memory.");
}

// Expat may split one text over several calls, so each appends. Depth 3 is text directly inside
// the header's element; that of an element nested in it is passed over. Past the buffer the rest
// is dropped: with 1000 bytes held, a call of 50 adds 24.
void XMLCALL xml_text(void* data, const XML_Char* s, int n)
{
    XmlRead* x = static_cast<XmlRead*>(data);
    if (!x->header_text || x->depth != 3)
        return;
    const std::size_t room = sizeof x->text - x->text_size;
    const std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
    std::memcpy(x->text + x->text_size, s, take);
    x->text_size += take;
}

void XMLCALL xml_start(void* data, const XML_Char* element, const XML_Char** attributes)
{
    XmlRead* x = static_cast<XmlRead*>(data);
    // The depth before this element opens: 0 for the root, 1 for a header or game, 2 for their
    // children.
    const int depth = x->depth++;
    if (depth == 0) {
        if (std::strcmp(element, "datafile") != 0 && std::strcmp(element, "mame") != 0)
            xml_fail(x, "Not a DAT: its root element is not <datafile>.");
        x->root_seen = true;
        return;
    }
    if (depth == 1 && std::strcmp(element, "header") == 0) {
        x->in_header = true;
        return;
    }
    if (depth == 2 && x->in_header) {
        x->header_text = std::strcmp(element, "name") == 0 ? 1 : std::strcmp(element, "version") == 0 ? 2 : 0;
        x->text_size = 0;
        // Text is wanted here alone: elsewhere expat is spared the calls.
        if (x->header_text)
            XML_SetCharacterDataHandler(x->parser, xml_text);
        return;
    }
    if (depth == 1 && (std::strcmp(element, "game") == 0 || std::strcmp(element, "machine") == 0)) {
        const char* name = xml_attribute(attributes, "name");
        const char* cloneof = xml_attribute(attributes, "cloneof");
        if (!name)
            return xml_fail(x, "A game without a name.");
        x->in_game = true;
        // Roms added from here on are this game's: with 40 entries before it and three roms,
        // xml_end names entries 40 to 42.
        x->first = x->set->count;
        x->game = datfile_keep(x->set, name, std::strlen(name));
        x->cloneof = cloneof ? datfile_keep(x->set, cloneof, std::strlen(cloneof)) : nullptr;
        if (!x->game || (cloneof && !x->cloneof))
            xml_fail(x, "Out of memory.");
        return;
    }
    if (depth == 2 && x->in_game && std::strcmp(element, "rom") == 0)
        xml_rom(x, attributes);
}

void XMLCALL xml_end(void* data, const XML_Char*)
{
    XmlRead* x = static_cast<XmlRead*>(data);
    // Decremented first, so an element has the same depth here as it had in xml_start.
    const int depth = --x->depth;
    if (depth == 2 && x->in_header && x->header_text) {
        const char* kept = datfile_keep(x->set, x->text, x->text_size);
        if (!kept)
            return xml_fail(x, "Out of memory.");
        if (x->header_text == 1)
            x->dat->name = kept;
        else
            x->dat->version = kept;
        x->header_text = 0;
        XML_SetCharacterDataHandler(x->parser, nullptr);
    } else if (depth == 1 && x->in_header) {
        x->in_header = false;
    } else if (depth == 1 && x->in_game) {
        for (std::size_t k = x->first; k < x->set->count; ++k) {
            x->set->entries[k].game = x->game;
            x->set->entries[k].cloneof = x->cloneof;
        }
        x->in_game = false;
    }
}

}  // namespace

int datfile_reads_xml()
{
    return 1;
}

// The parts form one document, so a part may end in the middle of a tag and lines are counted
// across them. On failure the entries already added stay in the set; dropping them is left to the
// caller.
int datfile_read_xml(DatSet* set, DatFile* dat, const DatBytes* parts, int count, char* error,
                     std::size_t error_size)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        std::snprintf(error, error_size, "%s: Out of memory.", dat->path);
        return 0;
    }
    XmlRead x{};
    x.set = set;
    x.dat = dat;
    x.parser = parser;
    x.error = error;
    x.error_size = error_size;
    XML_SetUserData(parser, &x);
    XML_SetElementHandler(parser, xml_start, xml_end);
    // Each part fed a MiB at a time: XML_Parse takes an int.
    constexpr std::size_t piece = 1 << 20;
    for (int k = 0; k < count && !x.failed; ++k) {
        const DatBytes& part = parts[k];
        for (std::size_t at = 0; !x.failed;) {
            const std::size_t n = part.size - at < piece ? part.size - at : piece;
            // True for the final piece of the final part alone: it tells expat that the document
            // ends, so that unclosed elements are reported. A single part of 2.5 MiB goes in as 1,
            // 1 and 0.5 MiB, the third marked last.
            const bool last = k == count - 1 && at + n == part.size;
            if (XML_Parse(parser, reinterpret_cast<const char*>(part.bytes + at), static_cast<int>(n), last) ==
                    XML_STATUS_ERROR &&
                !x.failed) {
                char text[200];
                std::snprintf(text, sizeof text, "%s.", XML_ErrorString(XML_GetErrorCode(parser)));
                // Expat's messages start in lower case; "mismatched tag" becomes "Mismatched
                // tag.", like the reader's own.
                if (text[0] >= 'a' && text[0] <= 'z')
                    text[0] = static_cast<char>(text[0] - 'a' + 'A');
                xml_fail(&x, text);
            }
            at += n;
            if (at == part.size)
                break;
        }
    }
    XML_ParserFree(parser);
    return !x.failed;
}

#else

int datfile_reads_xml()
{
    return 0;
}

int datfile_read_xml(DatSet*, DatFile* dat, const DatBytes*, int, char* error, std::size_t error_size)
{
    std::snprintf(error, error_size, "%s: line 1: XML DATs are not supported in this build (give it in clrmamepro form).",
                  dat->path);
    return 0;
}

#endif
