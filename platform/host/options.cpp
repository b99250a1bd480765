// options.cpp - the host's own command-line options; run() parses with them.
#include "platform/host/startup.h"

#include <arpa/inet.h>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {
namespace {

// Dotted IPv4 only, all four parts: a host name would need a look-up before the bind.
bool parseAddress(const std::string& text, std::uint32_t& addr) {
    in_addr in{};
    if (inet_pton(AF_INET, text.c_str(), &in) != 1) return false;
    // Stays in network byte order, as inet_pton delivers it.
    addr = in.s_addr;
    return true;
}

// 1 to 65535; 0 too when zeroAllowed.
bool parsePort(std::string_view text, int& port, bool zeroAllowed = false) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // Zero passes only for callers that ask for it, as parseWeb does.
    if (value < (zeroAllowed ? 0 : 1) || value > 65535) return false;
    port = value;
    return true;
}

// "127.0.0.1:8025" or "[::1]:8025"; the port may be 0. Empty when taken, else what is wrong.
std::string parseWeb(std::string_view text, Options& options) {
    // The last colon splits, because an IPv6 address has colons of its own: "[::1]:8025" gives
    // "[::1]" and "8025".
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size())
        return "no port (ADDR:PORT, e.g. 127.0.0.1:8025)";
    std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
    // Brackets go, since inet_pton does not accept them. A bare "[]" is left as it is and fails
    // the address check.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Room for an IPv6 address, the larger of the two. The bytes are not used; only whether the
    // text parses matters.
    unsigned char buf[16];
    std::string address(host);
    if (inet_pton(address.find(':') == std::string::npos ? AF_INET : AF_INET6, address.c_str(),
                  buf) != 1)
        return "not a numeric address (127.0.0.1:8025, [::1]:8025)";
    // Parsed into a local, so that options stay untouched until both address and port have passed.
    int number = 0;
    if (!parsePort(port, number, true)) return "not a port number (0 to 65535)";
    options.webAddress = address;
    options.webPort = number;
    options.web = true;
    return {};
}

// The words match exactly, in lower case; log is unchanged when the result is false.
bool parseConsole(std::string_view text, platform::display::ConsoleLog& log) {
    using platform::display::ConsoleLog;
    if (text == "all")
        log = ConsoleLog::All;
    else if (text == "events")
        log = ConsoleLog::Events;
    else if (text == "off")
        log = ConsoleLog::Off;
    else
        return false;
    return true;
}

// One option and what follows it: "--name VALUE" or "--name=VALUE".
struct Argument {
    // A view into argv, so it is valid as long as the argument strings are.
    std::string_view name; // up to any '='
    // No value and an empty one differ: a final "--root" has none, "--root=" has "".
    std::optional<std::string> value;
    bool joined = false; // the value came after '='
};

// Splits argument i; a valued option takes the next argument when it has no '='.
Argument takeArgument(int argc, char** argv, int& i, bool valued) {
    std::string_view arg = argv[i];
    Argument a{arg, std::nullopt, false};
    // Only names starting with "--" are split, so "-h=1" stays whole and ends up reported as an
    // unknown option.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
        a.name = arg.substr(0, eq);
        a.value = std::string(arg.substr(eq + 1));
        a.joined = true;
    } else if (valued && i + 1 < argc) {
        // Advances the caller's index, so the value is not read again as an option. It is taken
        // even if it starts with a dash.
        a.value = argv[++i];
    }
    return a;
}

// Each name here needs its own branch in takeValue, whose last branch treats whatever is left as
// --console.
bool isValued(std::string_view name) {
    return name == "--root" || name == "--port" || name == "--listen" || name == "--web" ||
           name == "--console" || name == "--smtps-port" || name == "--add-user";
}

// Consulted only to refuse a joined value. A flag left out here but handled in parseCommandLine
// would accept "--flag=x" and ignore the x.
bool isFlag(std::string_view name) {
    return name == "--help" || name == "-h" || name == "--version" || name == "--minimized" ||
           name == "--no-web" || name == "--new-token";
}

// A valued option's value into options; empty when taken, else what is wrong with it.
std::string takeValue(std::string_view name, const std::string& value, Options& options) {
    // An empty value is shown as '' so that the message still makes sense: "--port '': not a port
    // number (1 to 65535)".
    std::string shown = std::string(name) + " " + (value.empty() ? "''" : value);
    if (name == "--root") {
        if (value.empty()) return "--root needs a directory";
        options.root = value;
    } else if (name == "--port") {
        if (!parsePort(value, options.port)) return shown + ": not a port number (1 to 65535)";
    } else if (name == "--smtps-port") {
        if (!parsePort(value, options.tlsPort)) return shown + ": not a port number (1 to 65535)";
    } else if (name == "--add-user") {
        if (value.empty()) return "--add-user needs a user name";
        // run() passes this string to the program's winMain and returns its result, without
        // starting the web display or the console.
        options.programCommand = "--add-user " + value;
    } else if (name == "--listen") {
        if (!parseAddress(value, options.listen))
            return shown + ": not a dotted IPv4 address (e.g. 127.0.0.1)";
    } else if (name == "--web") {
        if (std::string why = parseWeb(value, options); !why.empty()) return shown + ": " + why;
    } else if (!parseConsole(value, options.console)) {
        return shown + ": not all, events or off";
    }
    return {};
}

} // namespace

// Applies arguments in order and stops at the first one that is bad or asks for help or the
// version. On Bad, error says why, and options may already hold the values of earlier arguments.
CommandLine parseCommandLine(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string_view whole = argv[i];
        // The name is needed before the split, because takeArgument must know whether it may
        // consume the next argument.
        bool valued = isValued(whole.substr(0, whole.find('=')));
        Argument a = takeArgument(argc, argv, i, valued);
        if (valued) {
            // Happens only when a valued option is the last argument and has no '='.
            if (!a.value) {
                error = std::string(a.name) + " needs a value";
                return CommandLine::Bad;
            }
            error = takeValue(a.name, *a.value, options);
            if (!error.empty()) return CommandLine::Bad;
        } else if (isFlag(a.name) && a.joined) {
            // Tested ahead of the single flags, so "--minimized=no" is an error instead of
            // switching it on.
            error = std::string(a.name) + " takes no value";
            return CommandLine::Bad;
        } else if (a.name == "--help" || a.name == "-h") {
            return CommandLine::Help;
        } else if (a.name == "--version") {
            return CommandLine::Version;
        } else if (a.name == "--minimized") {
            options.minimized = true;
        } else if (a.name == "--no-web") {
            // Between --web and --no-web the later one wins, as parseWeb sets the same field.
            options.web = false;
        } else if (a.name == "--new-token") {
            options.newToken = true;
        } else {
            // Quotes the whole argument, with any '=' part; a leading dash decides the wording.
            error = (whole.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") +
                    std::string(whole);
            return CommandLine::Bad;
        }
    }
    return CommandLine::Run;
}

} // namespace platform::host
