// An X server for the window tests: $DISPLAY when set, else an Xvfb started by the test
// program itself (and stopped when it exits). Empty when neither is available.
#pragma once

#include <string>

namespace aktest {

// The display name to use, or "" (tests then skip). Starts Xvfb on first call if needed.
const std::string& TestDisplay();

} // namespace aktest
