// program_setup.cpp - sets the layer up for the program's tests as main() does for the daemon,
// without host options; linked into every test of the program. A test that needs an option
// calls smtpSetUpHost again.
#include "shell/host.h"

namespace {

[[maybe_unused]] const bool kSetUp = (smtpSetUpHost({}), true);

} // namespace
