// trace.h - the step trace of the trace build. DEBUGIT vanishes from the plain build.
#pragma once

#include "platform/win16.h"

#ifdef TARNWICK_TRACE
void smtpDebugIt(LPCSTR lpString);
#define DEBUGIT(s) smtpDebugIt(s)
#else
#define DEBUGIT(s) ((void)0)
#endif
