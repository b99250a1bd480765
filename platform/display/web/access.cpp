// access.cpp - the page server's access checks, run when a request's headers are in and before
// any of its body is read; the engine's answer callback calls in.
#include "platform/display/web/access.h"

#include "platform/display/web/api.h"
#include "platform/display/web/connections.h"
#include "platform/display/web/engine.h"
#include "platform/display/web/respond.h"

#include <charconv>
#include <cstring>
#include <strings.h>

namespace platform::display::web {

namespace {

constexpr char kCookie[] = "tarnwick_token";
constexpr char kTokenHeader[] = "X-Tarnwick-Token";
constexpr std::size_t kMaxBody = 4096;

// What a page opened without the token is told: where the daemon printed its address.
constexpr char kWhereToken[] =
    "open the address the daemon printed at start-up, the line \"the status window is at "
    "http://...?token=...\": on its console, or in the journal when it runs as a service "
    "(journalctl -u SERVICE | grep 'status window is at'). The token stays the same across "
    "restarts of the same root until the daemon is started with --new-token.";

const char* header(MHD_Connection* c, enum MHD_ValueKind kind, const char* name) {
    return MHD_lookup_connection_value(c, kind, name);
}

bool hostAllowed(MHD_Connection* c) {
    const char* host = header(c, MHD_HEADER_KIND, "Host");
    if (!host) return false;
    for (const std::string& h : server().hosts)
        if (strcasecmp(host, h.c_str()) == 0) return true;
    return false;
}

// A request the page's script made: the token header, and no sign of another site.
bool fromPage(MHD_Connection* c) {
    const char* token = header(c, MHD_HEADER_KIND, kTokenHeader);
    if (!token || !sameSecret(token, server().token)) return false;
    const char* site = header(c, MHD_HEADER_KIND, "Sec-Fetch-Site");
    if (site && strcmp(site, "same-origin") != 0) return false;
    const char* origin = header(c, MHD_HEADER_KIND, "Origin");
    if (!origin) return true;
    for (const std::string& h : server().hosts)
        if (strcasecmp(origin, ("http://" + h).c_str()) == 0) return true;
    return false;
}

// The body the client says it sends; chunked bodies are counted as they come.
bool bodyTooLarge(MHD_Connection* c) {
    const char* length = header(c, MHD_HEADER_KIND, "Content-Length");
    std::size_t n = 0;
    if (!length) return false;
    auto [end, ec] = std::from_chars(length, length + std::strlen(length), n);
    return ec != std::errc() || n > kMaxBody;
}

const char* givenToken(MHD_Connection* c) {
    return header(c, MHD_GET_ARGUMENT_KIND, "token");
}

bool cookieGiven(MHD_Connection* c) {
    const char* cookie = header(c, MHD_COOKIE_KIND, kCookie);
    return cookie && sameSecret(cookie, server().token);
}

// A page's address with the token: the cookie is set and the browser sent on without it.
enum MHD_Result admit(MHD_Connection* c, std::string_view path) {
    Server& s = server();
    if (!sameSecret(givenToken(c), s.token))
        return refuse(c, 403, (std::string("Wrong token: ") + kWhereToken).c_str());
    tokenShown(descriptorOf(c));
    std::string cookie =
        std::string(kCookie) + "=" + s.token + "; Path=/; HttpOnly; SameSite=Strict";
    std::string to(path);
    return queueReply(c, errorReply(303, "See " + to), cookie.c_str(), to.c_str());
}

} // namespace

enum MHD_Result checkPageRequest(MHD_Connection* c, std::string_view m, std::string_view path,
                                 void** state) {
    int fd = descriptorOf(c);
    requestBegun(fd);
    if (!hostAllowed(c)) return refuse(c, 421, "This server answers only to its own address.");
    if (m != "GET" && m != "POST") return refuse(c, 405, "Only GET and POST are served.");
    if (bodyTooLarge(c)) return refuse(c, 413, "Request body too large.");

    if (m == "GET" && path == "/" && givenToken(c)) return admit(c, path);
    if (!cookieGiven(c)) return refuse(c, 403, (std::string("No token: ") + kWhereToken).c_str());
    tokenShown(fd);
    bool page = fromPage(c);
    if (m == "POST" && !page) return refuse(c, 403, "Changes are taken only from the page itself.");
    *state = new Pending{page};
    return MHD_YES;
}

enum MHD_Result checkProgramRequest(MHD_Connection* c, std::string_view m, std::string_view path,
                                    const char* data, size_t* dataSize, void** state) {
    Server& s = server();
    int fd = descriptorOf(c);
    if (!*state) {
        requestBegun(fd);
        if (!hostAllowed(c)) return refuse(c, 421, "This server answers only to its own address.");
        if (m == "GET" && givenToken(c) && isPage(path)) return admit(c, path);
    }
    ApiAccess access{s.token, cookieGiven(c), s.hosts, [fd] { tokenShown(fd); }};
    return static_cast<enum MHD_Result>(apiAnswer(c, m, path, access, data, dataSize, state));
}

enum MHD_Result countBody(MHD_Connection* c, Pending& pending, size_t* dataSize) {
    pending.body += *dataSize;
    *dataSize = 0;
    return pending.body > kMaxBody ? refuseBody(c) : MHD_YES;
}

// Compares a token in time that does not depend on where the texts differ.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace platform::display::web
