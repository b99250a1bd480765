// codes.cpp - the command table: each command word and its code; walked by the session driver
// and the help.
#include "session/session.h"

const SMTPCODES smtpCodesTable[23] = {
    {"helo", CMDHELO},      {"ehlo", CMDEHLO},      {"verb", CMDVERB},   {"onex", CMDONEX},
    {"mult", CMDMULT},      {"mail", CMDMAIL},      {"rcpt", CMDRCPT},   {"data", CMDDATA},
    {"rset", CMDRSET},      {"vrfy", CMDVRFY},      {"expn", CMDVRFY},   {"help", CMDHELP},
    {"noop", CMDNOOP},      {"quit", CMDQUIT},      {"tick", CMDTICK},   {"turn", CMDTURN},
    {"send", CMDSEND},      {"saml", CMDSAML},      {"soml", CMDSOML},   {"xwin3", CMDXWIN3},
    {"showq", CMDDBGQSHOW}, {"debug", CMDDBGDEBUG}, {nullptr, CMDERROR},
};
