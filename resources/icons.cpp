// icons.cpp - placeholder: the icons.
#include "resources/resources.h"

const platform::IconResource tarnwickIcons[] = {{0, nullptr}};
const std::size_t tarnwickIconCount = 0;
