// dialogs.h - numbers shared by the code and the resources: the status window's controls and
// the two icons.
#pragma once

#define IDC_LOGLIST 101
#define IDC_MAILPATH 102
#define IDC_MAILPATHBUTTON 103
#define IDC_ICON 104
#define IDI_ICONEMPTY 105
#define IDI_ICONMAIL 106
#define IDC_HOSTNAME 107
#define IDC_NORMALLOG 108
#define IDC_DEBUGLOG 109
