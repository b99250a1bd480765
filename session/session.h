// session.h - the SMTP session engine: client record and list, rings, readers and pumps, the
// session driver, command table, reply composer, command handlers and help. Used by the network
// front end and the mail store.
#pragma once

#include "platform/win16.h"
#include "session/phase.h"

// Conversation states (iState)
constexpr short STATE_WAIT_FOR_COMMAND = 0;
constexpr short STATE_WAIT_FOR_DOT = 1;

// iExtendedFlags
constexpr short ESMTP_EHLO = 1;
constexpr short ESMTP_8BITMIME = 2;

// Command codes; each is also the number of the command's help text.
constexpr short CMDHELO = 500;
constexpr short CMDVERB = 501;
constexpr short CMDONEX = 502;
constexpr short CMDMULT = 503;
constexpr short CMDMAIL = 504;
constexpr short CMDRCPT = 505;
constexpr short CMDDATA = 506;
constexpr short CMDRSET = 507;
constexpr short CMDVRFY = 508;
constexpr short CMDNOOP = 509;
constexpr short CMDQUIT = 510;
constexpr short CMDTICK = 511;
constexpr short CMDTURN = 512;
constexpr short CMDSEND = 513;
constexpr short CMDSAML = 514;
constexpr short CMDSOML = 515;
constexpr short CMDDBGQSHOW = 516;
constexpr short CMDDBGDEBUG = 517;
constexpr short CMDERROR = 518;
constexpr short CMDHELP = 519;
constexpr short CMDEHLO = 520;
constexpr short CMDXWIN3 = 521;
// Commands that exist only with their profile key (smtpFindExtension).
constexpr short CMDSTARTTLS = 522;
constexpr short CMDAUTH = 523;

// What the next line of a peer in the middle of AUTH answers (iAuthStep).
constexpr short AUTH_STEP_NONE = 0;
constexpr short AUTH_STEP_PLAIN = 1;    // the PLAIN response after an empty challenge
constexpr short AUTH_STEP_USER = 2;     // LOGIN's user name
constexpr short AUTH_STEP_PASSWORD = 3; // LOGIN's password

// The reply code of a local failure that may pass (a locked mailbox, a full disk): the peer
// keeps the message and tries again later.
constexpr short SMTP_LOCAL_FAILURE = 451;

// Recipients one transaction may have in the LF mailbox form, which names them all: the least
// number RFC 5321 has servers take.
constexpr short RECIPIENTS_MAX = 100;

constexpr int OUTPUT_RING_SIZE = 2048;
// The staging buffer of both pumps, and the most one read takes: an 8BITMIME body is logged in
// the blocks each read leaves in the input ring, so a larger read would log other lines.
constexpr int MAIN_BUFFER_SIZE = 2048;
constexpr int LINE_BUFFER_SIZE = 2048;

// Spool quoting state (iQuoteState): where the writer stands in the current line.
constexpr short QUOTE_LINE_START = 0; // after a line feed (or at the start of the text)
constexpr short QUOTE_MATCHING = 1;   // a prefix of ">*From " is being held back
constexpr short QUOTE_MID_LINE = 2;   // past the start of the line

// One per connection, plus one for the listening socket.
struct tagSMTPCLIENT {
    SOCKET sSocket;              // the connection's socket; the listener's in the first record
    HGLOBAL hClient;             // the block holding this record
    sockaddr_in saPeer;          // peer address from accept; set by the front end
    char szPeer[128];            // reverse name or dotted address; set by the front end
    short hfFile;                // open spool file, -1 if none; DATA opens, end of message closes
    char szFile[144];            // spool file path; set by DATA
    char szFrom[128];            // envelope sender; set by the sender commands
    char szTo[128];              // envelope recipient; set by RCPT
    short bHaveFrom;             // a sender has been accepted; cleared by RSET
    short iMessageType;          // CMDMAIL, CMDSEND, CMDSAML or CMDSOML; never cleared
    short iState;                // STATE_WAIT_FOR_COMMAND or STATE_WAIT_FOR_DOT
    short iExtendedFlags;        // ESMTP_EHLO | ESMTP_8BITMIME; cleared by RSET
    HGLOBAL hOutputBuffer;       // block of the output ring
    BYTE* lpOutputBuffer;        // output ring storage, OUTPUT_RING_SIZE bytes
    short fifoOutputStart;       // oldest byte not yet sent
    short fifoOutputStop;        // where the next queued byte goes
    short iInputSize;            // input ring size in bytes
    HGLOBAL hInputBuffer;        // block of the input ring
    BYTE* lpInputBuffer;         // input ring storage, iInputSize bytes
    short fifoInputStart;        // oldest byte not yet taken by a reader
    short fifoInputStop;         // where the next received byte goes
    tagSMTPCLIENT* lpPrevClient; // previous record; null in the first
    tagSMTPCLIENT* lpNextClient; // next record; null in the last

