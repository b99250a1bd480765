// date.cpp - placeholder: the date stamp.
#include "net/net.h"

short netGetTimeAndDate(LPSTR lpLine, short iLine) {
    if (iLine > 0) lpLine[0] = 0;
    return 0;
}
