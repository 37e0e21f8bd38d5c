// SPDX-License-Identifier: Zlib
// xml.h -- a small, strict XML reader for checking the package's SVG output.
//
// It reads the subset a picture uses (a declaration, elements, attributes in
// double or single quotes, character data, the five predefined entities and
// numeric character references, comments) and refuses anything that is not
// well-formed: mismatched or unclosed tags, a repeated attribute, a stray
// "<" or "&", characters XML cannot hold, bytes that are not UTF-8, or more
// than one root element.

#ifndef CARTKIT_TESTS_XML_H
#define CARTKIT_TESTS_XML_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Turns a whole SVG or other XML document, held in memory, into a tree of nodes that the tests can
// search. xml_parse first checks the bytes as UTF-8, then moves one shared Reader over them by
// recursive descent: the helpers advance its position and, on failure, leave the reason in it. The
// character check has to come first, because the later steps take bytes of 0x80 and up as they are
// and count on there being no zero byte. Each node owns its children, so the pointers xml_find
// collects last only as long as the root.
struct XmlNode {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::vector<std::unique_ptr<XmlNode>> children;
    std::string text;  // all character data directly inside, entities resolved
};

namespace xml_detail {

// The cursor the helpers share. s is a reference, so the document must outlive the Reader; at
// never passes s.size(), which keeps the compare calls on s from throwing.
struct Reader {
    const std::string& s;
    std::size_t at;
    std::string error;
};

// Keeps the first reason only, and returns false so that a caller can fail and return in one
// statement. The byte given is where reading stood: for a mismatched end tag, just after its name.
inline bool fail(Reader& r, const char* why)
{
    if (r.error.empty())
        r.error = std::string(why) + " at byte " + std::to_string(r.at);
    return false;
}

// Checks that all of s is UTF-8 of characters XML 1.0 allows.
inline bool valid_chars(const std::string& s, std::string* error)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), k = 0;
    while (k < n) {
        std::uint32_t c = p[k];
        // The length follows from the lead byte. C0 and C1 could only begin overlong forms and F5
        // and up only values past 0x10FFFF, so they get 0, as does a stray continuation byte.
        int len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || k + len > n)
            return *error = "not UTF-8 at byte " + std::to_string(k), false;
        if (len > 1) {
            // Keeps the lead byte's payload bits: 5, 4 or 3 for lengths 2, 3 and 4. E2 82 AC gives
            // 2, then 0x82, then 0x20AC.
            c &= 0x7F >> len;
            for (int j = 1; j < len; ++j) {
                if ((p[k + j] & 0xC0) != 0x80)
                    return *error = "not UTF-8 at byte " + std::to_string(k), false;
                c = (c << 6) | (p[k + j] & 0x3F);
            }
            // Length 2 needs no test here, since a lead of C2 or more already gives at least 0x80.
            // E0 80 80 decodes to 0 and is refused; so is F4 90 80 80, which gives 0x110000.
            if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
                return *error = "overlong UTF-8 at byte " + std::to_string(k), false;
        }
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0xD800 && c < 0xE000) || c == 0xFFFE ||
            c == 0xFFFF)
            return *error = "character XML cannot hold at byte " + std::to_string(k), false;
        k += static_cast<std::size_t>(len);
    }
    return true;
}

