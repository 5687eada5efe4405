#pragma once
// The process's run, the same on every window system and operating system:
// the entry point of the system (platform/os/NAME/entry.cpp) hands it what
// it was started with.

#include "platform/winapi.h"

namespace layer {

struct ProcessArgs {
    int argc = 0;
    char** argv = nullptr;
    HINSTANCE instance = nullptr;  // Windows' own, handed on to ProgramEntry
    HINSTANCE previous = nullptr;
    int show = 0;
};

// Claims the note file (a second note in the folder says so in a box, and on
// the error output, and ends), reads it ahead, starts the window system,
// watches the system's requests to end, then runs the program's entry
// routine in the application and takes it all down again. Returns the
// process's exit status.
int RunProcess(const ProcessArgs& args);

}  // namespace layer
