// main.cpp - placeholder entry until the host lands.
#include "platform/host/host.h"

int main() {
    return WinMain(1, 0, const_cast<LPSTR>(""), 1);
}
