// The process entry on Win32: the window system first, then the program's
// own entry routine.

#include "native.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR, int show) {
    w32::PrepareProcess();
    Application = new TApplication;
    const int result = ProgramEntry(instance, previous, nullptr, show);
    delete Application;  // the forms, their components and pending timers go with it
    Application = nullptr;
    return result;
}
