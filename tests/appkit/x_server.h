// An X server for the window tests: $DISPLAY when set, else an Xvfb started by the test
// program itself (and stopped when it exits). Empty when neither is available.
#pragma once

#include <string>

struct _XDisplay;
using Display = _XDisplay;

namespace aktest {

// The display name to use, or "" (tests then skip). Starts Xvfb on first call if needed.
const std::string& TestDisplay();

// Real pointer input through XTest on the test's own connection, synchronised with the
// server: the pointer to root pixel (x, y), and the left button down or up.
void PointerTo(Display* probe, int x, int y);
void LeftButton(Display* probe, bool down);

} // namespace aktest
