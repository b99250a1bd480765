// shell.h - the application shell: start-up and configuration, the status window, the event
// log and the error reporter. Its globals are read by every subsystem.
#pragma once

#include "platform/win16.h"

constexpr short LOG_TIMESTAMP = 8;

extern HINSTANCE hInst;
extern char szAppName[40];
extern HWND hWndDlg;
extern short iLogLevel;
extern char szLocalMailPath[144];
// The mailbox form, from the profile's key "Format": CR LF lines and a date-stamp separator
// (without the key), or LF lines and the ctime separator that Linux mail readers split at.
constexpr short MAIL_FORMAT_CRLF = 0;
constexpr short MAIL_FORMAT_LF = 1;
extern short iMailFormat;
// Server time-outs in seconds, from the profile: how long a peer may go without a complete
// command, and without body data during a message. 0 turns one off.
extern WORD wCommandTimeout;
extern WORD wDataTimeout;
// The largest message taken, in bytes, from the profile's key "MaxMessageSize": offered in the
// EHLO reply as SIZE and enforced on MAIL and at the end of the body. 0 (no key) for no limit.
extern DWORD dwMaxMessageSize;
// Durable mode, from the profile's key "Sync": a message is answered 250 only once the mailbox
// holding it has been synced to the disk. Off (0) without the key.
extern short bSyncMailbox;
// TLS and login, from the profile, each off without its key. "TLS": STARTTLS offered (1) or
// also needed before a sender (required); "TlsCert"/"TlsKey": the PEM files, empty for the
// self-signed pair kept in the root. "Auth": logins taken, any at all or those of the users
// file; offered only inside TLS unless "AuthInsecure"; "AuthRequired": a sender needs one.
constexpr short TLS_OFF = 0;
constexpr short TLS_ON = 1;
constexpr short TLS_REQUIRED = 2;
extern short iTlsMode;
extern char szTlsCert[144];
extern char szTlsKey[144];
constexpr short AUTH_OFF = 0;
constexpr short AUTH_ANY = 1;
constexpr short AUTH_FILE = 2;
extern short iAuthMode;
extern short bAuthInsecure;
extern short bAuthRequired;
// "SMTPUTF8": offered in the EHLO reply, and every parameter after a sender is read.
extern short bSmtpUtf8;
extern char szMailPathFilter[128];
extern OPENFILENAME ofnMailPath;

// The status window's property that holds the icon it draws while minimised.
constexpr char ICON_PROP[] = "icon";

// WinMain's results, the process's exit status: 0 after a normal stop, and for init systems
// one status of its own for each start-up failure (the host uses 1 and 2 for a root that cannot
// be set up and a bad command line).
constexpr int EXIT_PREVIOUS_INSTANCE = 3; // another copy runs on this root
constexpr int EXIT_NO_WINSOCK = 4;        // WSAStartup failed
constexpr int EXIT_WINSOCK_VERSION = 5;   // the sockets library is not version 1.1
constexpr int EXIT_NO_WINDOW = 6;         // the status window cannot be made
constexpr int EXIT_PORT_IN_USE = 7;       // something else holds the SMTP port
constexpr int EXIT_NETWORK = 8;           // any other failure of the network start-up

// 0 when the program is ready to run; otherwise netInit's failure value.
[[nodiscard]] short smtpInit(LPCSTR pFilename);
// Reads the profile's keys into the globals; a value that cannot be used is reported and the
// key's default used.
void smtpReadSettings(LPCSTR pFilename);
// Loads (or makes, on first use) the TLS certificate when TLS is asked for, and logs its
// fingerprint; a certificate that cannot be had is told and TLS stays off. 0 when TLS is off.
BOOL smtpStartTls();
// The files the program keeps (the TLS pair in the root, the profile's own pair, the users
// file), marked so that the mailbox chooser never offers them: mail appended to one would
// break TLS or the logins at the next start.
void smtpKeepTlsFiles();
void smtpKeepUsersFile();
// The users file of Auth=file (users.cpp): the user's hash (FALSE for no such user, or a hash
// longer than the buffer); and --add-user, which reads the password from standard input and
// writes its hash, giving the exit status.
BOOL smtpUserHash(LPCSTR lpUser, LPSTR lpHash, int cbHash);
int smtpAddUser(LPCSTR lpName);
LRESULT DlgProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Shows the logging choice, the mailbox path and the host name in the status window.
void smtpShowSettings(HWND hWnd);

// A stamped line is an event; an unstamped one is protocol text (a command, a reply, a message
// line).
void smtpLog(short iLevel, short ResourceID, LPCSTR lpArg1 = nullptr, LPCSTR lpArg2 = nullptr);
// An event line straight into the list: neither filtered by the level, stamped, traced nor
// counted against the list's cap (a message's arrival, "Message from: ... to: ...").
void smtpLogAnnounce(LPCSTR lpLine);
void smtpError(short ResourceID, LPCSTR lpArg1 = nullptr, LPCSTR lpArg2 = nullptr);

// The session engine shares its buffers between connections, so it must never be entered
// again while it runs. The front end holds an ENGINECALL around every call into it; while one
// is held, smtpError queues its box for the status window instead of opening it there.
extern int iEngineDepth;
struct ENGINECALL {
    ENGINECALL() { ++iEngineDepth; }
    ~ENGINECALL() { --iEngineDepth; }
    ENGINECALL(const ENGINECALL&) = delete;
    ENGINECALL& operator=(const ENGINECALL&) = delete;
};
constexpr UINT WM_SHOWERRORS = WM_USER + 200; // posted to the status window: show queued boxes
void smtpShowQueuedErrors();
