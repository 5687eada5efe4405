// The process entry on Win32: the window system first, then the program's
// own entry routine.

#include "native.h"
#include "platform/instance.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR, int show) {
    // Before anything reads Note.txt: a second note in the folder says so and ends.
    String otherNote;
    if (!ClaimNoteFile(ProgramStartFile, otherNote)) {
        MessageBoxW(nullptr, w32::Wide(otherNote).c_str(), w32::Wide(layer::kProgramTitle).c_str(), MB_OK | MB_ICONINFORMATION | MB_TOPMOST);
        return 0;
    }
    w32::PrepareProcess();
    w32::ShowMainFormFirst();
    Application = new TApplication;
    const int result = ProgramEntry(instance, previous, nullptr, show);
    delete Application;  // the forms, their components and pending timers go with it
    Application = nullptr;
    return result;
}