    // Reader and spool state beyond the classic record: the reader fields belong to the line
    // and block readers; the spool fields to the spool writer, reset by DATA.
    BYTE bLastTaken[2]; // the two bytes most recently taken from the input ring
    short bSkipLF;      // a line ended at a lone CR: an LF arriving next is its end
    short bLongLine;    // the last line taken was cut at the buffer: more follows
    short bSpoolError;  // a write to the spool file failed during this message
    short iQuoteState;  // QUOTE_*: mbox quoting of body lines that begin ">*From "
    short iQuoteHeld;   // bytes of "From " held back while matching
    short bMessageDone; // a message ended since the sender was accepted; cleared by a sender
    BYTE bSpoolLast;    // the last byte of text given to the spool writer; LF after the headers

    // Flow control towards a peer that does not read its replies, and the record's way out:
    // changed by the pumps, the driver and the QUIT handler through smtpPhase only.
    PHASE iPhase; // PHASE_*: what the connection waits for; open in a new record

    // The LF mailbox form's state: its recipient list (kept by the recipient list and cleared
    // with szTo, by a sender after a finished message and by RSET; freed by the record's
    // destruction) and its line-end state (the spool writer's, reset by DATA).
    HGLOBAL hRecipients;   // block of the recipient list, 0 while there is none
    LPSTR lpRecipients;    // the recipients in order, each ended by a NUL
    short iRecipients;     // how many, at most RECIPIENTS_MAX
    short cbRecipients;    // bytes of the list, NULs included
    short cbRecipientsMax; // size of the block
    short bSpoolCR;        // a CR ended the text so far and is held: CR LF is written as LF

    DWORD dwLastActive; // GetTickCount of the last sign of life: the record's creation, a complete
                        // command, body data; the front end's time-outs count from it

    // Set by the front end: the peer address's count (smtpSetPeer), and the daemon's own ending
    // of the connection (a time-out, making room), which keeps a cut message out of the mailbox.
    DWORD dwPeerCounted; // the count generation saPeer is counted in; 0 while it is in none
    short bCutOff;       // the daemon ends the connection: a message in progress is set aside

    // The message size limit's count, reset by DATA: body bytes after un-stuffing (line mode's
    // line ends as CR LF), and whether they went past dwMaxMessageSize, after which no more
    // reach the spool and the message is refused at its end.
    DWORD dwBodyBytes;
    short bTooBig;

    // Durable mode: the sync whose answer this record's 250 waits for, 0 while none; set by
    // delivery, cleared by the answer. Further input stays in the socket meanwhile.
    WORD wSyncTicket;

    // TLS and login, only with their profile keys. STARTTLS forgets the rest of the state and
    // starts TLS once its 220 has left the ring; AUTH moves iAuthStep through a login.
    short bTls;            // the conversation runs inside TLS (or will, once bStartTls is done)
    short bStartTls;       // the 220 to STARTTLS waits in the ring: TLS starts when it is out
    short iAuthStep;       // AUTH_STEP_*: what the next line answers
    short bAuthenticated;  // a login succeeded; forgotten by STARTTLS
    char szAuthUser[128];  // the user name of a login under way
    DWORD dwAuthHoldUntil; // a refused login's reply waits until this tick; 0: none
    // The password check (on the layer's thread) whose answer the login's reply waits for, 0
    // while none; further input stays in the socket meanwhile.
    WORD wAuthTicket;
};
using SMTPCLIENT = tagSMTPCLIENT;
using LPSMTPCLIENT = tagSMTPCLIENT*;

struct SMTPCODES {
    const char* SMTPCommand; // lower-case word; null in the last entry
    WORD SMTPCode;
};

// Client list and staging buffer (client.cpp, pump.cpp)
extern LPSMTPCLIENT smtpClientsHead;
extern char szMainBuffer[MAIN_BUFFER_SIZE];

[[nodiscard]] LPSMTPCLIENT smtpAddClient(SOCKET sSocket);
[[nodiscard]] LPSMTPCLIENT smtpSocketToClient(SOCKET sSocket);
short smtpDestroyClient(LPSMTPCLIENT lpClient);

// Connections per peer address (peers.cpp). smtpSetPeer stores the accepted peer's address in
// the record and counts it; the record's destruction (smtpForgetPeer) takes it off again, and a
// list that starts afresh starts from no counts (smtpClearPeers).
void smtpSetPeer(LPSMTPCLIENT lpClient, const sockaddr_in* lpsaPeer);
void smtpForgetPeer(LPSMTPCLIENT lpClient);
[[nodiscard]] LONG
smtpPeerConnections(DWORD dwAddress); // the open records whose peer has that address
void smtpClearPeers();

// The one way a record's phase changes (phase.cpp).
void smtpPhase(LPSMTPCLIENT lpClient, PHASEEVENT iEvent);

// Rings, readers and pumps
[[nodiscard]] short clientSendLine(LPSMTPCLIENT lpClient, LPCSTR lpLine, short iLine);
[[nodiscard]] short clientQueueLine(LPSMTPCLIENT lpClient, LPCSTR lpLine, short iLine); // no push
[[nodiscard]] short clientReceiveLine(LPSMTPCLIENT lpClient, LPSTR lpLine, short iLine);
[[nodiscard]] short clientReceiveBlock(LPSMTPCLIENT lpClient, LPSTR lpLine, short iLine);
[[nodiscard]] short netSendData(LPSMTPCLIENT lpClient);
[[nodiscard]] short netReceiveData(LPSMTPCLIENT lpClient);

