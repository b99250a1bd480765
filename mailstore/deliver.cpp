// deliver.cpp - mailbox delivery: appends a finished spool file to the mailbox, whole or not at
// all, then deletes the spool file or keeps a partial message that is the only copy; called at
// the end of a message, by the viewer and by the destruction of a record.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "mailview/mailview.h"
#include "shell/shell.h"
#include "shell/trace.h"

namespace {

constexpr UINT DOS_FILE_NOT_FOUND = 2;   // OFSTRUCT::nErrCode
constexpr short IDS_SPOOL_OPEN = 323;    // "Error opening the mail I recorded from you. ..."
constexpr short IDS_MAILBOX_OPEN = 324;  // "Error opening Mail file. ..."
constexpr short IDS_MAILBOX_SEEK = 325;  // "Error seeking to the end of the Mail file. ..."
constexpr short IDS_SPOOL_WRITE = 331;   // "Error writing the mail I recorded from you. ..."
constexpr short IDS_MAILBOX_WRITE = 332; // "Error writing to the Mail file. ..."
constexpr short IDS_COULDNT_OPEN = 607;  // "Couldn't open file %s"
constexpr short IDS_FILE_ERROR = 608;    // "File error on %s"

// The end of a spool file's life at the end of its delivery. A peer that is still there has
// its answer, 250 or a request to send again, so nobody needs the file any more (a SAML
// message's is the viewer's to delete). A partial message keeps it only when it did not get in.
void deliverySpoolDone(LPSMTPCLIENT lpClient, LPCSTR lpSpool, bool bDelivered) {
    if (lpClient != nullptr) {
        if (lpClient->iMessageType != CMDSAML) smtpDeleteSpool(lpSpool);
    } else if (bDelivered) {
        smtpDeleteSpool(lpSpool);
    } else {
        smtpKeepPartial(lpSpool); // a dropped peer's partial message: the only copy left
    }
}

// The spool file a durable delivery settles once its sync has answered: null when it is the
// viewer's, which deletes a SEND or SAML message's spool file itself.
LPCSTR deliverySettledSpool(LPSMTPCLIENT lpClient, LPCSTR lpSpool) {
    if (lpClient == nullptr) return lpSpool;
    short iType = lpClient->iMessageType;
    return iType == CMDSAML || iType == CMDSEND ? nullptr : lpSpool;
}

// Answers the peer (when there is one), reports and settles the spool file; the failure value
// of a delivery. Every delivery failure is local and passing, so the answer is a temporary
// one: the peer keeps the message and sends it again. The exit trace, where there is one,
// comes last.
short deliveryFailed(LPSMTPCLIENT lpClient, LPCSTR lpSpool, short iReply, short iReport,
                     LPCSTR lpPath, [[maybe_unused]] LPCSTR lpTrace = nullptr) {
    if (lpClient != nullptr) smtpSendMessage(lpClient, SMTP_LOCAL_FAILURE, iReply);
    smtpError(iReport, lpPath);
    deliverySpoolDone(lpClient, lpSpool, false);
    if (lpTrace != nullptr) DEBUGIT(lpTrace);
    return 1;
}

// Copies the whole spool file behind the mailbox's end; 0 when every byte was read and
// written, 1 at the first read or write that failed.
short copyFile(HFILE hTo, HFILE hFrom) {
    static char szBuffer[COPY_BUFFER_SIZE]; // only the loop's thread delivers
    for (;;) {
        UINT iSize = _lread(hFrom, szBuffer, sizeof szBuffer);
        if (iSize == 0) return 0;
        if (iSize == HFILE_IO_ERROR) return 1;
        if (_lwrite(hTo, szBuffer, iSize) != iSize) return 1;
    }
}

} // namespace

void smtpDeleteSpool(LPCSTR lpFilename) {
    OFSTRUCT ofFile;
    (void)OpenFile(lpFilename, &ofFile, OF_DELETE); // a spool file already gone is no error
}

