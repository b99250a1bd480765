// strings.cpp - placeholder: the string tables.
#include "resources/resources.h"

const platform::StringResource tarnwickStrings[] = {{0, ""}};
const std::size_t tarnwickStringCount = 0;
