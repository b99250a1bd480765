// dlgproc.cpp - placeholder: the status window.
#include "shell/shell.h"

LRESULT DlgProc(HWND, UINT, WPARAM, LPARAM) { return 0; }