// Session driver (server.cpp)
extern char szLine[LINE_BUFFER_SIZE];
extern char szPaddedLine[LINE_BUFFER_SIZE];
extern short bConnectionQuit;
short smtpServer(LPSMTPCLIENT lpClient);
// After a write notification: once no reply waits (the output ring has drained, or the
// connection has broken), a record that held its input back handles what its input ring holds,
// and one answered QUIT is destroyed. Returns 1 when
// the caller should receive again (bytes may have waited in the socket), else 0.
[[nodiscard]] short smtpResume(LPSMTPCLIENT lpClient);
// The peer has ended its side (it may still read): the record goes at once, or, while replies
// wait for it or its input is held back, once that input is handled and the replies are sent.
void smtpPeerEnded(LPSMTPCLIENT lpClient);
// A record destroyed mid-message: what is left in its input ring goes to the spool, and a last
// line received without a line end is ended, in line mode and in block mode alike. A body read
// in blocks whose end is among it is delivered as a whole message, closing the spool file.
void smtpSpoolTail(LPSMTPCLIENT lpClient);
// The end-of-message steps shared by the driver and the block reader.
void smtpEndOfMessage(LPSMTPCLIENT lpClient);
// Body text for the spool: counted against the message size limit, and dropped once past it.
void smtpWriteBody(LPSMTPCLIENT lpClient, LPCSTR lpData, UINT wBytes);

// Command table and reply composer (codes.cpp, reply.cpp)
extern const SMTPCODES smtpCodesTable[23];
// The table entry of a lower-case command word, or null for a word that is no command.
[[nodiscard]] const SMTPCODES* smtpFindCommand(LPCSTR lpWord);
void smtpSendMessage(LPSMTPCLIENT lpClient, short SMTPCode, short ResourceID,
                     LPCSTR lpArg1 = nullptr, LPCSTR lpArg2 = nullptr, LPCSTR lpArg3 = nullptr);
// A reply that names the message size limit: its first argument, or its second after lpText.
void smtpSendLimit(LPSMTPCLIENT lpClient, short SMTPCode, short ResourceID,
                   LPCSTR lpText = nullptr);

// Recipient list of the LF mailbox form (recipients.cpp). smtpAddRecipient: 0 when the address
// was added; 1 when the list is full (RECIPIENTS_MAX) or no memory can be had for it.
[[nodiscard]] short smtpAddRecipient(LPSMTPCLIENT lpClient, LPCSTR lpAddress);
void smtpClearRecipients(LPSMTPCLIENT lpClient);

// Service extensions (extensions.cpp): the EHLO reply's extension lines, appended to lpText,
// and the command code of a word that exists only with its key, 0 for none.
BOOL smtpHasExtensions(const SMTPCLIENT* lpClient);
void smtpAddExtensions(const SMTPCLIENT* lpClient, LPSTR lpText, int cbText);
WORD smtpFindExtension(LPCSTR lpWord);
BOOL smtpAuthOffered(const SMTPCLIENT* lpClient);

// STARTTLS (starttls.cpp). smtpBeginTls: the layer starts TLS; FALSE when it could not, the
// record then destroyed. smtpSenderRefused: a sender before TLS or a login the profile asks
// for is answered 530 (TRUE).
void smtpStartTlsCommand(LPSMTPCLIENT lpClient, LPCSTR lpArgs);
BOOL smtpBeginTls(LPSMTPCLIENT lpClient);
BOOL smtpSenderRefused(LPSMTPCLIENT lpClient);

// AUTH (auth.cpp): the command, the lines that answer its challenges, the answer of a password
// check (the network front end; the record it answered, null when it is gone), the release of
// a refusal held back after repeated failures (the network window's tick), and whether a
// received line holds a secret that the log must not show.
void smtpAuthCommand(LPSMTPCLIENT lpClient, LPSTR lpArgs);
void smtpAuthLine(LPSMTPCLIENT lpClient, LPSTR lpLine);
LPSMTPCLIENT smtpAuthChecked(WPARAM wTicket, LPARAM lMatch);
BOOL smtpAuthRelease(LPSMTPCLIENT lpClient, DWORD dwNow);
LPCSTR smtpAuthShown(const SMTPCLIENT* lpClient, LPCSTR lpLine, LPSTR lpBuffer, int cbBuffer);

// Command handlers and help (parser.cpp, help.cpp)
short smtpParser(LPSMTPCLIENT lpClient, short iToken, LPSTR lpArgs);
[[nodiscard]] LPSTR smtpSkipWord(LPSMTPCLIENT lpClient, LPSTR lpString, LPCSTR lpWord);
// What RSET forgets: the greeting's extensions, the sender and the recipients.
void smtpForgetState(LPSMTPCLIENT lpClient);
void smtpSendHelp(LPSMTPCLIENT lpClient, LPSTR lpTopic);
