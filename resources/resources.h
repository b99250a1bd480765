// resources.h - the program's resource tables, gathered by module.cpp for the layer.
#pragma once

#include "platform/resources.h"

extern const platform::StringResource tarnwickStrings[];
extern const std::size_t tarnwickStringCount;
extern const platform::DialogTemplate tarnwickDialogs[];
extern const std::size_t tarnwickDialogCount;
extern const platform::IconResource tarnwickIcons[];
extern const std::size_t tarnwickIconCount;

// All of them, as the layer takes them.
const platform::ModuleResources& tarnwickResources();
