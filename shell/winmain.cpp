// winmain.cpp - WinMain and smtpInit: the single-copy check, WinSock 1.1, the status window, the
// configuration step, the message loop and its clean-up. main() hands WinMain to the host.
#include "shell/shell.h"
#include "shell/host.h"
#include "net/net.h"
#include "mailstore/mailstore.h"
#include "mailview/mailview.h"
#include "resources/dialogs.h"
#include "shell/trace.h"

#include <cstring>

HINSTANCE hInst;
char szAppName[40];
HWND hWndDlg;
short iLogLevel;
char szLocalMailPath[144];
short iMailFormat;
WORD wCommandTimeout;
WORD wDataTimeout;
DWORD dwMaxMessageSize;
short bSyncMailbox;
short iTlsMode;
char szTlsCert[144];
char szTlsKey[144];
short iAuthMode;
short bAuthInsecure;
short bAuthRequired;
short bSmtpUtf8;
char szMailPathFilter[128];
OPENFILENAME ofnMailPath;

static void smtpInitChooser() {
    std::memset(szMailPathFilter, 0, sizeof(szMailPathFilter));
    // The filter is a list of text pairs that ends with an empty text: the last byte stays 0
    // even for the longest label.
    LoadString(hInst, 600, szMailPathFilter, sizeof(szMailPathFilter) - 1);

    ofnMailPath = OPENFILENAME{};
    ofnMailPath.lStructSize = sizeof(OPENFILENAME);
    ofnMailPath.hwndOwner = hWndDlg;
    ofnMailPath.hInstance = hInst;
    ofnMailPath.lpstrFilter = szMailPathFilter;
    ofnMailPath.lpstrCustomFilter = nullptr;
    ofnMailPath.nMaxCustFilter = 0;
    ofnMailPath.nFilterIndex = 2;
    ofnMailPath.lpstrFile = szLocalMailPath;
    ofnMailPath.nMaxFile = sizeof(szLocalMailPath);
    ofnMailPath.lpstrTitle = szAppName;
    ofnMailPath.Flags = OFN_CREATEPROMPT | OFN_NOREADONLYRETURN;
}

short smtpInit(LPCSTR pFilename) {
    smtpInitChooser();
    short iNet = netInit();
    if (iNet != 0) return iNet;

    {
        // A box runs a loop of its own, which would take connections before the spool files
        // of an earlier run are removed below: the settings' boxes wait for the message loop.
        ENGINECALL holdBoxes;
        smtpReadSettings(pFilename);
        smtpKeepTlsFiles();
        smtpKeepUsersFile();
        // A second listener whose certificate cannot be had would only fail every peer.
        if (smtpStartTls() && netTlsListenerWanted()) iNet = netListenTls();
    }
    if (iNet != 0) {
        netClose();
        return iNet;
    }
    smtpShowSettings(hWndDlg);
    // Only the copy that holds the root gets here, and no connection has been taken yet.
    smtpRemoveOldSpools();
    // Told after the spool files are gone: its box's loop may already take mail.
    smtpCheckMailForm(szLocalMailPath);
    mailviewStart();
    return 0;
}

// 0 when WinSock 1.1 exactly is there; otherwise the exit status, the failure reported and
// undone.
static int smtpStartWinSock() {
    WORD wVersionRequested = 0x0101;
    WSADATA wsaData{};
    if (WSAStartup(wVersionRequested, &wsaData) != 0) {
        smtpError(602);
        return EXIT_NO_WINSOCK;
    }
    // Major version in the low byte, minor in the high one; only 1.1 will do.
    if ((wsaData.wVersion & 0xFF) != 1 || (wsaData.wVersion >> 8) != 1) {
        smtpError(603);
        WSACleanup();
        DEBUGIT("WinSock version is not v1.1");
        return EXIT_WINSOCK_VERSION;
    }
    return 0;
}

static void smtpSetWindowIcon() {
    HICON hIcon = LoadIcon(hInst, MAKEINTRESOURCE(IDI_ICONEMPTY));
    if (hIcon != 0)
        SetProp(hWndDlg, ICON_PROP, hIcon);
    else
        DEBUGIT("IDI_ICONEMPTY Resource not found");
    SetClassWord(hWndDlg, GCW_HICON, 0); // the minimised window paints its own icon
}

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow) {
    // The program's one option of its own, a tool that runs instead of the daemon.
    if (lpszCmdLine != nullptr && std::strncmp(lpszCmdLine, "--add-user ", 11) == 0)
        return smtpAddUser(lpszCmdLine + 11);
    hInst = hInstance;
    lstrcpy(szAppName, "TARNWICK");
    DEBUGIT("WinMain() Begin");

    if (hPrevInstance != 0) {
        smtpError(601);
        return EXIT_PREVIOUS_INSTANCE;
    }
    int iWinSock = smtpStartWinSock();
    if (iWinSock != 0) return iWinSock;

    Ctl3dRegister(hInst);
    Ctl3dAutoSubclass(hInst);
    FARPROC dlgProc = MakeProcInstance(DlgProc, hInst);
    hWndDlg = CreateDialog(hInst, "DLGTARNWICK", GetDesktopWindow(), dlgProc);
    if (hWndDlg == 0) {
        smtpError(604);
        Ctl3dUnregister(hInst);
        WSACleanup();
        DEBUGIT("Modeless dialog window could not be opened");
        return EXIT_NO_WINDOW;
    }
    smtpSetWindowIcon();
    ShowWindow(hWndDlg, nCmdShow);

    DEBUGIT("Starting smtpInit");
    short iInit = smtpInit("tarnwick.ini");
    if (iInit != 0) {
        DestroyWindow(hWndDlg);
        Ctl3dUnregister(hInst);
        WSACleanup();
        DEBUGIT("Daemon initialization error");
        return iInit == NET_PORT_IN_USE ? EXIT_PORT_IN_USE : EXIT_NETWORK;
    }

    MSG msg{};
    while (GetMessage(&msg, 0, 0, 0)) {
        if (!IsDialogMessage(hWndDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    Ctl3dUnregister(hInst);
    WSACleanup();
    DEBUGIT("WinMain() End");
    return static_cast<int>(msg.wParam);
}
