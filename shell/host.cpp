// host.cpp - the layer's set-up for this program: its resources, the receive-buffer figure its
// input rings are sized from, the "notepad" the viewer starts, the status window's icon
// property, and the meaning of --port and --listen. main() calls it before WinMain.
#include "shell/host.h"

#include "platform/display/web/web.h"
#include "platform/resources.h"
#include "platform/sock/config.h"
#include "resources/resources.h"
#include "shell/shell.h"

namespace {

// What a WinSock 1.1 stack typically reported. The input ring is twice this in a signed 16-bit
// count, so it must stay below 16384 whatever Linux's buffers are.
constexpr int REPORTED_RECEIVE_BUFFER = 8192;

} // namespace

WORD wTlsPort;

void smtpSetUpHost(const platform::host::Options& options) {
    platform::setModuleResources(tarnwickResources());
    platform::sock::setReportedReceiveBuffer(REPORTED_RECEIVE_BUFFER);
    platform::sock::setServicePort("smtp", options.port);
    platform::sock::setAnyAddress(options.listen);
    wTlsPort = static_cast<WORD>(options.tlsPort);
    // The viewer's "notepad FILE" is shown in the page when one is there, as Notepad titles it.
    platform::host::setViewerProgram("notepad", " - Notepad");
    platform::display::web::setIconProperty(ICON_PROP);
}
