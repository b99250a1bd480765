// log.cpp - the event log (smtpLog), the error reporter (smtpError) with its queue of boxes held
// back during engine work, and the trace writer of the trace build. Called by every subsystem;
// the status window calls smtpShowQueuedErrors on WM_SHOWERRORS.
#include "platform/win16.h"
#include "resources/dialogs.h"
#include "shell/shell.h"
#include "shell/trace.h"
#include "net/net.h"

#include <cstring>

int iEngineDepth;

namespace {

constexpr int LOG_TEXT_SIZE = 128;
constexpr int LOG_TIME_SIZE = 30;
constexpr LRESULT LOG_MAX_LINES = 1000;

// Boxes raised while the engine works, shown later from the top of the message loop.
constexpr int ERROR_QUEUE_SIZE = 8;
char szQueuedErrors[ERROR_QUEUE_SIZE][LOG_TEXT_SIZE];
int iQueuedErrors;

// Each box runs a nested loop in which the next report may open another on top. An unattended
// daemon must not stack them without bound: beyond this many, reports become log lines.
constexpr int ERROR_BOXES_OPEN_MAX = 8;
int iOpenBoxes;

// A line's item data tells its kind, for a display that shows only the events (connections,
// deliveries, errors) and not the commands, replies and message text.
constexpr LPARAM LOG_DATA_EVENT = 1;

// The list's index of the new line, or a negative value.
LRESULT logAddLine(LPCSTR lpLine, bool bEvent) {
    LRESULT lIndex =
        SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpLine));
    if (lIndex >= 0 && bEvent)
        SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_SETITEMDATA, static_cast<WPARAM>(lIndex),
                           LOG_DATA_EVENT);
    return lIndex;
}

// Returns how many lines the list holds now: it is not sorted, so the new line is the last.
DWORD logAdd(LPCSTR lpLine, bool bEvent) {
    DEBUGIT(lpLine);
    LRESULT lIndex = logAddLine(lpLine, bEvent);
    return lIndex < 0 ? 0 : static_cast<DWORD>(lIndex) + 1;
}

// The 1001st line empties the list down to one stamped notice.
void logCheckCap(DWORD dwCount, LPCSTR lpStamp) {
    if (dwCount <= static_cast<DWORD>(LOG_MAX_LINES)) return;
    char szTime[LOG_TIME_SIZE];
    if (lpStamp == nullptr) {
        netGetTimeAndDate(szTime, LOG_TIME_SIZE);
        lpStamp = szTime;
    }
    char szLine[LOG_TEXT_SIZE];
    SendDlgItemMessage(hWndDlg, IDC_LOGLIST, LB_RESETCONTENT, 0, 0);
    wsprintf(szLine, LOG_TEXT_SIZE, "%s> Reset Log - over %d lines", lpStamp,
             static_cast<int>(LOG_MAX_LINES));
    logAdd(szLine, true);
}

// Text ResourceID filled in, into lpText (LOG_TEXT_SIZE bytes); false when there is no such text.
bool logFormat(short ResourceID, LPCSTR lpArg1, LPCSTR lpArg2, LPSTR lpText) {
    char szFormat[LOG_TEXT_SIZE];
    if (LoadString(hInst, static_cast<UINT>(ResourceID), szFormat, LOG_TEXT_SIZE) == 0)
        return false;
    wsprintf(lpText, LOG_TEXT_SIZE, szFormat, lpArg1, lpArg2);
    return true;
}

// Adds a line to the list, behind the date stamp when asked; the cap notice shares the stamp.
void logLine(LPCSTR lpText, bool bStamped) {
    if (!bStamped) {
        logCheckCap(logAdd(lpText, false), nullptr);
        return;
    }
    char szTime[LOG_TIME_SIZE];
    char szLine[LOG_TEXT_SIZE];
    netGetTimeAndDate(szTime, LOG_TIME_SIZE);
    wsprintf(szLine, LOG_TEXT_SIZE, "%s> %s", szTime, lpText);
    logCheckCap(logAdd(szLine, true), szTime);
}

