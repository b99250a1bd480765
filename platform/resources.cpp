// resources.cpp - the program's resource tables as handed over at start-up; the text, dialog,
// icon and paint services read them.
#include "platform/resources.h"

namespace platform {
namespace {

const ModuleResources*& current() {
    static const ModuleResources* resources = nullptr;
    return resources;
}

} // namespace

void setModuleResources(const ModuleResources& resources) {
    current() = &resources;
}

const ModuleResources& moduleResources() {
    static const ModuleResources none{nullptr, 0, nullptr, 0, nullptr, 0};
    return current() != nullptr ? *current() : none;
}

} // namespace platform
