// api.h - the web display's seam for the program's own routes: a handler registered for a path
// prefix gets every request under it that carries the run's token (as "Authorization: Bearer
// TOKEN" from programs, or in the page's cookie for a page of the program's own), and answers it
// at once or later, always on the loop's thread. The layer knows nothing of what the routes
// mean. The program registers; the server hands the requests over.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MHD_Connection;

namespace platform::display::web {

struct ApiRequest {
    std::string method;                         // GET, POST, PUT or DELETE
    std::string path;                           // the whole path, prefix included
    std::map<std::string, std::string> query;   // the address's arguments, decoded
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string arg(const std::string& name) const {
        auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    }
};

struct ApiReply {
    unsigned status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides the server's own
    std::string policy;     // its Content-Security-Policy; empty: nothing may load or run
    bool withToken = false; // "@TOKEN@" in the body becomes the run's token (a page's script)
};

// Answers a request once; later calls, and calls after its client went, do nothing.
using Respond = std::function<void(ApiReply)>;
using ApiHandler = std::function<void(const ApiRequest&, Respond)>;

// prefix: "/api/v1/"; a request for the prefix without its last slash goes there too. An
// empty handler takes the prefix off again.
void registerRoutes(const std::string& prefix, ApiHandler handler);

// A page of the program's own under prefix ("/mail/"): reached as the status window's page is,
// by its address with "?token=" once and the cookie then, GET only, and from no other site. Its
// address is printed at start-up and the status window's page links to it under title.
void registerPage(const std::string& prefix, const std::string& title, ApiHandler handler);

// An answer in plain text, for errors.
ApiReply textReply(unsigned status, std::string text);

// ---- for the server (server.cpp) ----
struct ApiAccess {
    const std::string& token;
    bool cookie;                           // the request carries the run's token in its cookie
    const std::vector<std::string>& hosts; // the Host values that name the server
    std::function<void()> shown;           // the request carried the token
};
// A request the routes take: its path is under a registered prefix, or its state is theirs.
bool apiTakes(std::string_view path, void* state);
// The engine's answer callback for such a request, from its first call to its last.
int apiAnswer(MHD_Connection* c, std::string_view method, std::string_view path,
              const ApiAccess& access, const char* data, std::size_t* dataSize, void** state);
// The program's pages as links for the status window's page: [{"title","path"}] as HTML.
std::string pageLinks();
// Whether path is the address of one of the program's pages (its prefix).
bool isPage(std::string_view path);
// Frees the state when it is one of these requests'; false otherwise.
bool apiCompleted(void** state);
// Answers every request still waiting with 503, before the engine stops.
void apiStop();
// How a late answer has the engine run: set by the server, called from a timer of its own.
void setApiWake(std::function<void()> wake);

} // namespace platform::display::web
