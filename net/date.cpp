// date.cpp - the date stamp "Sun, 05 Jan 97 14:03:09 PST", called by the event log, the CR LF
// mailbox separator line and the greeting; and the ctime form of the LF mailbox separator line
// and the RFC 5322 date that ends its trace header.
#include "net/net.h"

#include <cstring>
#include <ctime>

namespace {

// The broken-down local time of now. The zone is read once, on the first stamp: localtime
// would look at the zone file again for every stamp, localtime_r keeps what tzset read.
std::tm dateNow() {
    [[maybe_unused]] static const bool bZoneRead = (tzset(), true);
    std::time_t tClock = std::time(nullptr);
    std::tm tmClock{};
    localtime_r(&tClock, &tmClock);
    return tmClock;
}

// Copies the text into the destination, cut so that it and its terminator fit.
short dateCopy(LPSTR lpLine, short iLine, LPSTR lpText) {
    if (std::strlen(lpText) >= static_cast<std::size_t>(iLine)) lpText[iLine - 1] = 0;
    std::strcpy(lpLine, lpText);
    return 0;
}

} // namespace

short netGetTimeAndDate(LPSTR lpLine, short iLine) {
    if (lpLine == nullptr || iLine <= 0) return 0;

    char szTemp[256];
    std::tm tmClock = dateNow();
    // %Z is the zone's name, standard or daylight by tm_isdst.
    if (std::strftime(szTemp, sizeof szTemp, "%a, %d %b %y %H:%M:%S %Z", &tmClock) == 0) {
        std::strncpy(szTemp, std::asctime(&tmClock), sizeof szTemp - 1);
        szTemp[sizeof szTemp - 1] = 0;
        std::size_t n = std::strlen(szTemp);
        if (n > 0) szTemp[n - 1] = 0; // asctime's newline
    }
    return dateCopy(lpLine, iLine, szTemp);
}

short netGetMailboxDate(LPSTR lpLine, short iLine) {
    if (lpLine == nullptr || iLine <= 0) return 0;

    char szTemp[64];
    std::tm tmClock = dateNow();
    // asctime's form without its newline: the day of the month padded with a blank.
    if (std::strftime(szTemp, sizeof szTemp, "%a %b %e %H:%M:%S %Y", &tmClock) == 0) szTemp[0] = 0;
    return dateCopy(lpLine, iLine, szTemp);
}

short netGetHeaderDate(LPSTR lpLine, short iLine) {
    if (lpLine == nullptr || iLine <= 0) return 0;

    char szTemp[64];
    std::tm tmClock = dateNow();
    // Four-digit year and a numeric zone, as a header field's date-time must have them.
    if (std::strftime(szTemp, sizeof szTemp, "%a, %d %b %Y %H:%M:%S %z", &tmClock) == 0)
        szTemp[0] = 0;
    return dateCopy(lpLine, iLine, szTemp);
}
