// The process entry on Qt: the window system first, then the program's own
// entry routine.

#include "native.h"
#include "platform/instance.h"
#include "platform/os/system.h"
#include "platform/winapi.h"
#include "startup_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv) {
    // Before anything reads Note.txt: a second note in the folder says so and ends.
    String otherNote;
    const bool ownFolder = ClaimNoteFile(ProgramStartFile, otherNote);
    // A big note takes as long to read as the window system to come up.
    if (ownFolder) notefile::StartReadAhead(ProgramStartFile);
    // Placing the tab at an exact spot and keeping it on top need X11; under
    // Wayland run through XWayland unless the user chose a platform. Without
    // XWayland the note runs on Wayland itself, where the compositor places it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland" : "xcb;wayland");
    static char name[] = "edgenote";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    QApplication app(qtArgc, qtArgv);
    qtlayer::PrepareApplication();
    if (!ownFolder) {
        std::fprintf(stderr, "edgenote: %s\n", otherNote.c_str());
        QMessageBox box(QMessageBox::Information, qtlayer::ToQ(layer::kProgramTitle), qtlayer::ToQ(otherNote),
                        QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("確定"));
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        return 0;
    }
    qtlayer::CloseOnTerminationSignals();
    qtlayer::CloseWhenDisplayLost();
    Application = new TApplication;
    const int result = ProgramEntry(nullptr, nullptr, nullptr, 0);
    notefile::StopReadAhead();  // a start that ended before the note was read
    delete Application;  // the forms, their components and pending timers go with it
    Application = nullptr;
    return result;
}
