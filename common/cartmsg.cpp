// SPDX-License-Identifier: Zlib
// cartmsg.cpp -- the programs' messages and the text they print of names
// and titles (cartio.h): one line on standard error, bytes made safe for a
// report's line, and escaped for JSON and XML.

#include "cartio.h"
#include "progress.h"

#include <cstdarg>

#ifdef __EMSCRIPTEN__
// The module's, in web/cartkit.cpp: hands the kind of the lines that follow
// to the page.
extern "C" void cartkit_message_kind(int kind);
#endif

void cart_kind(CartKind kind)
{
#ifdef __EMSCRIPTEN__
    // What was written before is of the kind said before.
    std::fflush(stderr);
    cartkit_message_kind(kind);
#else
    (void)kind;
#endif
}

void cart_say(CartKind kind, const char* format, ...)
{
    cart_kind(kind);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// One line on standard error, as every message of the package is written.
static void cart_message(CartKind kind, const char* name, const char* text)
{
    progress_clear();
    cart_kind(kind);
    std::fprintf(stderr, "%s: %s\n", name, text);
}

int cart_fail(const char* name, const char* text, int status)
{
    cart_message(CART_KIND_ERROR, name, text);
    return status;
}

void cart_warn(const char* name, const char* text)
{
    cart_message(CART_KIND_WARNING, name, text);
}

void cart_note(const char* name, const char* text)
{
    cart_message(CART_KIND_NOTE, name, text);
}

void cart_put_clean(std::FILE* fp, const char* text, std::size_t max)
{
    for (std::size_t k = 0; k < max && text[k] != 0; ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        std::putc(c < 0x20 || c == 0x7F ? '.' : c, fp);
    }
}

// Writes code point c (below 0x10000) in UTF-8.
static void cart_put_utf8(std::FILE* fp, std::uint32_t c)
{
    std::fputc(static_cast<int>(0xE0 | (c >> 12)), fp);
    std::fputc(static_cast<int>(0x80 | ((c >> 6) & 0x3F)), fp);
    std::fputc(static_cast<int>(0x80 | (c & 0x3F)), fp);
}

// An ASCII byte c as how escapes it.
static void cart_put_ascii(std::FILE* fp, unsigned c, CartEscape how)
{
    const bool control = c < 0x20 || c == 0x7F;
    if (how == CART_ESCAPE_XML) {
        const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
        if (entity)
            std::fputs(entity, fp);
        else
            std::fputc(control ? '.' : static_cast<int>(c), fp);
    } else if (c == '"' || c == '\\') {
        std::fprintf(fp, "\\%c", c);
    } else if (c == '\n' || c == '\t') {
        std::fputs(c == '\n' ? "\\n" : "\\t", fp);
    } else if (control) {
        std::fprintf(fp, "\\u%04X", c);
    } else {
        std::fputc(static_cast<int>(c), fp);
    }
}

void cart_put_escaped(std::FILE* fp, const char* text, std::size_t len, CartEscape how)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + len;
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            cart_put_ascii(fp, c, how);
            ++p;
            continue;
        }
        std::uint32_t cp = 0;
        int n = cartsys_utf8_length(p, end, &cp, false);
        // The two noncharacters XML refuses.
        if (how == CART_ESCAPE_XML && (cp == 0xFFFE || cp == 0xFFFF))
            n = 0;
        if (n != 0) {
            std::fwrite(p, 1, static_cast<std::size_t>(n), fp);
            p += n;
            continue;
        }
        const bool kana = how == CART_ESCAPE_XML && c >= 0xA1 && c <= 0xDF;
        cart_put_utf8(fp, kana ? 0xFF61 + (c - 0xA1) : 0xFFFD);
        ++p;
    }
}
