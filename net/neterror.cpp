// neterror.cpp - netError and its table: the task's last WinSock error shown as a text. Called
// by the listener start-up and the socket event window after a failed WinSock call.
#include "net/neterror.h"
#include "net/net.h"
#include "shell/shell.h"

// Scanned from the top; 10048 and 10049 stand in this order with texts 408 and 407.
const NETERRORTABLE netErrorTable[NET_ERROR_ROWS] = {
    {10093, 400}, {10050, 401}, {10051, 402}, {10052, 403}, {10053, 404}, {10054, 405},
    {10013, 406}, {10048, 408}, {10049, 407}, {10037, 409}, {10039, 410}, {10040, 411},
    {10009, 412}, {10014, 413}, {10004, 414}, {10036, 415}, {10047, 416}, {10022, 417},
    {10024, 418}, {10055, 419}, {10056, 420}, {10057, 421}, {10058, 422}, {10059, 423},
    {10060, 424}, {10061, 425}, {10062, 426}, {10063, 427}, {10064, 428}, {10065, 429},
    {10091, 430}, {10092, 431}, {11001, 432}, {11002, 433}, {11003, 434}, {11004, 435},
    {10038, 436}, {10041, 437}, {10042, 438}, {10043, 439}, {10045, 440}, {10046, 441},
    {10035, 442}, {0, 443},
};

void netError() {
    int iError = WSAGetLastError();

    // Would-block and not-connected are the normal life of a non-blocking socket, and "no
    // data" is a reverse look-up that simply found no name: none of them is worth a box.
    if (iError == WSAEWOULDBLOCK || iError == WSAENOTCONN || iError == WSANO_DATA) return;

    for (int iIndex = 0; netErrorTable[iIndex].iError != 0; iIndex++) {
        if (netErrorTable[iIndex].iError == iError) {
            smtpError(netErrorTable[iIndex].iResourceID);
            return;
        }
    }
}
