// form.cpp - the mixed-mailbox check: tells when the mailbox already holds messages in the form
// the profile does not write. Called at start-up, when a mailbox is chosen, and by delivery.
#include "platform/win16.h"

#include "mailstore/mailstore.h"
#include "shell/shell.h"

#include <cstring>

namespace {

constexpr UINT DOS_FILE_NOT_FOUND = 2;         // OFSTRUCT::nErrCode
constexpr short IDS_HOLDS_CRLF = 613;          // "Mixed mailbox: ... CR LF messages are in %s"
constexpr short IDS_HOLDS_LF = 614;            // "Mixed mailbox: ... LF messages are in %s"
constexpr short FORM_NONE = -1;                // the bytes show neither form
constexpr char CRLF_SEPARATOR[] = "\r\nFrom "; // how a CR LF form message begins
constexpr char LF_SEPARATOR[] = "From ";       // how an LF form message begins

// Armed by the start-up check (and from the start); the first delivery after it looks again.
bool bDeliveryCheckDue = true;

enum class Probe { Seen, Absent, Unreadable };

short formOfHead(const char* lpHead, UINT wBytes) {
    if (wBytes >= sizeof CRLF_SEPARATOR - 1 &&
        std::memcmp(lpHead, CRLF_SEPARATOR, sizeof CRLF_SEPARATOR - 1) == 0)
        return MAIL_FORMAT_CRLF;
    if (wBytes >= sizeof LF_SEPARATOR - 1 &&
        std::memcmp(lpHead, LF_SEPARATOR, sizeof LF_SEPARATOR - 1) == 0)
        return MAIL_FORMAT_LF;
    return FORM_NONE;
}

// A CR LF form message ends with its last line's CR LF; an LF form one with an empty line.
short formOfTail(const char* lpTail) {
    if (lpTail[0] == '\r' && lpTail[1] == '\n') return MAIL_FORMAT_CRLF;
    if (lpTail[0] == '\n' && lpTail[1] == '\n') return MAIL_FORMAT_LF;
    return FORM_NONE;
}

// Reads only the first and the last bytes, whatever the mailbox's size: the first message's
// separator and the way the last message ends. bMixed: either shows the form not written.
Probe formProbe(LPCSTR lpPath, bool& bMixed) {
    bMixed = false;
    OFSTRUCT ofFile;
    HFILE hFile = OpenFile(lpPath, &ofFile, OF_READ);
    if (hFile == HFILE_ERROR)
        return ofFile.nErrCode == DOS_FILE_NOT_FOUND ? Probe::Absent : Probe::Unreadable;
    char szHead[sizeof CRLF_SEPARATOR - 1];
    char szTail[2];
    UINT wHead = _lread(hFile, szHead, sizeof szHead);
    short iHead = wHead == HFILE_IO_ERROR ? FORM_NONE : formOfHead(szHead, wHead);
    short iTail = FORM_NONE;
    LONGLONG llEnd = _llseeki64(hFile, 0, 2);
    if (iHead != FORM_NONE && llEnd >= 2 && _llseeki64(hFile, llEnd - 2, 0) == llEnd - 2 &&
        _lread(hFile, szTail, sizeof szTail) == sizeof szTail)
        iTail = formOfTail(szTail);
    (void)_lclose(hFile); // only read
    // A file that does not begin with a separator line is no mailbox of either form.
    bMixed = iHead != FORM_NONE &&
             (iHead != iMailFormat || (iTail != FORM_NONE && iTail != iMailFormat));
    return Probe::Seen;
}

// A log line, and a box unless the window is minimised (where the box would be the same line).
void formTell(LPCSTR lpPath) {
    short iText = iMailFormat == MAIL_FORMAT_LF ? IDS_HOLDS_CRLF : IDS_HOLDS_LF;
    smtpLog(LOG_TIMESTAMP | 2, iText, lpPath);
    if (!IsIconic(hWndDlg)) smtpError(iText, lpPath);
}

} // namespace

void smtpCheckMailForm(LPCSTR lpPath) {
    bDeliveryCheckDue = true;
    if (lpPath == nullptr) return;
    bool bMixed = false;
    if (formProbe(lpPath, bMixed) == Probe::Seen && bMixed) formTell(lpPath);
}

void smtpCheckMailFormOnDelivery(LPCSTR lpPath) {
    if (!bDeliveryCheckDue || lpPath == nullptr) return;
    bool bMixed = false;
    Probe probe = formProbe(lpPath, bMixed);
    // A mailbox held by a reader is looked at on a later delivery; a missing one is created in
    // the form written, so there is nothing to tell.
    if (probe == Probe::Unreadable) return;
    bDeliveryCheckDue = false; // before the box, whose loop may deliver again
    if (bMixed) formTell(lpPath);
}
