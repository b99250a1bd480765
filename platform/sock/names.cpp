// names.cpp - the blocking name and service look-ups (gethostname, gethostbyname,
// gethostbyaddr, getservbyname) with WinSock's static result storage, and the byte-order and
// address-text helpers. Called by the program's network front end and mail store.
#include "platform/sock/table.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform::sock {

namespace {

// The storage behind one static hostent: valid until the next call of the same function.
struct HostStorage {
    std::string name;
    std::vector<DWORD> addrs;
    // Points into addrs, so any change to addrs means rebuilding this list.
    std::vector<char*> addrPtrs;
    char* noAliases[1] = {nullptr};
    hostent entry{};

    // Copies the data before taking any pointers, since assigning to the string or vector may move
    // their storage. Two addresses give a list of two pointers and a closing null; an empty list
    // gives the null alone.
    hostent* fill(std::string official, const std::vector<DWORD>& list) {
        name = std::move(official);
        addrs = list;
        addrPtrs.clear();
        // The loop variable must be a reference: a copy's address would be dead after each turn.
        for (DWORD& a : addrs)
            addrPtrs.push_back(reinterpret_cast<char*>(&a));
        addrPtrs.push_back(nullptr);
        entry.h_name = name.data();
        entry.h_aliases = noAliases;
        entry.h_addrtype = AF_INET;
        entry.h_length = 4;
        entry.h_addr_list = addrPtrs.data();
        return &entry;
    }
};

struct ServiceStorage {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char*> aliasPtrs;
    std::string proto;
    servent entry{};

    // The strings are stored here first because the servent holds only pointers, and info is a
    // local of the caller that is gone once the caller returns.
    servent* fill(const sys::ServiceInfo& info) {
        name = info.name;
        aliases = info.aliases;
        aliasPtrs.clear();
        for (std::string& a : aliases)
            aliasPtrs.push_back(a.data());
        aliasPtrs.push_back(nullptr);
        proto = info.proto;
        entry.s_name = name.data();
        entry.s_aliases = aliasPtrs.data();
        // The port is already in network order and the cast keeps its bits. On a little-endian
        // machine 8080 (0x1F90) arrives as 0x901F and reads as -28641 here; ntohs on the WORD
        // gives 8080 back.
        entry.s_port = static_cast<std::int16_t>(info.port);
        entry.s_proto = proto.data();
        return &entry;
    }
};

hostent* failHost(int wsaError) {
    fail(wsaError);
    return nullptr;
}

servent* failService(int wsaError) {
    fail(wsaError);
    return nullptr;
}

} // namespace

// Zero means success, which lets callers test and keep the error in one if statement.
int wsaFromLookup(sys::LookupError e) {
    switch (e) {
    case sys::LookupError::None: return 0;
    case sys::LookupError::NotFound: return WSAHOST_NOT_FOUND;
    case sys::LookupError::TryAgain: return WSATRY_AGAIN;
    case sys::LookupError::NoData: return WSANO_DATA;
    case sys::LookupError::NoRecovery: return WSANO_RECOVERY;
    }
    // Reached only by a value outside the listed cases, which then counts as a permanent failure.
    return WSANO_RECOVERY;
}

} // namespace platform::sock

using namespace platform::sock;

int gethostname(char* name, int namelen) {
    if (!started()) return fail(WSANOTINITIALISED);
    if (!name || namelen <= 0) return fail(WSAEFAULT);
    if (sys::localHostName(name, static_cast<std::size_t>(namelen)) < 0) return fail(WSAEFAULT);
    return 0;
}

struct hostent* gethostbyname(const char* name) {
    static HostStorage storage;
    if (!started()) return failHost(WSANOTINITIALISED);
    if (!name) return failHost(WSAEFAULT);
    sys::HostInfo info;
    // Storage is filled only after success, so a failed look-up leaves the previous result intact.
    if (int e = wsaFromLookup(sys::hostByName(name, info))) return failHost(e);
    return storage.fill(std::move(info.name), info.addrs);
}

struct hostent* gethostbyaddr(const char* addr, int len, int type) {
    static HostStorage storage;
    if (!started()) return failHost(WSANOTINITIALISED);
    if (!addr || len != 4) return failHost(WSAEFAULT);
    if (type != AF_INET) return failHost(WSAEAFNOSUPPORT);
    DWORD a;
    std::memcpy(&a, addr, 4);
    std::string name;
    // Runs the resolver on the calling thread and blocks until it answers; the answers kept for
    // the asynchronous calls are not consulted.
    if (int e = reverseLookup(a, name)) return failHost(e);
    return storage.fill(std::move(name), {a});
}

// A port the program set for the service comes first; otherwise the services database decides.
struct servent* getservbyname(const char* name, const char* proto) {
    static ServiceStorage storage;
    if (!started()) return failService(WSANOTINITIALISED);
    if (!name) return failService(WSAEFAULT);
    sys::ServiceInfo info;
    // The set port applies whatever proto is, and aliases stay empty on this path.
    if (int port = servicePort(name)) {
        info.name = name;
        info.port = htons(static_cast<WORD>(port));
        info.proto = proto ? proto : "tcp";
    } else if (!sys::serviceByName(name, proto, info)) {
        return failService(WSANO_DATA);
    }
    return storage.fill(info);
}

WORD htons(WORD hostshort) {
    return sys::hostToNet16(hostshort);
}
WORD ntohs(WORD netshort) {
    return sys::netToHost16(netshort);
}
DWORD htonl(DWORD hostlong) {
    return sys::hostToNet32(hostlong);
}
DWORD ntohl(DWORD netlong) {
    return sys::netToHost32(netlong);
}

char* inet_ntoa(struct in_addr in) {
    static char text[16];
    DWORD a = ntohl(in.s_addr);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                  (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

DWORD inet_addr(const char* cp) {
    DWORD a = 0;
    // Null and rejected text give the same value, and fail is not called, so the return value is
    // the only sign.
    if (!cp || !sys::parseDotted(cp, a)) return INADDR_NONE;
    return a;
}
