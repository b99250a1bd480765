// date.cpp - the date stamp "Sun, 05 Jan 97 14:03:09 PST"; called by the event log, the mailbox
// separator line and the greeting.
#include "net/net.h"

#include <cstring>
#include <ctime>

short netGetTimeAndDate(LPSTR lpLine, short iLine) {
    if (lpLine == nullptr || iLine <= 0) return 0;

    char szTemp[256];
    std::time_t tClock = std::time(nullptr);
    std::tm tmClock = *std::localtime(&tClock); // copied at once: the library's storage is shared

    // %Z is the zone's name, standard or daylight by tm_isdst.
    if (std::strftime(szTemp, sizeof szTemp, "%a, %d %b %y %H:%M:%S %Z", &tmClock) == 0) {
        std::strncpy(szTemp, std::asctime(&tmClock), sizeof szTemp - 1);
        szTemp[sizeof szTemp - 1] = 0;
        std::size_t n = std::strlen(szTemp);
        if (n > 0) szTemp[n - 1] = 0; // asctime's newline
    }
    if (std::strlen(szTemp) >= static_cast<std::size_t>(iLine)) szTemp[iLine - 1] = 0;
    std::strcpy(lpLine, szTemp);
    return 0;
}
