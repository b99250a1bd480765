// stubs.cpp - placeholders until the shell lands; removed by it.
#include "shell/shell.h"

HINSTANCE hInst;
char szAppName[40] = "TARNWICK";
HWND hWndDlg;
short iLogLevel;
char szLocalMailPath[144];
char szMailPathFilter[128];
OPENFILENAME ofnMailPath;
int iEngineDepth;
short smtpInit(LPCSTR) { return 1; }
LRESULT DlgProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
void smtpShowQueuedErrors() {}
int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
