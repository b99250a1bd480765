// module.cpp - hands the program's resources to the layer.
#include "resources/resources.h"

const platform::ModuleResources& platformModuleResources() {
    static const platform::ModuleResources resources{tarnwickStrings,  tarnwickStringCount,
                                                     tarnwickDialogs,  tarnwickDialogCount,
                                                     tarnwickIcons,    tarnwickIconCount};
    return resources;
}
