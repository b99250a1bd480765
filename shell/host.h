// host.h - what the program hands the host: its entry, WinMain, and the layer's set-up from the
// host's options. main() and the tests' set-up call in.
#pragma once

#include "platform/host/startup.h"

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);

// The port of the listener whose connections start in TLS (--smtps-port); 0: none.
extern WORD wTlsPort;

// Hands the layer the program's resources and figures and what the host's options stand for:
// --port is the port of the "smtp" service, --listen the one address a bind to every address
// takes; --smtps-port is wTlsPort. Called before WinMain, and again whenever the options change.
void smtpSetUpHost(const platform::host::Options& options);
