// access.h - the checks every request to the page server passes as soon as its headers are in:
// the Host header, the run's token in a cookie, the token header on what changes state, the size
// of the body. The engine's answer callback calls them.
#pragma once

#include <microhttpd.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::display::web {

// What a request that passed the first checks carries to its later calls.
struct Pending {
    bool page = false; // the token header: made by the page's own script
    std::size_t body = 0;
};

// The first call of a request to the page's own routes: refuses it, redirects a token given in
// the address to its cookie, or leaves a Pending in state.
enum MHD_Result checkPageRequest(MHD_Connection* c, std::string_view method, std::string_view path,
                                 void** state);
// A request to the program's routes: the same first checks, then their own rules of token and body.
enum MHD_Result checkProgramRequest(MHD_Connection* c, std::string_view method,
                                    std::string_view path, const char* data, size_t* dataSize,
                                    void** state);
// The page's routes take their arguments from the address: a body is counted and dropped.
enum MHD_Result countBody(MHD_Connection* c, Pending& pending, size_t* dataSize);

} // namespace platform::display::web
