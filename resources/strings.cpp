// strings.cpp - every text of the program, by number: replies, WinSock errors, help, start-up
// and event-log texts. LoadString reads them through module.cpp.
#include "resources/resources.h"

// One example mailbox, the same in help texts 504, 505 and 517.
#define HELP_EXAMPLE_ADDRESS "postmaster@example.org"

// Pairs each text with its number, in rising order and in blocks by use, from replies at 300 to
// spool files at 630. Gaps such as 305 and 518 have no entry, so a caller can't count on every
// number. The %s places are a contract with the code that fills them: 300 takes three texts and
// 301 two, so adding, dropping or reordering one means changing the caller too. Neighbouring
// literals join into one string, which is how the example address gets into the help texts.
// Forgetting the comma between two rows is an error, but inside a row it changes the text.
const platform::StringResource tarnwickStrings[] = {
    // Replies (code in front, sent by the reply composer)
    {300, "%s Hello %s, why do insist on calling yourself %s?"},
    {301, "%s Hello %s, why do you wish to remain anonymous?"},
    {302, "%s Hello %s, why do you call yourself %s? Extended:\nHELP\nVERB\nONEX\nMULT\nEXPN\nTICK"
          "\nXWIN3\n8BITMIME"},
    {303,
     "%s Hello %s, why do you wish to remain anonymous? Extended:\nHELP\nVERB\nONEX\nMULT\nEXPN"
     "\nTICK\nXWIN3\n8BITMIME"},
    {304, "%s Hello %s, pleased to meet you"},
    {306, "Sender already specified"},
    {307, "%s Sender Ok"},
    {308, "%s Recipient Ok"},
    {309, "Need a valid MAIL command"},
    {310, "Can't open a temporary file for your message."},
    {311, "Reset State"},
    {312, "I don't do that yet. Sorry. :("},
    {313, "Syntax Error"},
    {314, "Ok"},
    {315, "%s closing connection. Goodbye!"},
    {316, "Verbose mode. I wish I knew what that meant."},
    {317, "Only one transaction? I don't really care."},
    {318, "Huh? You think Im stupid or something?"},
    {319, "You expect to get away with such a prank?"},
    {320, "Command unrecognized."},
    {321, "%s Corvadel v1.61/Pellandrix ready at %s"},
    {322, "End of %s info"},
    {323, "Error opening the mail I recorded from you. Try to re-send later."},
    {324, "Error opening Mail file. Try to re-send later."},
    {325, "Error seeking to the end of the Mail file. Try to re-send later."},
    {326, "Enter mail, terminate with '.' alone on a line"},
    {327, "Enter 8BITMIME message, terminate with '<LF>.<CR><LF>'."},
    {328, "%s Hello %s, I do ESMTP\nHELP\nVERB\nONEX\nMULT\nEXPN\nTICK\nXWIN3\n8BITMIME"},
    {329, "%s Sender and 8BITMIME Ok."},
    {330, "Another Vantle machine! Welcome!"},
    {331, "Error writing the mail I recorded from you. Try to re-send later."},
    {332, "Error writing to the Mail file. Try to re-send later."},
    {333, "Too many recipients for one message. Send to the others in another one."},
    {334, "%s\nSIZE %s"},
    {335, "Message too big: this server takes at most %s bytes"},
    {336, "Syntax Error in SIZE=: a whole number of bytes is needed"},
    {350, "%s Timeout, closing connection."},
    {351, "%s Too many connections, closing this idle one."},
    {352, "%s Too many connections, try again later."},

    // WinSock errors
    {400, "WSANOTINITIALISED: Windows Sockets API not initialized!"},
    {401, "WSAENETDOWN: WinSock says the network is down!"},
    {402, "WSAENETUNREACH: Network unreachable"},
    {403, "WSANETRESET: Network reset!"},
    {404, "WSAECONNABORTED: Connection aborted!"},
    {405, "WSAECONNRESET: Connection reset?"},
    {406, "WSAEACCES: Access error!"},
    {407, "WSAEADDRNOTAVAIL: Address not available"},
    {408, "WSAEADDRINUSE: Something else is already using the SMTP port!"},
    {409, "WSAEALREADY: Already used/in use?"},
    {410, "WSAEDESTADDRREQ: Destination address request"},
    {411, "WSAEMSGSIZE: Message Size"},
    {412, "WSAEBADF: Bad file?"},
    {413, "WSAEFAULT: Fault Error!"},
    {414, "WSAEINTR: Interrupt Error!"},
    {415, "WSAEINPROGRESS: Something is blocking!"},
    {416, "WSAEAFNOSUPPORT: AF Not supported?"},
    {417, "WSAEINVAL: Invalid parameter"},
    {418, "WSAEMFILE: Out of file handles?"},
    {419, "WSAENOBUFS: No more buffers left"},
    {420, "WSAEICONN: You are already connected"},
    {421, "WSAENOTCONN: You are not connected. You using Lanera's TCP/IP?"},
    {422, "WSAESHUTDOWN: WinSock Shutdown iminent?"},
    {423, "WSAETOOMANYREFS: Too many references"},
    {424, "WSAETIMEDOUT: Timed out!"},
    {425, "WSAECONNREFUSED: Connection refused?"},
    {426, "WSAELOOP: Loop?!?"},
    {427, "WSAENAMETOOLONG: Name too long?"},
    {428, "WSAEHOSTDOWN: Host down?"},
    {429, "WSAEHOSTUNREACH: Host unreachable?"},
    {430, "WSASYSNOTREADY: System not ready"},
    {431, "WSAVERNOTSUPPORTED: Version not supported"},
    {432, "WSAHOST_NOT_FOUND: Host not found"},
    {433, "WSATRY_AGAIN: Try, try again"},
    {434, "WSANO_RECOVERY: Can't recover"},
    {435, "WSANO_DATA: No data"},
    {436, "WSAENOTSOCK: Parameter was not a valid socket!"},
    {437, "WSAEPROTOTYPE: Bad protocol type?"},
    {438, "WSAENOPROTOOPT: No protocol option?"},
    {439, "WSAEPROTONOSUPPORT: Protocol not supported"},
    {440, "WSAEOPNOTSUPP: Operation not supported"},
    {441, "WSAEPFNOSUPPORT: Protocol family not supported?"},
    {442, "Requested operation would block, click OK!"},
    {443, "WSA Error: Unknown error occured"},

    // Help, one text per command code; each ends with a line feed
    {500, "HELO <hostname>\n    Lets you identify yourself to me. I really don't care though.\n"},
    {501, "VERB\n    I  don't implement this command yet\n"},
    {502, "ONEX\n    Tells me that you only want to do one transaction.\n"},
    {503, "MULT\n    Tells me you want to do multiple trasactions.\n"},
    {504,
     "MAIL FROM:<sender>\n    Specify sender. Only used once.\n    If you used EHLO, you can "
     "add a ' BODY=8BITMIME' to the end.\n    Example:\n        MAIL FROM: <" HELP_EXAMPLE_ADDRESS
     "> BODY=8BITMIME\n"},
    {505, "RCPT TO:<recipient>\n    Specify receiver. Can be used a number of times. Example:\n"
          "        RCPT TO:<" HELP_EXAMPLE_ADDRESS ">\n"},
    {506, "DATA\n    Tells me that a mail message follows, terminated by a .{CR/LF}.\n     "
          "DATA{CR/LF}\n     Message{CR/LF}\n     .{CR/LF}\n"},
    {507, "RSET\n    Resets my current State (I forget what you've told me).\n"},
    {508, "VRFY/EXPN\n    I am supposed to tell you if addresses are valid for me.\n     But I lie "
          "in my current version, I like everyone.\n"},
    {509, "NOOP\n    I get to twiddle my thumbs!\n"},
    {510, "QUIT\n    I say goodbye. Then I crudely hang up.\n"},
    {511, "TICK\n    A nasty little blood sucking parasite\n    Er.. I mean, kinda like a NOOP\n"},
    {512, "TURN\n    I am supposed to switch to SMTP client mode.\n    But I don't in my current "
          "incantation.\n"},
    {513, "SEND FROM:<sender>\n    Send a message to the recipient's screen.\n"},
    {514, "SAML FROM:<sender>\n    SEND and MAIL the recipient.\n"},
    {515, "SOML FROM:<sender>\n    SEND or MAIL the recipient.\n"},
    {516, "SHOWQ\n    My IQ is higher than your IQ, obviously.\n"},
    {517, "DEBUG\n    I don't have any bugs. So there. ;P\n    If I did, you would have to contact "
          "the author.\n    <" HELP_EXAMPLE_ADDRESS ">\n"},
    {519,
     "Commands:\n    HELO    EHLO    VERB    ONEX    MULT    MAIL\n    RCPT    DATA    RSET    "
     "VRFY    EXPN    XWIN3\n    SEND    SAML    SOML    TURN    NOOP    QUIT\n    TICK    "
     "SHOWQ   DEBUG\nFor more info use 'HELP <topic>'.\n"},
    {520, "EHLO <hostname>\n    Identifies yourself, and tells me to use the ESMTP extensions.\n"},
    {521, "XWIN3\n    I notice that you are another MSWindows SMTP client.\n"},

    // Start-up
    {600, "SMTP Mail files(*.DAT;*.SMT)"},
    {601, "There is a previous instance of TARNWICK already running!"},
    {602, "Windows Sockets API (WINSOCK.DLL) v1.1 or higher was not found on your system!"},
    {603, "Windows Sockets v1.1 not supported by your WINSOCK.DLL, Sorry!"},
    {604, "TARNWICK initialization error"},
    {605, "Unknown mailbox format %s: the mailbox keeps CR LF lines"},
    {606, "%s in tarnwick.ini is not a whole number of seconds from 0 to 65535: %s is used"},

    // Delivery errors and the event log
    {607, "Couldn't open file %s"},
    {608, "File error on %s"},
    {609, "Connection from %s"},
    {610, "%s Disconnected!"},
    {611, ">%s"},
    {612, "<%s"},
    {613, "Mixed mailbox: new mail gets LF lines (Format=mbox), but CR LF messages are in %s"},
    {614, "Mixed mailbox: new mail gets CR LF lines (no Format=mbox), but LF messages are in %s"},
    {615, "The Mail path in tarnwick.ini is longer than 143 characters: %s is used"},
    {616, "The Mail path in tarnwick.ini is empty or holds a zero byte: %s is used"},
    {617, "%s in tarnwick.ini is not a whole number of bytes from 0 to 2147483647: %s is used"},
    {625, "%s in tarnwick.ini is neither 0 nor 1: %s is used"},

    // Spool files
    {630, "%s timed out"},
    {631, "%s closed to make room for a new connection"},
    {632, "%s turned away: every connection is in use"},
    {640, "Partial message kept in %s"},
    {641, "Removed %s, left by an earlier run"},
    {642, "Made the temporary directory %s again"},
};
// The size of the table divided by the size of one row, so new rows are counted by themselves. It
// has to stand here, below the full table: resources.h declares the array without a length, and
// sizeof would not compile on that. The division is a constant, so the count is ready before any
// code runs, including start-up code that calls tarnwickResources. Including resources.h matters
// as well: its extern declarations make this const and the table visible to module.cpp, where a
// plain const would stay private to its own source.
const std::size_t tarnwickStringCount = sizeof tarnwickStrings / sizeof tarnwickStrings[0];
