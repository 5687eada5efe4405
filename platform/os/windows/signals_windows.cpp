// The process asked to end on Windows: a program with windows hears of the
// session's end from the window system (WM_QUERYENDSESSION, WM_ENDSESSION),
// not from the system's signals, which a GUI program does not get.

#include "platform/os/system.h"

int sys::TerminationHandle() { return -1; }
sys::Ending sys::TakeTermination() { return Ending::None; }
