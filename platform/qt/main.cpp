// The process entry on Qt: the window system first, then the program's own
// entry routine.

#include "native.h"
#include "platform/winapi.h"
#include "startup_qt.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Placing the tab at an exact spot and keeping it on top need X11; under
    // Wayland run through XWayland unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    static char name[] = "edgenote";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    QApplication app(qtArgc, qtArgv);
    qtlayer::PrepareApplication();
    qtlayer::CloseOnTerminationSignals();
    qtlayer::CloseWhenDisplayLost();
    Application = new TApplication;
    const int result = ProgramEntry(nullptr, nullptr, nullptr, 0);
    delete Application;  // the forms, their components and pending timers go with it
    Application = nullptr;
    return result;
}
