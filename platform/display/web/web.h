// web.h - the web display: the window model rendered in a browser page served on loopback, with
// boxes, the file chooser and the text viewer answered there. main() starts and stops it; WinExec
// hands it the files to show.
#pragma once

#include <string>

namespace platform::display::web {

struct Options {
    std::string address = "127.0.0.1"; // IPv4 or IPv6 literal
    int port = 8025;                   // 0: any free port
    std::string tokenFile;             // where the token is kept across restarts; empty: not kept
    bool newToken = false;             // a new token even when one is kept
};

// Listens and starts rendering; the served address, token included, goes to url, and warning
// tells what went wrong but did not stop it. On failure nothing runs and error says why.
bool start(const Options& options, std::string& url, std::string& warning, std::string& error);
// Lets every open page go and stops serving.
void stop();
bool running();
// A page follows the model live at this moment.
bool browserConnected();

// Opens a viewer window titled title in the page with a copy of the file's text, taken now. false
// when no page is there to show it, or the file cannot be read or is too large; the oldest of too
// many closes.
bool showTextFile(const std::string& path, const std::string& title);

// The window property that holds a window's icon, which the page draws for it; empty: none.
void setIconProperty(std::string name);

} // namespace platform::display::web
