// resources.cpp - the few string resources that the layer's base tests load.
#include "platform/resources.h"

namespace {
const platform::StringResource kStrings[] = {
    {100, "Hello %s"},
    {101, "Couldn't open file %s"},
    {102, ""},
};
const platform::ModuleResources kResources{
    kStrings, sizeof kStrings / sizeof kStrings[0], nullptr, 0, nullptr, 0};
[[maybe_unused]] const bool kSet = (platform::setModuleResources(kResources), true);

} // namespace
