// codes.cpp - the command table: each command word and its code, and the look-up of a word in
// it; used by the session driver and the help.
#include "platform/win16.h"
#include "session/session.h"

const SMTPCODES smtpCodesTable[23] = {
    {"helo", CMDHELO},      {"ehlo", CMDEHLO},      {"verb", CMDVERB},   {"onex", CMDONEX},
    {"mult", CMDMULT},      {"mail", CMDMAIL},      {"rcpt", CMDRCPT},   {"data", CMDDATA},
    {"rset", CMDRSET},      {"vrfy", CMDVRFY},      {"expn", CMDVRFY},   {"help", CMDHELP},
    {"noop", CMDNOOP},      {"quit", CMDQUIT},      {"tick", CMDTICK},   {"turn", CMDTURN},
    {"send", CMDSEND},      {"saml", CMDSAML},      {"soml", CMDSOML},   {"xwin3", CMDXWIN3},
    {"showq", CMDDBGQSHOW}, {"debug", CMDDBGDEBUG}, {nullptr, CMDERROR},
};

const SMTPCODES* smtpFindCommand(LPCSTR lpWord) {
    if (lpWord == nullptr) return nullptr;
    for (const SMTPCODES* lpCode = smtpCodesTable; lpCode->SMTPCommand != nullptr; ++lpCode)
        if (lstrcmp(lpWord, lpCode->SMTPCommand) == 0) return lpCode;
    return nullptr;
}