short smtpAppendToFile(LPSMTPCLIENT lpClient, LPCSTR lpTo, LPCSTR lpFrom) {
    DEBUGIT("smtpAppendToFile() Begin");
    if (lpTo == nullptr || lpFrom == nullptr) return 1;
    OFSTRUCT ofToFileStruct;
    OFSTRUCT ofFromFileStruct;

    // Bytes of this message were lost on their way to the spool: it must not pass for whole.
    if (lpClient != nullptr && lpClient->bSpoolError)
        return deliveryFailed(lpClient, lpFrom, IDS_SPOOL_WRITE, IDS_FILE_ERROR, lpFrom);

    smtpCheckMailFormOnDelivery(lpTo);
    HFILE hTo = OpenFile(lpTo, &ofToFileStruct, OF_WRITE | OF_SHARE_EXCLUSIVE);
    // Creating truncates: only a mailbox that is not there may be created. One that is merely
    // held by a mail reader, which may let go at any moment, must never be emptied.
    if (hTo == HFILE_ERROR && ofToFileStruct.nErrCode == DOS_FILE_NOT_FOUND)
        hTo = OpenFile(lpTo, &ofToFileStruct, OF_CREATE | OF_WRITE | OF_SHARE_EXCLUSIVE);
    if (hTo == HFILE_ERROR)
        return deliveryFailed(lpClient, lpFrom, IDS_MAILBOX_OPEN, IDS_COULDNT_OPEN, lpTo,
                              "smtpAppendToFile() End (File error 1)");
    HFILE hFrom = OpenFile(lpFrom, &ofFromFileStruct, OF_READ | OF_SHARE_DENY_WRITE);
    if (hFrom == HFILE_ERROR) {
        (void)_lclose(hTo); // nothing written yet: the close has nothing to lose
        return deliveryFailed(lpClient, lpFrom, IDS_SPOOL_OPEN, IDS_COULDNT_OPEN, lpFrom,
                              "smtpAppendToFile() End (File error 2)");
    }
    // 64-bit: a mailbox grows past 2 GB, and the roll-back must find its true end.
    LONGLONG llEnd = _llseeki64(hTo, 0, 2);
    if (llEnd == -1) {
        // Nothing written yet: the closes have nothing to lose.
        (void)_lclose(hTo);
        (void)_lclose(hFrom);
        return deliveryFailed(lpClient, lpFrom, IDS_MAILBOX_SEEK, IDS_FILE_ERROR, lpTo,
                              "smtpAppendToFile() End (File error 3)");
    }
    // The handle may still hold the copy's tail; the seek writes it out, so that a failure there
    // is a failed copy like any other. In durable mode a sync that cannot be asked for is one too.
    bool bCopied = copyFile(hTo, hFrom) == 0;
    LONGLONG llNewEnd = bCopied ? _llseeki64(hTo, 0, 1) : -1;
    bool bSync = bSyncMailbox != 0;
    if (llNewEnd == -1 ||
        (bSync && !smtpSyncDelivery(lpClient, hTo, lpTo, deliverySettledSpool(lpClient, lpFrom),
                                    llEnd, llNewEnd))) {
        // Cut the part that got in, so the mailbox stays a sequence of whole messages.
        if (_llseeki64(hTo, llEnd, 0) == llEnd) (void)_lwrite(hTo, "", 0);
        // The delivery has failed and is answered so whatever the closes say.
        (void)_lclose(hTo);
        (void)_lclose(hFrom);
        return deliveryFailed(lpClient, lpFrom, IDS_MAILBOX_WRITE, IDS_FILE_ERROR, lpTo);
    }
    // The seek above wrote out all there was; the spool file was only read.
    (void)_lclose(hTo);
    (void)_lclose(hFrom);
    smtpMailDelivered();
    mailviewDelivered(lpTo);

    // A durable delivery's spool file waits for the sync's answer.
    if (!bSync) deliverySpoolDone(lpClient, lpFrom, true);
    DEBUGIT("smtpAppendToFile() End");
    return 0;
}