// An error while the window is minimised: a stamped level-2 line in place of the box, filtered
// like every other line.
void logStamped(LPCSTR lpText) {
    if (2 < iLogLevel) return;
    logLine(lpText, true);
}

void errorBox(LPCSTR lpText) {
    if (iOpenBoxes == ERROR_BOXES_OPEN_MAX) {
        logStamped(lpText);
        return;
    }
    MessageBeep(MB_ICONEXCLAMATION);
    ++iOpenBoxes;
    (void)MessageBox(0, lpText, szAppName, MB_OK | MB_ICONEXCLAMATION); // only OK to press
    --iOpenBoxes;
}

// Takes the oldest queued box into lpText; false when none waits.
bool errorDequeue(LPSTR lpText) {
    if (iQueuedErrors == 0) return false;
    std::memcpy(lpText, szQueuedErrors[0], LOG_TEXT_SIZE);
    --iQueuedErrors;
    std::memmove(szQueuedErrors[0], szQueuedErrors[1],
                 static_cast<std::size_t>(iQueuedErrors) * LOG_TEXT_SIZE);
    return true;
}

// A full queue must not lose the report: it becomes a stamped log line instead.
void errorEnqueue(LPCSTR lpText) {
    if (iQueuedErrors == ERROR_QUEUE_SIZE) {
        logStamped(lpText);
        return;
    }
    lstrcpyn(szQueuedErrors[iQueuedErrors++], lpText, LOG_TEXT_SIZE);
    if (hWndDlg != 0) PostMessage(hWndDlg, WM_SHOWERRORS, 0, 0);
}

} // namespace

void smtpLog(short iLevel, short ResourceID, LPCSTR lpArg1, LPCSTR lpArg2) {
    if ((iLevel & 7) < iLogLevel) return;
    char szString[LOG_TEXT_SIZE];
    if (!logFormat(ResourceID, lpArg1, lpArg2, szString)) return;
    logLine(szString, (iLevel & LOG_TIMESTAMP) != 0);
}

void smtpLogAnnounce(LPCSTR lpLine) {
    if (hWndDlg != 0) (void)logAddLine(lpLine, true);
}

void smtpError(short ResourceID, LPCSTR lpArg1, LPCSTR lpArg2) {
    if (IsIconic(hWndDlg)) {
        smtpLog(LOG_TIMESTAMP | 2, ResourceID, lpArg1, lpArg2);
        return;
    }
    char szBuffer[LOG_TEXT_SIZE];
    if (!logFormat(ResourceID, lpArg1, lpArg2, szBuffer)) return;
    DEBUGIT(szBuffer);
    // A modal box dispatches messages: inside engine work that would re-enter the engine.
    if (iEngineDepth > 0) {
        errorEnqueue(szBuffer);
        return;
    }
    smtpShowQueuedErrors(); // reports raised earlier come first
    errorBox(szBuffer);
}

void smtpShowQueuedErrors() {
    if (iEngineDepth > 0) return;
    char szBuffer[LOG_TEXT_SIZE];
    // Each box is taken off the queue before it opens, so a nested call shows the next one.
    while (errorDequeue(szBuffer)) {
        if (IsIconic(hWndDlg))
            logStamped(szBuffer);
        else
            errorBox(szBuffer);
    }
}

#ifdef TARNWICK_TRACE
char szErrors[256];

void smtpDebugIt(LPCSTR lpString) {
    // Prefix, text cut to what fits, then LF CR: the line end survives any cut.
    static const char szPrefix[] = "VOSKER: ";
    constexpr std::size_t PREFIX_LEN = sizeof szPrefix - 1;
    constexpr std::size_t TEXT_MAX = sizeof szErrors - PREFIX_LEN - 3;
    std::size_t n = lpString == nullptr ? 0 : std::strlen(lpString);
    if (n > TEXT_MAX) n = TEXT_MAX;
    std::memcpy(szErrors, szPrefix, PREFIX_LEN);
    if (n > 0) std::memcpy(szErrors + PREFIX_LEN, lpString, n);
    std::memcpy(szErrors + PREFIX_LEN + n, "\n\r", 3);
    OutputDebugString(szErrors);
}
#endif
