// neterror.cpp - placeholder: WinSock error reporting.
#include "net/net.h"

void netError() {}
