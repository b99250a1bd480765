// api.cpp - the program's routes under their prefixes: the token check (bearer or page cookie),
// the body, and the answer queued at once or, for a late one, with the connection suspended
// until it comes. The server's answer callback hands such requests here.
#include "platform/display/web/api.h"

#include "platform/display/web/server.h"

#include <microhttpd.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unordered_map>

namespace platform::display::web {

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr char kPolicy[] = "default-src 'none'; sandbox; frame-ancestors 'none'";

struct Route {
    ApiHandler handler;
    bool page = false; // reached with the page's cookie, not the bearer token
    std::string title; // of a page, for its link
};

struct Call {
    std::uint64_t serial = 0;
    MHD_Connection* connection = nullptr;
    ApiRequest request;
    bool started = false;   // handed to the handler
    bool suspended = false; // waits for a late answer
    bool answered = false;
    ApiReply reply;
};

struct Routes {
    std::map<std::string, Route> prefixes;
    std::unordered_map<std::uint64_t, Call*> calls; // the requests not yet completed
    std::uint64_t nextSerial = 1;
    std::function<void()> wake;
    std::unique_ptr<Timer> waker;
};

Routes& routes() {
    static Routes r;
    return r;
}

bool isCall(void* state) {
    if (!state) return false;
    auto* call = static_cast<Call*>(state);
    // The pointer is compared before it is read: a state of the server's is never one of these.
    for (const auto& [serial, c] : routes().calls)
        if (c == call) return true;
    return false;
}

const Route* routeFor(std::string_view path) {
    for (const auto& [prefix, route] : routes().prefixes) {
        std::string_view bare(prefix.data(), prefix.size() - 1);
        if (path.substr(0, prefix.size()) == prefix || path == bare) return &route;
    }
    return nullptr;
}

const char* header(MHD_Connection* c, const char* name) {
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

bool bearerGiven(MHD_Connection* c, const std::string& token) {
    const char* auth = header(c, "Authorization");
    if (!auth || strncasecmp(auth, "Bearer ", 7) != 0) return false;
    std::string_view given(auth + 7);
    while (!given.empty() && given.front() == ' ')
        given.remove_prefix(1);
    return sameSecret(given, token);
}

// A browser says where a request comes from; only the server's own pages may call.
bool crossSite(MHD_Connection* c, const std::vector<std::string>& hosts) {
    const char* site = header(c, "Sec-Fetch-Site");
    if (site && std::strcmp(site, "same-origin") != 0 && std::strcmp(site, "none") != 0)
        return true;
    const char* origin = header(c, "Origin");
    if (!origin) return false;
    for (const std::string& h : hosts)
        if (strcasecmp(origin, ("http://" + h).c_str()) == 0) return false;
    return true;
}

bool bodyTooLarge(MHD_Connection* c) {
    const char* length = header(c, "Content-Length");
    if (!length) return false;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(length, length + std::strlen(length), n);
    return ec != std::errc() || n > kMaxBody;
}

enum MHD_Result collect(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* into = static_cast<std::map<std::string, std::string>*>(cls);
    into->emplace(key ? key : "", value ? value : "");
    return MHD_YES;
}

enum MHD_Result collectHeader(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* into = static_cast<std::map<std::string, std::string>*>(cls);
    std::string name(key ? key : "");
    for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    into->emplace(std::move(name), value ? value : "");
    return MHD_YES;
}

// The server takes the body over and frees it once it is sent: a reply of many megabytes is
// never copied on the loop.
MHD_Response* responseOf(std::string body) {
    auto* held = new std::string(std::move(body));
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        held->size(), held->data(), [](void* p) { delete static_cast<std::string*>(p); }, held);
    if (!r) delete held;
    return r;
}

enum MHD_Result send(MHD_Connection* c, ApiReply reply, const std::string& token = {}) {
    for (auto at = reply.body.find("@TOKEN@"); reply.withToken && at != std::string::npos;
         at = reply.body.find("@TOKEN@", at + token.size()))
        reply.body.replace(at, 7, token);
    MHD_Response* r = responseOf(std::move(reply.body));
    if (!r) return MHD_NO;
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(r, name.c_str(), value.c_str());
    MHD_add_response_header(r, "Content-Type", reply.type.c_str());
    MHD_add_response_header(r, "Content-Security-Policy",
                            reply.policy.empty() ? kPolicy : reply.policy.c_str());
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    if (reply.status == 401) MHD_add_response_header(r, "WWW-Authenticate", "Bearer");
    enum MHD_Result ok = MHD_queue_response(c, reply.status, r);
    MHD_destroy_response(r);
    return ok;
}

// 0 when the request may go on, else the status it is refused with and why: a page's requests
// carry the cookie and only read, the interface's carry the bearer token.
unsigned refusal(MHD_Connection* c, const Route& route, std::string_view method,
                 const ApiAccess& access, const char*& why) {
    if (route.page && !access.cookie) {
        why = "No token: open the address printed at start-up.";
        return 403;
    }
    if (!route.page && !bearerGiven(c, access.token)) {
        why = "Send the token printed at start-up as \"Authorization: Bearer TOKEN\".";
        return 401;
    }
    if (access.shown) access.shown();
    if (crossSite(c, access.hosts)) {
        why = "No requests from other sites.";
        return 403;
    }
    if (route.page && method != "GET") {
        why = "Pages are only read.";
        return 405;
    }
    return 0;
}

// The first call, headers in: checked before any of the body is read.
enum MHD_Result begin(MHD_Connection* c, std::string_view method, std::string_view path,
                      const ApiAccess& access, void** state) {
    const Route* route = routeFor(path);
    if (!route) return send(c, textReply(404, "Not found."));
    const char* why = nullptr;
    if (unsigned status = refusal(c, *route, method, access, why))
        return send(c, textReply(status, why));
    if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE")
        return send(c, textReply(405, "Not a method of this interface."));
    if (bodyTooLarge(c)) return send(c, textReply(413, "Request body too large."));
    Routes& r = routes();
    auto* call = new Call;
    call->serial = r.nextSerial++;
    call->connection = c;
    call->request.method = std::string(method);
    call->request.path = std::string(path);
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect, &call->request.query);
    MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &call->request.headers);
    r.calls[call->serial] = call;
    *state = call;
    return MHD_YES;
}

