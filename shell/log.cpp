// log.cpp - placeholder: the event log and the error reporter.
#include "shell/shell.h"

int iEngineDepth;
void smtpLog(short, short, LPCSTR, LPCSTR) {}
void smtpError(short, LPCSTR, LPCSTR) {}
void smtpShowQueuedErrors() {}
