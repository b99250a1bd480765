// options.cpp - the host's own command-line options; main() parses with them.
#include "platform/host/host.h"

#include <arpa/inet.h>
#include <string>
#include <string_view>

namespace platform::host {
namespace {

constexpr char kUsage[] =
    "usage: tarnwick [--root DIR] [--port N] [--listen ADDR] [--web ADDR:PORT | --no-web]\n"
    "                [--minimized] [--help] [--version]\n"
    "  --root DIR    directory that stands for drive C: (default $XDG_DATA_HOME/tarnwick or\n"
    "                ~/.local/share/tarnwick); it holds WINDOWS (the profile) and TEMP (spool)\n"
    "  --port N      port to listen on instead of the smtp service's\n"
    "  --listen ADDR the one IPv4 address to take mail on (default: every address), e.g.\n"
    "                127.0.0.1 for this machine only\n"
    "  --web ADDR:PORT  where the status window's page is served (default 127.0.0.1:8025;\n"
    "                port 0: any free one; [::1]:PORT for IPv6); the address and its access\n"
    "                token are printed at start-up\n"
    "  --no-web      no page: boxes and the chooser are answered on the console\n"
    "  --minimized   start with the status window minimised\n"
    "  --help        show this text\n"
    "  --version     show the version\n";

// TARNWICK_VERSION comes from the project's version in the build.
constexpr char kVersion[] = "tarnwick " TARNWICK_VERSION "\n";

// Dotted IPv4 only, all four parts: a host name would need a look-up before the bind.
bool parseAddress(const std::string& text, std::uint32_t& addr) {
    in_addr in{};
    if (inet_pton(AF_INET, text.c_str(), &in) != 1) return false;
    addr = in.s_addr;
    return true;
}

bool parsePort(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

// "127.0.0.1:8025" or "[::1]:8025"; the port may be 0.
bool parseWeb(std::string_view text, Options& options) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
    std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char buf[16];
    std::string address(host);
    if (inet_pton(address.find(':') == std::string::npos ? AF_INET : AF_INET6, address.c_str(),
                  buf) != 1)
        return false;
    int number = 0;
    if (port != "0" && !parsePort(port, number)) return false;
    options.webAddress = address;
    options.webPort = number;
    options.web = true;
    return true;
}

// Takes "--name VALUE" or "--name=VALUE"; false when this argument is not that option.
bool optionValue(int argc, char** argv, int& i, std::string_view name, std::string& value,
                 bool& missing) {
    std::string_view arg = argv[i];
    if (arg == name) {
        missing = i + 1 >= argc;
        if (!missing) value = argv[++i];
        return true;
    }
    if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

} // namespace

const char* usageText() {
    return kUsage;
}

const char* versionText() {
    return kVersion;
}

CommandLine parseCommandLine(int argc, char** argv, platform::host::Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string value;
        bool missing = false;
        if (arg == "--help" || arg == "-h") return CommandLine::Help;
        if (arg == "--version") return CommandLine::Version;
        if (arg == "--minimized") {
            options.minimized = true;
        } else if (arg == "--no-web") {
            options.web = false;
        } else if (optionValue(argc, argv, i, "--web", value, missing)) {
            if (missing || !parseWeb(value, options)) return CommandLine::Bad;
        } else if (optionValue(argc, argv, i, "--root", value, missing)) {
            if (missing || value.empty()) return CommandLine::Bad;
            options.root = value;
        } else if (optionValue(argc, argv, i, "--port", value, missing)) {
            if (missing || !parsePort(value, options.port)) return CommandLine::Bad;
        } else if (optionValue(argc, argv, i, "--listen", value, missing)) {
            if (missing || !parseAddress(value, options.listen)) return CommandLine::Bad;
        } else {
            return CommandLine::Bad;
        }
    }
    return CommandLine::Run;
}

} // namespace platform::host
