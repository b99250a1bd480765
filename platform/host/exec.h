// exec.h - WinExec: the programs the program starts, and the display that shows text files in
// place of one of them. The program's viewer calls WinExec; the start-up sets the rest.
#pragma once

#include "platform/types.h"

#include <string>

// 32 or more when the program started; 0 while four programs it started still run.
UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow);

namespace platform::host {

// A display that shows text files itself, its window titled as given. false when it declines.
using TextViewer = bool (*)(const std::string& path, const std::string& title);
void setTextViewer(TextViewer viewer); // null: none

// WinExec("PROGRAM FILE") for the program named here hands FILE to the text viewer first, its
// window titled by FILE's name and titleSuffix, and starts the program only when the viewer
// declines. An empty name: every program is started.
void setViewerProgram(std::string program, std::string titleSuffix);

// Reaps the programs WinExec started that have ended and deletes their copies of temporary
// files. The start-up calls it on SIGCHLD; WinExec before every start.
void reapPrograms();

} // namespace platform::host
