#pragma once
// What a window system's test driver (platform/gui/NAME/testing.cpp) gives
// the rules every driver follows (platform/shared/testing.cpp): the report
// box as the window system shows it, and a tick from its event loop.

#include "platform/testing.h"

namespace driver::ws {

// A report box of the application's, as the window system has it; only ever
// compared, never read through once it may be gone.
using Box = const void*;
// The report box shown now, or null.
Box FindBox();
// Whether `box` is still shown.
bool BoxIsUp(Box box);
// What the box shows and where it stands: all of ShownBox but the answer.
// Asked once, as it comes up.
ShownBox DescribeBox(Box box);
// Whether it is the active window, with its button focused.
bool BoxHasKeyboard(Box box);
// Enter from the keyboard, to the control that has the focus.
void TypeEnter(Box box);
// The box's own OK, as a click on it.
void PressOk(Box box);
// Calls `tick` every 20 ms from the event loop, also inside a box's own
// loop, until StopTicks.
void StartTicks(void (*tick)());
void StopTicks();

}  // namespace driver::ws
