// mailstore.h - the mail store: spool files, mailbox delivery, the mail-waiting indicator and
// the viewer for screen messages. Called by the session engine and the status window.
#pragma once

#include "platform/win16.h"
#include "session/session.h"

constexpr UINT MAIL_CHECK_TIMER = 2600;
constexpr UINT MAIL_CHECK_PERIOD = 30000;

extern short bMailArrived;

// Writes the separator line and trace headers into a fresh spool file and announces the
// message in the log list.
void smtpMakeHeader(LPSMTPCLIENT lpClient, short hfFile, LPCSTR lpPeer, LPCSTR lpFrom, LPCSTR lpTo);

// Writes message text to the record's spool file, quoting body lines that begin ">*From " so
// that no line of a message can pass for a message boundary. A failed write is remembered in
// bSpoolError. smtpFlushSpool writes out what the quoting still holds back.
void smtpWriteSpool(LPSMTPCLIENT lpClient, LPCSTR lpData, UINT wBytes);
void smtpFlushSpool(LPSMTPCLIENT lpClient);
// Ends a text cut off inside a line with the line end it never got, so that the next message's
// empty line and separator stay lines of their own.
void smtpEndSpoolLine(LPSMTPCLIENT lpClient);

// Delivery copies the spool file in blocks of this many bytes: a few reads and writes even for
// a large message, and a block the file handle writes straight out.
constexpr UINT COPY_BUFFER_SIZE = 32 * 1024;

// 0 when the spool file lpFrom was appended to the mailbox lpTo; 1 when delivery failed and
// has been answered (with a record) and reported.
[[nodiscard]] short smtpAppendToFile(LPSMTPCLIENT lpClient, LPCSTR lpTo, LPCSTR lpFrom);

// Durable mode (bSyncMailbox): delivery's step once a message is in the mailbox lpMailbox,
// between llStart and llEnd, and before the handle hMailbox closes. Asks for the sync that will
// cover it; a record's 250 waits for that (wSyncTicket), and the spool file lpSpool (null when
// the viewer settles it) stays until then. FALSE when no sync could be asked for: the append
// has then failed.
[[nodiscard]] BOOL smtpSyncDelivery(LPSMTPCLIENT lpClient, HFILE hMailbox, LPCSTR lpMailbox,
                                    LPCSTR lpSpool, LONGLONG llStart, LONGLONG llEnd);
// The network front end's step when the sync of wTicket has returned (lError 0: the data is on
// the disk). The waiting record, if it is still there, is answered 250, or 451 when the sync
// failed, and the message is then cut back out of the mailbox with every one appended after
// it, whose answers will be 451 too. Returns the answered record, which waits for its sync no
// more, or null.
[[nodiscard]] LPSMTPCLIENT smtpSyncDone(WPARAM wTicket, LPARAM lError);

// Tells, with a stamped log line and (unless the status window is minimised) a box naming the
// file, when the mailbox lpPath already holds messages in the form the profile does not write;
// mail goes on being delivered in the profile's form. Start-up and the choice of a mailbox call
// it, and it has the next delivery look once more. The look reads a few bytes at the file's
// start and end.
void smtpCheckMailForm(LPCSTR lpPath);
// Delivery's look, before the first message since smtpCheckMailForm goes in: a mailbox that is
// not there yet is created in the right form and tells nothing.
void smtpCheckMailFormOnDelivery(LPCSTR lpPath);

// Deletes a spool file; one already gone is no error.
void smtpDeleteSpool(LPCSTR lpFilename);

// Sets a closed spool file of a message that did not get into the mailbox aside, as
// PARTxxxx.TMP in the temporary directory, and logs where it is: a dropped peer's partial
// message that is the only copy, or a message the daemon cut off itself.
void smtpKeepPartial(LPCSTR lpSpool);
// The temporary directory of the spool files as a DOS path without its last separator
// ("C:\TEMP", in 144 characters); false when the layer names none.
[[nodiscard]] bool smtpTempDir(LPSTR lpDir);
// GetTempFileName for the program: a new temporary file "<prefix>NNNN.TMP", its name in
// lpTempFileName (144 characters); 0 on failure. When the directory has gone it is made again,
// with a log line, and the file tried once more. cDrive as GetTempFileName takes it:
// TF_FORCEDRIVE | 'C' for a file that is to outlive the process.
[[nodiscard]] UINT smtpTempFileName(LPCSTR lpPrefix, LPSTR lpTempFileName, BYTE cDrive = 0);

// Removes, each with a log line, the spool files that an earlier run left in the temporary
// directory: messages still arriving when it stopped, whose senders never got 250. Only the
// copy that holds the root may call it, before it takes any connection.
void smtpRemoveOldSpools();

// Shows a screen message; falls back to the mailbox when no viewer starts.
[[nodiscard]] short smtpDisplayFile(LPSMTPCLIENT lpClient, LPCSTR lpFilename);

// Delivery side of the indicator: mail is waiting; the mailbox check starts (again).
void smtpMailDelivered();

// Every message was taken out of the mailbox (the view's delete): no mail is waiting, as when the
// mailbox has gone, until the next delivery.
void smtpMailCleared();

// Timer side of the indicator: 1 while the mailbox exists.
[[nodiscard]] short smtpMailCheck(LPCSTR lpFilename);
void smtpMailTimer(HWND hWnd, WPARAM wParam);
