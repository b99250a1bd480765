// respond.cpp - the page server's answers: the replies the routes make and their queuing with the
// headers every answer carries; the access checks and the engine call in.
#include "platform/display/web/respond.h"

#include "platform/display/web/connections.h"
#include "platform/display/web/engine.h"

#include <sys/socket.h>

namespace platform::display::web {

namespace {

// With 'none' as the default, the page loads only what is named here, from this server itself.
// Inline scripts and styles do not run, so page code has to stay in files of its own.
constexpr char kPolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; "
                           "img-src 'self'; connect-src 'self'; media-src 'none'; "
                           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

} // namespace

enum MHD_Result queueReply(MHD_Connection* c, const Reply& reply, const char* cookie,
                           const char* location, bool last) {
    // The engine sends the body after this call has returned, when a temporary Reply such as the
    // one refuse() passes is gone, so it must take a copy.
    MHD_Response* r = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", reply.type.c_str());
    MHD_add_response_header(r, "Content-Security-Policy", kPolicy);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    if (cookie) MHD_add_response_header(r, "Set-Cookie", cookie);
    if (location) MHD_add_response_header(r, "Location", location);
    // The engine reads this header too and closes the connection once the answer is out.
    if (last) MHD_add_response_header(r, "Connection", "close");
    enum MHD_Result ok = MHD_queue_response(c, reply.status, r);
    // A queued response holds its own reference; this gives up ours, which must happen whether
    // queuing worked or not.
    MHD_destroy_response(r);
    return ok;
}

enum MHD_Result refuse(MHD_Connection* c, unsigned status, const char* text) {
    return queueReply(c, errorReply(status, text), nullptr, nullptr, true);
}

enum MHD_Result refuseBody(MHD_Connection* c) {
    // Written by hand, so the length must follow the text: "Request body too large." is 23
    // characters, and its newline makes 24.
    static const char k413[] = "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain\r\n"
                               "Content-Length: 24\r\nConnection: close\r\n\r\n"
                               "Request body too large.\n";
    (void)!send(descriptorOf(c), k413, sizeof k413 - 1, MSG_NOSIGNAL | MSG_DONTWAIT); // best effort
    return MHD_NO;
}

enum MHD_Result queueStream(MHD_Connection* c) {
    int fd = descriptorOf(c);
    MHD_Response* r = openStream(c, fd);
    // openStream() has already taken its entry off the list when it returns null.
    if (!r) return queueReply(c, errorReply(503, "no stream"));
    streamBegun(fd);
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    enum MHD_Result ok = MHD_queue_response(c, 200, r);
    // If queuing failed, this drops the last reference and the stream's free callback removes it
    // from the open ones. Otherwise the stream lives until the engine is done with the response.
    MHD_destroy_response(r);
    return ok;
}

Reply jsonReply(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
}

Reply errorReply(unsigned status, std::string text) {
    Reply r;
    r.status = status;
    r.type = "text/plain; charset=utf-8";
    r.body = std::move(text) + "\n";
    return r;
}

std::string Request::arg(const char* name) const {
    // Arguments come from the query string, for a POST as well. A missing argument and one without
    // a value both read as empty.
    const char* v = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    return v ? v : "";
}

} // namespace platform::display::web
