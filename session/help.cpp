// help.cpp - the HELP reply: a help text found through the command table, closed by
// "End of %s info"; called by the HELP handler.
#include "platform/win16.h"
#include "session/session.h"
#include "shell/trace.h"

void smtpSendHelp(LPSMTPCLIENT lpClient, LPSTR lpTopic) {
    DEBUGIT("smtpSendHelp() Begin");
    if (lpClient == nullptr) return;
    // A topic that is no command word gets the list of commands.
    const SMTPCODES* lpCode = smtpFindCommand(lpTopic);
    WORD wTopic = lpCode != nullptr ? lpCode->SMTPCode : CMDHELP;
    char szBuffer[LINE_BUFFER_SIZE];
    lstrcpy(szBuffer, lpCode != nullptr ? lpCode->SMTPCommand : "help");
    AnsiUpper(szBuffer);
    // The text ends in a line feed: all its lines continue, the closing line ends the reply.
    smtpSendMessage(lpClient, 214, static_cast<short>(wTopic));
    smtpSendMessage(lpClient, 214, 322, szBuffer);
    DEBUGIT("smtpSendHelp() End");
}
