// Process start on Qt.

#include "native.h"
#include "startup_qt.h"

#include <QApplication>
#include <QFont>

// The note's pictures are compiled into the program's library.
static void LoadPictures() { Q_INIT_RESOURCE(art); }

void qtlayer::PrepareApplication() {
    LoadPictures();
    // Menus and message boxes need Traditional Chinese glyphs; ask for the
    // TC face, or fallback picks the Japanese forms.
    QFont font = QApplication::font();
    font.setFamilies({font.family(), QStringLiteral("Noto Sans CJK TC"), QStringLiteral("WenQuanYi Zen Hei")});
    QApplication::setFont(font);
    // A steady caret: a blinking one wakes the program twice a second, also
    // while the note sits collapsed and nobody can see it.
    QApplication::setCursorFlashTime(0);
}

int StartProgram(int argc, char** argv, const std::function<int()>& entry) {
    // Placing the tab at an exact spot and keeping it on top need X11; under
    // Wayland run through XWayland unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    static char name[] = "edgenote";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    QApplication app(qtArgc, qtArgv);
    qtlayer::PrepareApplication();
    Application = new TApplication;
    const int result = entry();
    delete Application;  // the forms, their components and pending timers go with it
    Application = nullptr;
    return result;
}
