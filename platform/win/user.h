// user.h - messages, windows, dialogs, controls, timers, boxes and painting: the window services
// the program calls. Everything lives in an in-memory window model (model.h) that displays render.
#pragma once

#include "platform/types.h"

// Messages
constexpr UINT WM_NULL = 0x0000;
// lParam points to a CREATESTRUCT that createWindow keeps on its stack, so it is valid only while
// the message is handled. An answer of -1 makes createWindow destroy the window and return 0.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
// lParam points to the new text, and DefWindowProc takes null as an empty text. DefWindowProc
// copies the text into the record, so the caller's buffer need not outlive the send.
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
// The command is in wParam. DefWindowProc masks off its low four bits before it compares, and any
// handler that compares with an SC_ value has to do the same.
constexpr UINT WM_SYSCOMMAND = 0x0112;
// Built by makeTimerMsg in timers.cpp: wParam is the timer id, and lParam is the TIMERPROC pointer
// cast to an integer, 0 when the timer has none.
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
// Control messages count up from here, and each kind of control has its own numbering:
// LB_ADDSTRING and BM_SETCHECK are both 0x0401. Such a message has a meaning only together with
// the class of the window it goes to.
constexpr UINT WM_USER = 0x0400;

// Virtual keys a display may send with WM_KEYDOWN
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;

// Command ids
constexpr WORD IDOK = 1;
constexpr WORD IDCANCEL = 2;

// Window styles
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
// Contains the WS_BORDER bit (0x00C00000 = 0x00800000 + 0x00400000). To test for a caption,
// compare both bits: a plain "style & WS_CAPTION" is also non-zero for a window that has just a
// border.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
// The same bit as WS_GROUP. On a child control it starts a group, on a top-level window it asks
// for the minimize box, so look at WS_CHILD before reading it.
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD DS_SETFONT = 0x00000040;

// Control styles
constexpr DWORD ES_UPPERCASE = 0x0008;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
// The SS_ styles are numbers, not separate bits: SS_ICON (3) contains the bit of SS_CENTER (1),
// and SS_WHITEFRAME (9) contains that of SS_GRAYFRAME (8). Compare the whole type value instead of
// testing one bit.
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_GRAYFRAME = 0x0008;
constexpr DWORD SS_WHITEFRAME = 0x0009;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
// A number like the SS_ types: 9 & BS_DEFPUSHBUTTON is 1, so a bit test would take a radio button
// for a default push button.
constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
// Equal to ES_AUTOHSCROLL. The low word of a style is read according to the control's class, so
// these values may repeat between classes.
constexpr DWORD LBS_USETABSTOPS = 0x0080;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
constexpr DWORD LBS_DISABLENOSCROLL = 0x1000;

// The cast makes 0x8000 the negative 16-bit number -32768, which then widens to int with its sign.
// Without it the constant would be 32768 and would not equal a coordinate that came from a signed
// 16-bit value.
constexpr int CW_USEDEFAULT = static_cast<std::int16_t>(0x8000);

// ShowWindow
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
// ShowWindow treats this, SW_MINIMIZE and SW_SHOWMINIMIZED alike: visible and iconic.
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_RESTORE = 9;

// RedrawWindow
constexpr UINT RDW_INTERNALPAINT = 0x0002;

// List boxes
constexpr UINT LB_ADDSTRING = WM_USER + 1;
constexpr UINT LB_RESETCONTENT = WM_USER + 5;
constexpr UINT LB_GETCOUNT = WM_USER + 12;
constexpr UINT LB_GETITEMDATA = WM_USER + 26;
constexpr UINT LB_SETITEMDATA = WM_USER + 27;
// Negative, so it can't be mistaken for a count or an index. Keep results in a signed LRESULT: in
// an unsigned variable a "less than zero" test would never hold.
constexpr LRESULT LB_ERR = -1;

// Buttons
constexpr UINT BM_GETCHECK = WM_USER + 0;
constexpr UINT BM_SETCHECK = WM_USER + 1;

// System menu
constexpr UINT SC_SIZE = 0xF000;
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_MAXIMIZE = 0xF030;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;
constexpr UINT MF_BYCOMMAND = 0x0000;
// Zero, like MF_BYCOMMAND, so it can't be tested as a bit: an item is enabled when MF_GRAYED is
// absent.
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;

