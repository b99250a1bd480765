// stubs.cpp - placeholders until the mail store lands; removed by it.
#include "mailstore/mailstore.h"

short bMailArrived = 0;
void smtpMakeHeader(LPSMTPCLIENT, short, LPCSTR, LPCSTR, LPCSTR) {}
void smtpWriteSpool(LPSMTPCLIENT, LPCSTR, UINT) {}
void smtpFlushSpool(LPSMTPCLIENT) {}
short smtpAppendToFile(LPSMTPCLIENT, LPCSTR, LPCSTR) { return 0; }
short smtpDisplayFile(LPSMTPCLIENT, LPCSTR) { return 0; }
short smtpMailCheck(LPCSTR) { return 0; }
void smtpMailTimer(HWND, WPARAM) {}
