// netinit.cpp - placeholder: start-up and shutdown of the listener.
#include "net/net.h"

char szLocalHostName[128];
char szNetworkClass[40];
HWND hWndMain;
SOCKET sSocketMain;
short netInit() { return 1; }
void netClose() {}
