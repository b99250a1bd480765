// durable.cpp - durable mode's end of a delivery: the appends not yet known to be on the disk,
// the sync each asks for, and what its answer settles: the waiting 250, or 451 with the message
// cut back out of the mailbox, and the spool file. Delivery calls in after each append, the
// network front end when a sync has returned.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "mailview/mailview.h"
#include "net/net.h"
#include "shell/shell.h"

#include <deque>

namespace {

constexpr short IDS_MAILBOX_WRITE = 332; // "Error writing to the Mail file. ..."
constexpr short IDS_FILE_ERROR = 608;    // "File error on %s"

// One append whose sync has not answered yet.
struct SYNCWAIT {
    WPARAM wTicket;
    SOCKET sSocket;      // the peer's record; INVALID_SOCKET for a delivery with no peer
    char szMailbox[144]; // the mailbox the message went to
    char szSpool[144];   // settled by the answer; empty when the viewer settles it
    LONGLONG llStart;    // the message's first byte in the mailbox
    LONGLONG llEnd;      // the mailbox's end after it
    bool bCut;           // an earlier sync failed and the cut took this message too
};

std::deque<SYNCWAIT> syncWaits; // in the order of their appends (loop thread only)
WPARAM wLastTicket;

bool syncTicketWaits(WPARAM wTicket) {
    for (const SYNCWAIT& w : syncWaits)
        if (w.wTicket == wTicket) return true;
    return false;
}

// A ticket no waiting append holds; 0 is none.
WPARAM syncNewTicket() {
    do {
        ++wLastTicket;
    } while (wLastTicket == 0 || syncTicketWaits(wLastTicket));
    return wLastTicket;
}

// The record still waiting for this answer; a socket handle taken over by a newer connection
// holds another ticket.
LPSMTPCLIENT syncRecord(const SYNCWAIT& w) {
    LPSMTPCLIENT lpClient = w.sSocket == INVALID_SOCKET ? nullptr : smtpSocketToClient(w.sSocket);
    return lpClient != nullptr && lpClient->wSyncTicket == w.wTicket ? lpClient : nullptr;
}

// The mailbox is cut back to where the failed message began, with every message appended to it
// since, so that it stays a sequence of whole messages; only when it still ends where the last
// of them put its end, since anyone else's change leaves no telling where those are now.
void syncCutBack(const SYNCWAIT& failed) {
    LONGLONG llLastEnd = failed.llEnd;
    for (SYNCWAIT& w : syncWaits) {
        if (lstrcmp(w.szMailbox, failed.szMailbox) != 0) continue;
        if (w.llStart < failed.llStart) continue;
        w.bCut = true;
        llLastEnd = w.llEnd;
    }
    OFSTRUCT of;
    HFILE hTo = OpenFile(failed.szMailbox, &of, OF_WRITE | OF_SHARE_EXCLUSIVE);
    if (hTo == HFILE_ERROR) return;
    if (_llseeki64(hTo, 0, 2) == llLastEnd && _llseeki64(hTo, failed.llStart, 0) == failed.llStart)
        (void)_lwrite(hTo, "", 0); // a failed cut leaves the message, which its 451 disowns
    (void)_lclose(hTo);            // a truncation leaves nothing in the handle to lose
    mailviewDelivered(failed.szMailbox);
}

// The spool file's end, as at the end of a delivery that was not deferred: a peer still there
// has its answer, so nobody needs it; one that is gone left the only copy of a message that did
// not get in.
void syncSettleSpool(const SYNCWAIT& w, LPSMTPCLIENT lpClient, bool bDelivered) {
    if (w.szSpool[0] == 0) return;
    if (lpClient != nullptr || bDelivered)
        smtpDeleteSpool(w.szSpool);
    else
        smtpKeepPartial(w.szSpool);
}

} // namespace

BOOL smtpSyncDelivery(LPSMTPCLIENT lpClient, HFILE hMailbox, LPCSTR lpMailbox, LPCSTR lpSpool,
                      LONGLONG llStart, LONGLONG llEnd) {
    SYNCWAIT w{};
    w.wTicket = syncNewTicket();
    w.sSocket = lpClient != nullptr ? lpClient->sSocket : INVALID_SOCKET;
    lstrcpyn(w.szMailbox, lpMailbox, sizeof w.szMailbox);
    if (lpSpool != nullptr) lstrcpyn(w.szSpool, lpSpool, sizeof w.szSpool);
    w.llStart = llStart;
    w.llEnd = llEnd;
    if (!SyncFileAsync(hMailbox, hWndMain, NET_SYNC_MESSAGE, w.wTicket)) return FALSE;
    syncWaits.push_back(w);
    if (lpClient != nullptr) lpClient->wSyncTicket = w.wTicket;
    return TRUE;
}

LPSMTPCLIENT smtpSyncDone(WPARAM wTicket, LPARAM lError) {
    auto it = syncWaits.begin();
    while (it != syncWaits.end() && it->wTicket != wTicket)
        ++it;
    if (it == syncWaits.end()) return nullptr;
    SYNCWAIT w = *it;
    syncWaits.erase(it);
    bool bFailedHere = lError != 0 && !w.bCut; // the first failure: the cut is its to make
    if (bFailedHere) syncCutBack(w);
    // Answered as a delivery is, the peer first; a failure is reported once.
    LPSMTPCLIENT lpClient = syncRecord(w);
    if (lpClient != nullptr) {
        lpClient->wSyncTicket = 0;
        if (lError == 0 && !w.bCut)
            smtpSendMessage(lpClient, 250, 314);
        else
            smtpSendMessage(lpClient, SMTP_LOCAL_FAILURE, IDS_MAILBOX_WRITE);
    }
    if (bFailedHere) smtpError(IDS_FILE_ERROR, w.szMailbox);
    syncSettleSpool(w, lpClient, lError == 0 && !w.bCut);
    return lpClient;
}