Respond responder(std::uint64_t serial) {
    return [serial](ApiReply reply) {
        Routes& r = routes();
        auto it = r.calls.find(serial);
        if (it == r.calls.end() || it->second->answered) return;
        Call* call = it->second;
        call->answered = true;
        call->reply = std::move(reply);
        if (!call->suspended) return; // still inside the handler: queued on its return
        call->suspended = false;
        MHD_resume_connection(call->connection);
        if (r.waker && !r.waker->armed()) r.waker->arm(0);
    };
}

// The last call, body in: the handler's answer now, or the connection rests until it comes.
enum MHD_Result finish(Call* call, const std::string& token) {
    if (!call->started) {
        call->started = true;
        // The handler may be taken off meanwhile; the request then finds none.
        const Route* route = routeFor(call->request.path);
        if (!route) return send(call->connection, textReply(404, "Not found."));
        route->handler(call->request, responder(call->serial));
    }
    if (call->answered) return send(call->connection, std::move(call->reply), token);
    call->suspended = true;
    MHD_suspend_connection(call->connection);
    return MHD_YES;
}

} // namespace

void registerRoutes(const std::string& prefix, ApiHandler handler) {
    Routes& r = routes();
    if (handler)
        r.prefixes[prefix] = Route{std::move(handler), false, {}};
    else
        r.prefixes.erase(prefix);
}

void registerPage(const std::string& prefix, const std::string& title, ApiHandler handler) {
    if (!handler) return registerRoutes(prefix, nullptr);
    routes().prefixes[prefix] = Route{std::move(handler), true, title};
    std::string address = addressOf(prefix);
    if (!address.empty())
        std::fprintf(stderr, "tarnwick: the %s is at %s\n", title.c_str(), address.c_str());
}

std::string pageLinks() {
    std::string out;
    for (const auto& [prefix, route] : routes().prefixes)
        if (route.page) // the program's own texts: nothing in them needs quoting
            out += "<a href=\"" + prefix + "\">" + route.title + "</a>";
    return out;
}

bool isPage(std::string_view path) {
    const Route* route = routeFor(path);
    return route && route->page;
}

ApiReply textReply(unsigned status, std::string text) {
    ApiReply r;
    r.status = status;
    r.type = "text/plain; charset=utf-8";
    r.body = std::move(text) + "\n";
    return r;
}

bool apiTakes(std::string_view path, void* state) {
    return state ? isCall(state) : routeFor(path) != nullptr;
}

int apiAnswer(MHD_Connection* c, std::string_view method, std::string_view path,
              const ApiAccess& access, const char* data, std::size_t* dataSize, void** state) {
    if (!*state) return begin(c, method, path, access, state);
    auto* call = static_cast<Call*>(*state);
    if (*dataSize != 0) {
        if (call->request.body.size() + *dataSize > kMaxBody) return MHD_NO; // chunked, too long
        call->request.body.append(data, *dataSize);
        *dataSize = 0;
        return MHD_YES;
    }
    return finish(call, access.token);
}

bool apiCompleted(void** state) {
    if (!isCall(*state)) return false;
    auto* call = static_cast<Call*>(*state);
    routes().calls.erase(call->serial);
    delete call;
    *state = nullptr;
    return true;
}

void apiStop() {
    for (auto& [serial, call] : routes().calls) {
        if (!call->suspended) continue;
        call->answered = true;
        call->reply = textReply(503, "The server is stopping.");
        call->suspended = false;
        MHD_resume_connection(call->connection);
    }
    routes().waker.reset();
}

void setApiWake(std::function<void()> wake) {
    Routes& r = routes();
    r.wake = std::move(wake);
    if (!r.wake) {
        r.waker.reset();
        return;
    }
    r.waker = std::make_unique<Timer>([] {
        if (routes().wake) routes().wake();
    });
}

} // namespace platform::display::web
