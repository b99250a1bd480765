// spool.cpp - the quoting writer through which all message text reaches a spool file, with the
// line ends of the LF mailbox form; called by the session driver, the block reader and the
// record's destruction.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "shell/shell.h"

#include <cstring>

namespace {

// Mailbox readers split at any line that begins "From ". A body line that matches ">*From "
// gets one more ">" in front; putting it just before "From " gives the same bytes as putting
// it at the start of the line, so only the partial "From " itself is ever held back.
constexpr char SPOOL_FROM[] = "From ";
constexpr short SPOOL_FROM_LEN = 5;
constexpr char SPOOL_QUOTED_FROM[] = ">From ";

// Writes wBytes to the spool file unless a write has already failed; a failed or short write
// is remembered and stops all further text of this message.
void spoolWrite(LPSMTPCLIENT lpClient, LPCSTR lpData, UINT wBytes) {
    if (wBytes == 0 || lpClient->bSpoolError) return;
    if (lpClient->hfFile == -1) return;
    if (_lwrite(lpClient->hfFile, lpData, wBytes) != wBytes) lpClient->bSpoolError = 1;
}

// The held prefix of "From " turned out not to start a boundary: it is ordinary text.
void spoolReleaseHeld(LPSMTPCLIENT lpClient) {
    spoolWrite(lpClient, SPOOL_FROM, static_cast<UINT>(lpClient->iQuoteHeld));
    lpClient->iQuoteHeld = 0;
    lpClient->iQuoteState = QUOTE_MID_LINE;
}

// The mbox quoting of body lines that begin ">*From ". Once a line cannot begin so, only its
// line feed matters: the rest is passed over with one search.
void spoolQuote(LPSMTPCLIENT lpClient, LPCSTR lpData, UINT wBytes) {
    UINT wRun = 0; // start of the bytes that pass through unchanged
    for (UINT i = 0; i < wBytes;) {
        if (lpClient->iQuoteState == QUOTE_MID_LINE) {
            const void* lf = std::memchr(lpData + i, '\n', wBytes - i);
            if (lf == nullptr) break;
            i = static_cast<UINT>(static_cast<LPCSTR>(lf) - lpData) + 1;
            lpClient->iQuoteState = QUOTE_LINE_START;
            continue;
        }
        char c = lpData[i++];
        if (lpClient->iQuoteState == QUOTE_LINE_START) {
            if (c == 'F') {
                spoolWrite(lpClient, lpData + wRun, static_cast<UINT>(i - 1 - wRun));
                lpClient->iQuoteState = QUOTE_MATCHING;
                lpClient->iQuoteHeld = 1;
                wRun = i;
            } else if (c != '>' && c != '\n') {
                lpClient->iQuoteState = QUOTE_MID_LINE;
            }
            continue;
        }
        if (c == SPOOL_FROM[lpClient->iQuoteHeld]) {
            wRun = i;
            if (++lpClient->iQuoteHeld == SPOOL_FROM_LEN) {
                spoolWrite(lpClient, SPOOL_QUOTED_FROM, SPOOL_FROM_LEN + 1);
                lpClient->iQuoteHeld = 0;
                lpClient->iQuoteState = QUOTE_MID_LINE;
            }
            continue;
        }
        spoolReleaseHeld(lpClient);
        wRun = i - 1;
        if (c == '\n') lpClient->iQuoteState = QUOTE_LINE_START;
    }
    spoolWrite(lpClient, lpData + wRun, wBytes - wRun); // nothing is left in it while matching
}

// The LF form: each CR LF becomes LF; any other CR is text and stays. A CR that ends the data is
// held until the next byte tells which it is.
void spoolLineEnds(LPSMTPCLIENT lpClient, LPCSTR lpData, UINT wBytes) {
    if (lpClient->bSpoolCR && wBytes > 0) {
        lpClient->bSpoolCR = 0;
        if (lpData[0] != '\n') spoolQuote(lpClient, "\r", 1);
    }
    UINT wRun = 0;
    for (UINT i = 0; i < wBytes; i++) {
        const void* cr = std::memchr(lpData + i, '\r', wBytes - i);
        if (cr == nullptr) break;
        i = static_cast<UINT>(static_cast<LPCSTR>(cr) - lpData);
        if (i + 1 < wBytes && lpData[i + 1] != '\n') continue;
        spoolQuote(lpClient, lpData + wRun, i - wRun);
        wRun = i + 1;
        if (i + 1 == wBytes) lpClient->bSpoolCR = 1;
    }
    spoolQuote(lpClient, lpData + wRun, wBytes - wRun);
}

} // namespace

void smtpWriteSpool(LPSMTPCLIENT lpClient, LPCSTR lpData, UINT wBytes) {
    if (lpClient == nullptr || lpData == nullptr) return;
    if (iMailFormat == MAIL_FORMAT_LF)
        spoolLineEnds(lpClient, lpData, wBytes);
    else
        spoolQuote(lpClient, lpData, wBytes);
    if (wBytes > 0) lpClient->bSpoolLast = static_cast<BYTE>(lpData[wBytes - 1]);
}

void smtpEndSpoolLine(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr || lpClient->bSpoolLast == '\n') return;
    if (lpClient->bSpoolLast == '\r')
        smtpWriteSpool(lpClient, "\n", 1);
    else
        smtpWriteSpool(lpClient, "\r\n", 2);
}

void smtpFlushSpool(LPSMTPCLIENT lpClient) {
    if (lpClient == nullptr) return;
    if (lpClient->bSpoolCR) { // a CR at the very end is text
        lpClient->bSpoolCR = 0;
        spoolQuote(lpClient, "\r", 1);
    }
    if (lpClient->iQuoteState == QUOTE_MATCHING) spoolReleaseHeld(lpClient);
    if (iMailFormat != MAIL_FORMAT_LF) return;
    // An LF form message ends in a line end and an empty line, so the next separator line
    // starts a line of its own after an empty one.
    if (lpClient->bSpoolLast != '\n') spoolWrite(lpClient, "\n", 1);
    spoolWrite(lpClient, "\n", 1);
}
