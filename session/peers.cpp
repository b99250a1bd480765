// peers.cpp - how many connections each peer address holds, kept in step with the client list
// by the front end's accept work and by the destruction of a record; read when descriptors run
// short, to find the address that holds the most.
#include "platform/win16.h"
#include "session/session.h"

#include <unordered_map>

namespace {

// Only addresses that hold a connection have an entry, so the map stays as small as the list.
std::unordered_map<DWORD, LONG> peerCounts; // LONG: one address may hold more than a short counts
// A list that starts afresh (its head was dropped, records and all) starts a new generation;
// records counted in an older one are in no count.
DWORD dwPeerGeneration = 1;

} // namespace

void smtpSetPeer(LPSMTPCLIENT lpClient, const sockaddr_in* lpsaPeer) {
    if (lpClient == nullptr || lpsaPeer == nullptr) return;
    smtpForgetPeer(lpClient);
    lpClient->saPeer = *lpsaPeer;
    ++peerCounts[lpClient->saPeer.sin_addr.s_addr];
    lpClient->dwPeerCounted = dwPeerGeneration;
}

void smtpForgetPeer(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr || lpClient->dwPeerCounted != dwPeerGeneration) return;
    lpClient->dwPeerCounted = 0;
    auto it = peerCounts.find(lpClient->saPeer.sin_addr.s_addr);
    if (it != peerCounts.end() && --it->second <= 0) peerCounts.erase(it);
}

LONG smtpPeerConnections(DWORD dwAddress) {
    auto it = peerCounts.find(dwAddress);
    return it == peerCounts.end() ? 0 : it->second;
}

void smtpClearPeers() {
    peerCounts.clear();
    if (++dwPeerGeneration == 0) ++dwPeerGeneration; // 0 stands for no count
}
