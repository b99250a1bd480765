// respond.h - the answers the page server queues on a connection, each with the headers every
// answer carries. The access checks and the engine's answer callback call them.
#pragma once

#include "platform/display/web/server.h"

#include <microhttpd.h>

namespace platform::display::web {

enum MHD_Result queueReply(MHD_Connection* c, const Reply& reply, const char* cookie = nullptr,
                           const char* location = nullptr, bool last = false);
// A refused request is answered and its connection closed: nothing more of it is read.
enum MHD_Result refuse(MHD_Connection* c, unsigned status, const char* text);
// The engine takes no answer while a body comes in: this one goes straight out, and the
// connection is dropped with the rest of the body unread.
enum MHD_Result refuseBody(MHD_Connection* c);
// The live event stream of the page.
enum MHD_Result queueStream(MHD_Connection* c);

} // namespace platform::display::web
