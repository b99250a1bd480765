// dialog.cpp - the dialog template "DLGTARNWICK" of the status window: nine controls in creation
// and tab order. CreateDialog reads it through the module's resources.
#include "resources/dialogs.h"
#include "resources/resources.h"
#include "platform/win16.h"

// Describes the one dialog as constant data: a table of controls, a template that points to it
// with its count, and the number of templates. CHILD holds the styles all the controls share, so
// each starts visible.
static constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;

// The icon's text "105" is IDI_ICONEMPTY written as a string, so change both together. The frames
// have the id -1, as nothing addresses them. The radio buttons have neighbouring ids, 108 and 109,
// which suits CheckRadioButton's range from first to last.
static const platform::DialogItemTemplate dlgTarnwickItems[] = {
    {"edit", IDC_MAILPATH, "", 58, 94, 176, 11,
     CHILD | ES_UPPERCASE | ES_AUTOHSCROLL | ES_READONLY},
    {"static", IDC_ICON, "105", 221, 2, 18, 20, CHILD | SS_ICON},
    {"static", -1, "", 3, 84, 241, 41, CHILD | SS_GRAYFRAME},
    {"button", IDC_MAILPATHBUTTON, "Mail Path >", 7, 92, 44, 14,
     CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"button", IDC_NORMALLOG, "Normal Logging", 13, 113, 83, 10,
     CHILD | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {"button", IDC_DEBUGLOG, "Debug Logging", 137, 113, 74, 10, CHILD | BS_AUTORADIOBUTTON},
    {"listbox", IDC_LOGLIST, "", 3, 25, 241, 57,
     CHILD | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_USETABSTOPS |
         LBS_DISABLENOSCROLL},
    {"static", IDC_HOSTNAME, "Text", 41, 7, 157, 10, CHILD | SS_CENTER},
    {"static", -1, "", 34, 3, 181, 16, CHILD | SS_WHITEFRAME},
};

// The control count comes from sizeof, so a row added to the item table is counted without a
// change here.
const platform::DialogTemplate tarnwickDialogs[] = {
    {"DLGTARNWICK", WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT,
     18, 17, 247, 128, "VOSKER v1.61", 8, "Helv", dlgTarnwickItems,
     sizeof(dlgTarnwickItems) / sizeof(dlgTarnwickItems[0])},
};
// Written by hand: raise it when a template is added, or the new one lies beyond the count given
// to the layer.
const std::size_t tarnwickDialogCount = 1;
