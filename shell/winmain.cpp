// winmain.cpp - placeholder: start-up, configuration and the message loop.
#include "shell/shell.h"

HINSTANCE hInst;
char szAppName[40] = "TARNWICK";
HWND hWndDlg;
short iLogLevel;
char szLocalMailPath[144];
char szMailPathFilter[128];
OPENFILENAME ofnMailPath;
short smtpInit(LPCSTR) { return 1; }
int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