// Class words
constexpr int GCW_HICON = -14;

// Message boxes and beeps
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using FARPROC = DLGPROC;
using TIMERPROC = void (*)(HWND, UINT, WPARAM, DWORD);

struct POINT {
    int x;
    int y;
};

// makeTimerMsg fills this struct by position, so a field that is moved or inserted has to be
// changed there too.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // A GetTickCount reading for the timer messages, so it wraps as that clock does.
    DWORD time;
    POINT pt;
};

// RegisterClass keeps copies of what it takes from here, the name included, so the struct and its
// class name may be temporaries of the caller.
struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    WORD hCursor;
    WORD hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// What WM_CREATE's lParam points to.
struct CREATESTRUCT {
    // The last argument of createWindow, passed through untouched; the window procedure alone
    // knows its type.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height stands before width and y before x. createWindow fills the struct by position, so
    // swapping fields here would compile and silently exchange the values.
    int cy;
    int cx;
    int y;
    int x;
    DWORD style;
    // The text as the caller gave it, which may be null even though the window's record then holds
    // an empty text.
    LPCSTR lpszName;
    LPCSTR lpszClass;
};

struct RECT {
    int left;
    int top;
    int right;
    int bottom;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

// Message loop
BOOL GetMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// createWindow tests the result for -1 and DefWindowProc returns it for SC_CLOSE, so the message
// has to be handled before this returns. The target window may be gone afterwards: look its handle
// up again.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DispatchMessage(const MSG* lpMsg);
BOOL TranslateMessage(const MSG* lpMsg);
BOOL IsDialogMessage(HWND hDlg, MSG* lpMsg);
void PostQuitMessage(int nExitCode);

// Windows and classes
ATOM RegisterClass(const WNDCLASS* lpWndClass);
BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE hInstance);
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth,
                  int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
LRESULT DefWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
FARPROC MakeProcInstance(FARPROC lpProc, HINSTANCE hInstance);
HWND GetDesktopWindow();
void SetWindowText(HWND hWnd, LPCSTR lpString);
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsIconic(HWND hWnd);
WORD SetClassWord(HWND hWnd, int nIndex, WORD wNewWord);

// Properties
BOOL SetProp(HWND hWnd, LPCSTR lpString, HANDLE hData);
HANDLE GetProp(HWND hWnd, LPCSTR lpString);
HANDLE RemoveProp(HWND hWnd, LPCSTR lpString);

// Painting
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, WORD hrgnUpdate, UINT flags);
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint);
void EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
DWORD GetWindowOrg(HDC hDC);
BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon);
HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName);

// Timers and the clock
DWORD GetTickCount(); // milliseconds on a clock that never goes back; wraps after 49 days
// The timer service knows a timer by window and id together: setting the same pair again replaces
// the period and procedure and starts the period anew, without adding a second timer.
UINT SetTimer(HWND hWnd, UINT nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
// The service builds a WM_TIMER only when it is taken, so removing a timer also drops a tick that
// was due but not yet taken.
BOOL KillTimer(HWND hWnd, UINT uIDEvent);

// Boxes and sounds
int MessageBox(HWND hWndParent, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
void MessageBeep(UINT uType);

// Dialogs and controls
HWND CreateDialog(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                  DLGPROC lpDialogFunc);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT msg, WPARAM wParam, LPARAM lParam);
void SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int nMaxCount);
void CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);

// System menu
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);

// The file chooser (common dialogs)
constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;

struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    UINT nFileOffset;
    UINT nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCSTR lpTemplateName;
};

BOOL GetOpenFileName(OPENFILENAME* lpofn);
DWORD CommDlgExtendedError();

// The three-dimensional look: there is nothing to register on this host.
inline BOOL Ctl3dRegister(HINSTANCE) {
    // Reports success, so a caller that checks the result carries on.
    return TRUE;
}
inline BOOL Ctl3dAutoSubclass(HINSTANCE) {
    return TRUE;
}
inline BOOL Ctl3dUnregister(HINSTANCE) {
    return TRUE;
}
