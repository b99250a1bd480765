// netlookup.cpp - the list of reverse look-ups still running; the socket event window starts
// and ends them, the listener's shutdown cancels what is left.
#include "net/netlookup.h"
#include "net/net.h"

static LPNETLOOKUP netLookupsHead;

BOOL netStartLookup(SOCKET sSocket, const in_addr* lpAddr) {
    if (hWndMain == 0 || lpAddr == nullptr) return FALSE;
    HGLOBAL hLookup = GlobalAlloc(GHND, sizeof(tagNETLOOKUP));
    if (hLookup == 0) return FALSE;
    auto* lpLookup = static_cast<LPNETLOOKUP>(GlobalLock(hLookup));
    if (lpLookup == nullptr) {
        (void)GlobalFree(hLookup); // the lock failed: freeing is all that is left to do
        return FALSE;
    }

    lpLookup->hLookup = hLookup;
    lpLookup->sSocket = sSocket;
    lpLookup->hTask =
        WSAAsyncGetHostByAddr(hWndMain, NET_HOST_MESSAGE, reinterpret_cast<const char*>(lpAddr), 4,
                              AF_INET, lpLookup->bufHostEnt, sizeof(lpLookup->bufHostEnt));
    if (lpLookup->hTask == 0) {
        netFreeLookup(lpLookup);
        return FALSE;
    }
    lpLookup->lpNextLookup = netLookupsHead;
    netLookupsHead = lpLookup;
    return TRUE;
}

LPNETLOOKUP netTakeLookup(HANDLE hTask) {
    for (LPNETLOOKUP* lplpLink = &netLookupsHead; *lplpLink != nullptr;
         lplpLink = &(*lplpLink)->lpNextLookup) {
        LPNETLOOKUP lpLookup = *lplpLink;
        if (lpLookup->hTask == hTask) {
            *lplpLink = lpLookup->lpNextLookup;
            lpLookup->lpNextLookup = nullptr;
            return lpLookup;
        }
    }
    return nullptr;
}

void netFreeLookup(LPNETLOOKUP lpLookup) {
    if (lpLookup == nullptr) return;
    HGLOBAL hLookup = lpLookup->hLookup;
    GlobalUnlock(hLookup);
    (void)GlobalFree(hLookup); // a block that will not go cannot be helped here
}

void netCancelLookups() {
    while (netLookupsHead != nullptr) {
        LPNETLOOKUP lpLookup = netLookupsHead;
        netLookupsHead = lpLookup->lpNextLookup;
        (void)WSACancelAsyncRequest(lpLookup->hTask); // one that has just ended is dropped too
        netFreeLookup(lpLookup);
    }
}
