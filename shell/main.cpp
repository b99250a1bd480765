// main.cpp - the entry of both executables: the program's usage and version texts, its layer
// set-up and WinMain, handed to the host's run().
#include "shell/host.h"

namespace {

// The compiler joins these adjacent literals into one string, so each piece must end in its own \n
// or the next one runs on in the same line. The text only describes the options: smtpSetUpHost
// acts on the port, listen and tlsPort values it is handed, so a change to their meaning there has
// to be repeated here by hand.
constexpr char kUsage[] =
    "usage: tarnwick [--root DIR] [--port N] [--smtps-port N] [--listen ADDR]\n"
    "                [--web ADDR:PORT | --no-web] [--new-token] [--console=all|events|off]\n"
    "                [--minimized] [--help] [--version]\n"
    "       tarnwick [--root DIR] --add-user NAME   (the password on standard input)\n"
    "  --root DIR    directory that stands for drive C: (default $XDG_DATA_HOME/tarnwick or\n"
    "                ~/.local/share/tarnwick); it holds WINDOWS (the profile) and TEMP (spool)\n"
    "  --port N      port to listen on instead of the smtp service's\n"
    "  --smtps-port N  a second port whose connections start in TLS (usually 465)\n"
    "  --add-user NAME  adds NAME (or sets its password) in the users file of Auth=file,\n"
    "                reading the password from standard input, and ends\n"
    "  --listen ADDR the one IPv4 address to take mail on (default: every address), e.g.\n"
    "                127.0.0.1 for this machine only\n"
    "  --web ADDR:PORT  where the status window's page is served (default 127.0.0.1:8025;\n"
    "                port 0: any free one; [::1]:PORT for IPv6); the address and its access\n"
    "                token are printed at start-up\n"
    "  --new-token   a new access token for the page; without it the root keeps its token\n"
    "                across restarts (in WINDOWS/tarnwick.tok, readable by this user only)\n"
    "  --no-web      no page: boxes and the chooser are answered on the console\n"
    "  --console=all|events|off  what of the event log the console prints: all of it\n"
    "                (the default); events: connections, deliveries and errors, without\n"
    "                the commands, replies and message text; off: none of it. The window and\n"
    "                the page keep the whole log; error boxes are always printed\n"
    "  --minimized   start with the status window minimised\n"
    "  --help        show this text\n"
    "  --version     show the version\n";

// TARNWICK_VERSION comes from the project's version in the build.
constexpr char kVersion[] = "tarnwick " TARNWICK_VERSION "\n";

} // namespace

// Nothing of the mail server runs in here directly: main fills in a table of two texts and two
// functions, and run() drives the program from it.
int main(int argc, char** argv) {
    platform::host::Program program;
    program.usage = kUsage;
    program.version = kVersion;
    // Stored, not called: the port and address it needs exist only once the command line has been
    // read. It must run before WinMain, whose start-up relies on the resources and the "smtp" port
    // it sets.
    program.setUp = smtpSetUpHost;
    program.winMain = WinMain;
    // The result becomes the exit status, so an init system sees WinMain's own codes, such as 7
    // (EXIT_PORT_IN_USE) when the SMTP port is taken.
    return platform::host::run(argc, argv, program);
}
