// netproc.cpp - placeholder: the socket event window.
#include "net/net.h"

LRESULT NetProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hWnd, Msg, wParam, lParam);
}
