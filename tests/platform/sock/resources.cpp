// resources.cpp - the socket tests need no resources: empty tables for the layer.
#include "platform/resources.h"

const platform::ModuleResources& platformModuleResources() {
    static const platform::ModuleResources res{nullptr, 0, nullptr, 0, nullptr, 0};
    return res;
}
