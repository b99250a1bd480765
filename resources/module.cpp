// module.cpp - gathers the program's resource tables for the layer; the layer set-up hands them
// over.
#include "resources/resources.h"

const platform::ModuleResources& tarnwickResources() {
    static const platform::ModuleResources resources{tarnwickStrings, tarnwickStringCount,
                                                     tarnwickDialogs, tarnwickDialogCount,
                                                     tarnwickIcons,   tarnwickIconCount};
    return resources;
}
