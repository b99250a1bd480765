// stubs.cpp - placeholders until the network front end lands; removed by it.
#include "net/net.h"

char szLocalHostName[128];
char szNetworkClass[40];
HWND hWndMain;
SOCKET sSocketMain;
short netInit() { return 1; }
void netClose() {}
LRESULT NetProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hWnd, Msg, wParam, lParam);
}
void netError() {}
