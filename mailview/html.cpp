// html.cpp - looking for addresses outside the message in its HTML, and the frame's policy. The
// policy does the blocking; the look only tells the reader that something was blocked.
#include "mailview/html.h"

#include <cctype>

namespace mailview {

namespace {

bool isSpaceOrQuote(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
}

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ||
           c == ':';
}

std::string lowerWordBefore(std::string_view html, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(html[start - 1])) ||
                         html[start - 1] == '-' || html[start - 1] == '@'))
        --start;
    std::string word(html.substr(start, end - start));
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// The name of the tag an attribute at pos stands in.
std::string tagAt(std::string_view html, std::size_t pos) {
    std::size_t open = html.rfind('<', pos);
    if (open == std::string_view::npos) return {};
    std::size_t end = open + 1;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end])))
        ++end;
    return lowerWordBefore(html, end);
}

// Whether the "//" at pos begins an address that a browser would load by itself.
bool loadedAt(std::string_view html, std::size_t pos) {
    std::size_t at = pos;
    while (at > 0 && isSchemeChar(html[at - 1]))
        --at;
    while (at > 0 && isSpaceOrQuote(html[at - 1]))
        --at;
    if (at == 0) return false;
    char before = html[at - 1];
    if (before == '(' || before == ',') return true; // url(...), image-set(...), srcset lists
    if (lowerWordBefore(html, at) == "@import") return true;
    if (before != '=') return false; // text that only mentions an address
    std::size_t name = at - 1;
    while (name > 0 && isSpaceOrQuote(html[name - 1]))
        --name;
    std::string attribute = lowerWordBefore(html, name);
    if (attribute == "href") return tagAt(html, at) == "link";
    return attribute != "action" && attribute != "formaction" && attribute != "cite";
}

} // namespace

bool refersOutside(std::string_view html) {
    for (auto at = html.find("//"); at != std::string_view::npos; at = html.find("//", at + 2))
        if (loadedAt(html, at)) return true;
    return false;
}

std::string framePolicy(bool remote) {
    std::string outside = remote ? " http: https:" : "";
    return "default-src 'none'; img-src data:" + outside + "; style-src 'unsafe-inline'" + outside +
           "; font-src data:" + outside +
           "; base-uri 'none'; form-action 'none'; frame-ancestors 'self'; sandbox";
}

} // namespace mailview
