// win16.h - the whole surface of the layer as the program sees it. Program code includes this
// header and the C++ standard library, nothing else of the operating system.
#pragma once

#include "platform/types.h"
#include "platform/win/user.h"
#include "platform/text/text.h"
#include "platform/profile/profile.h"
#include "platform/file/file.h"
#include "platform/file/find.h"
#include "platform/file/sync.h"
#include "platform/mem/global.h"
#include "platform/sock/winsock.h"
#include "platform/sock/tls.h"
#include "platform/auth/password.h"
#include "platform/host/debug.h"
#include "platform/host/exec.h"
#include "platform/host/kept.h"
