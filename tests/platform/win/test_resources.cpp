// test_resources.cpp - the small resources of the window tests: one dialog template and icons.
#include "platform/resources.h"
#include "platform/win/user.h"

namespace {

// Sets up the resources the window tests use: constant tables filled here and passed to the
// platform layer in one call during static initialisation. The rows feed both icons, the items
// feed the dialog, and one module record ties the tables together.
const char* const kRows[32] = {
    "00000000000000000000000000000000",
    "0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0",
};

const platform::IconResource kIcons[] = {{105, kRows}, {106, kRows}};

const platform::DialogItemTemplate kItems[] = {
    {"static", 10, "Host:", 4, 4, 40, 8, SS_CENTER | WS_CHILD | WS_VISIBLE},
    {"edit", 11, "mail.txt", 48, 4, 80, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_READONLY},
    {"listbox", 12, "", 4, 20, 120, 60, WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP},
    {"button", 13, "&Normal", 4, 84, 40, 10,
     BS_AUTORADIOBUTTON | WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP},
    {"button", 14, "&Debug", 48, 84, 40, 10, BS_AUTORADIOBUTTON | WS_CHILD | WS_VISIBLE},
    {"button", 15, "&Browse", 92, 84, 40, 14,
     BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP},
    {"static", 16, "105", 130, 4, 16, 16, SS_ICON | WS_CHILD | WS_VISIBLE},
};

const platform::DialogTemplate kDialogs[] = {
    {"DLGTEST", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 10, 160, 100, "Test dialog", 8,
     "Helv", kItems, sizeof kItems / sizeof kItems[0]},
};

const platform::StringResource kStrings[] = {{1, "one"}};

// The literals 1, 1 and 2 are the lengths of the string, dialog and icon tables and must be
// changed by hand with them. The dialog's item count is computed instead.
const platform::ModuleResources kResources{kStrings, 1, kDialogs, 1, kIcons, 2};
[[maybe_unused]] const bool kSet = (platform::setModuleResources(kResources), true);

} // namespace