// A colon is an ordinary name character, so a prefixed name stays one string and no namespace is
// resolved.
inline bool name_char(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80 ||
           (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
}

inline bool read_name(Reader& r, std::string* name)
{
    std::size_t from = r.at;
    while (r.at < r.s.size() && name_char(r.s[r.at], r.at == from))
        ++r.at;
    if (r.at == from)
        return fail(r, "name expected");
    *name = r.s.substr(from, r.at - from);
    return true;
}

inline void skip_space(Reader& r)
{
    while (r.at < r.s.size() && (r.s[r.at] == ' ' || r.s[r.at] == '\t' || r.s[r.at] == '\n' || r.s[r.at] == '\r'))
        ++r.at;
}

// Character data up to the next "<" (or the closing quote q), entities resolved.
inline bool read_text(Reader& r, char q, std::string* out)
{
    // Stops on the delimiter without consuming it, and also returns true at the end of the input,
    // so the caller must check which it met. For element text q is 0, which matches nothing in a
    // checked document.
    while (r.at < r.s.size() && r.s[r.at] != '<' && r.s[r.at] != q) {
        char c = r.s[r.at];
        if (c == '&') {
            // The limit allows at most 11 characters between "&" and ";", so a bare "&" doesn't
            // pair with a semicolon far away.
            std::size_t semi = r.s.find(';', r.at);
            if (semi == std::string::npos || semi - r.at > 12)
                return fail(r, "bad entity");
            std::string e = r.s.substr(r.at + 1, semi - r.at - 1);
            if (e == "amp") *out += '&';
            else if (e == "lt") *out += '<';
            else if (e == "gt") *out += '>';
            else if (e == "quot") *out += '"';
            else if (e == "apos") *out += '\'';
            else if (e.size() > 1 && e[0] == '#') {
                // Both "#x41" and "#65" give 65, "A". A reference of 0x80 or more becomes a single
                // "?", so tests can't compare such characters by value.
                unsigned long v = e[1] == 'x' ? std::stoul(e.substr(2), nullptr, 16) : std::stoul(e.substr(1));
                if (v < 0x80) *out += static_cast<char>(v);
                else *out += "?";
            } else {
                return fail(r, "unknown entity");
            }
            r.at = semi + 1;
            continue;
        }
        if (q != 0 && c == '<')
            return fail(r, "'<' in an attribute");
        *out += c;
        ++r.at;
    }
    return true;
}

// Skips whitespace, comments and "<?...?>" in any number and order. A DOCTYPE is left in place,
// and read_element then refuses it for want of a name.
inline bool skip_misc(Reader& r)
{
    for (;;) {
        skip_space(r);
        if (r.s.compare(r.at, 4, "<!--") == 0) {
            std::size_t end = r.s.find("-->", r.at + 4);
            if (end == std::string::npos)
                return fail(r, "unclosed comment");
            r.at = end + 3;
        } else if (r.s.compare(r.at, 2, "<?") == 0) {
            std::size_t end = r.s.find("?>", r.at + 2);
            if (end == std::string::npos)
                return fail(r, "unclosed declaration");
            r.at = end + 2;
        } else {
            return true;
        }
    }
}

inline bool read_element(Reader& r, XmlNode* node, int depth)
{
    // Bounds the recursion: the root is depth 0, so 65 nested levels are read and the next is
    // refused.
    if (depth > 64)
        return fail(r, "too deep");
    if (r.at >= r.s.size() || r.s[r.at] != '<')
        return fail(r, "'<' expected");
    ++r.at;
    if (!read_name(r, &node->name))
        return false;
    for (;;) {
        // Remembers the position to tell whether any space was skipped. The tag's end is tested
        // first because it needs none, while a="1"b="2" is refused.
        std::size_t before = r.at;
        skip_space(r);
        if (r.s.compare(r.at, 2, "/>") == 0) {
            r.at += 2;
            return true;
        }
        if (r.at < r.s.size() && r.s[r.at] == '>') {
            ++r.at;
            break;
        }
        if (r.at == before)
            return fail(r, "space expected before an attribute");
        std::string key, value;
        if (!read_name(r, &key))
            return false;
        skip_space(r);
        if (r.at >= r.s.size() || r.s[r.at] != '=')
            return fail(r, "'=' expected");
        ++r.at;
        skip_space(r);
        if (r.at >= r.s.size() || (r.s[r.at] != '"' && r.s[r.at] != '\''))
            return fail(r, "quoted value expected");
        char q = r.s[r.at++];
        if (!read_text(r, q, &value))
            return false;
        if (r.at >= r.s.size() || r.s[r.at] != q)
            return fail(r, "unclosed value");
        ++r.at;
        // emplace leaves an existing key alone and reports false, which is how a repeated
        // attribute is found.
        if (!node->attrs.emplace(key, value).second)
            return fail(r, "repeated attribute");
    }
    for (;;) {
        // Appends on every pass, so text around children and comments runs together: "a<b/>c"
        // leaves "ac" in text.
        if (!read_text(r, 0, &node->text))
            return false;
        if (r.at >= r.s.size())
            return fail(r, "unclosed element");
        if (r.s.compare(r.at, 4, "<!--") == 0) {
            std::size_t end = r.s.find("-->", r.at + 4);
            if (end == std::string::npos)
                return fail(r, "unclosed comment");
            r.at = end + 3;
            continue;
        }
        if (r.s.compare(r.at, 2, "</") == 0) {
            r.at += 2;
            std::string name;
            if (!read_name(r, &name))
                return false;
            if (name != node->name)
                return fail(r, "mismatched end tag");
            skip_space(r);
            if (r.at >= r.s.size() || r.s[r.at] != '>')
                return fail(r, "'>' expected");
            ++r.at;
            return true;
        }
        // Reading stands on a "<" that opens neither a comment nor an end tag, so it must begin a
        // child. CDATA sections and processing instructions inside an element fail there, as no
        // name follows.
        node->children.push_back(std::make_unique<XmlNode>());
        if (!read_element(r, node->children.back().get(), depth + 1))
            return false;
    }
}

}  // namespace xml_detail

// Parses a whole document. Returns its root, or null with the reason in *error.
inline std::unique_ptr<XmlNode> xml_parse(const std::string& doc, std::string* error)
{
    if (!xml_detail::valid_chars(doc, error))
        return nullptr;
    xml_detail::Reader r{doc, 0, ""};
    auto root = std::make_unique<XmlNode>();
    if (!xml_detail::skip_misc(r) || !xml_detail::read_element(r, root.get(), 0) || !xml_detail::skip_misc(r)) {
        *error = r.error;
        return nullptr;
    }
    // Whatever skip_misc couldn't pass is a second root or stray text.
    if (r.at != doc.size()) {
        *error = "content after the root element at byte " + std::to_string(r.at);
        return nullptr;
    }
    return root;
}

// Every element named name in the tree, in document order.
inline void xml_find(const XmlNode& node, const std::string& name, std::vector<const XmlNode*>* out)
{
    // Tests the node itself before its children, which gives document order. Matches are added to
    // what *out already holds.
    if (node.name == name)
        out->push_back(&node);
    for (const auto& child : node.children)
        xml_find(*child, name, out);
}

#endif
