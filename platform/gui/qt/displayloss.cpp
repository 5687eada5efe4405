// When the display goes away under the note.
//
// Qt ends the process with exit(1) once its X connection breaks: the end of
// a Wayland session takes XWayland with it, the end of an X session its
// server, often before any SIGTERM arrives. The session ends first, as at
// logout, so that what was typed is saved (or kept in a recovery file). No
// window can show any more: reports go to the error output.

#include "native.h"
#include "startup_qt.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>

namespace {

void CloseOnExit() {
    // Application is gone once the program ended its own way.
    if (!Application || Application->GetTerminated() || !Application->GetMainForm()) return;
    if (!qApp || QThread::currentThread() != qApp->thread()) return;  // windows belong to the GUI thread
    Application->EndSession();
}

}  // namespace

void qtlayer::CloseWhenDisplayLost() { std::atexit(CloseOnExit); }
