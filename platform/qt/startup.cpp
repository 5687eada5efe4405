// Process start on Qt.

#include "native.h"
#include "startup_qt.h"
#include "../instance.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

// The note's pictures are compiled into the program's library.
static void LoadPictures() { Q_INIT_RESOURCE(art); }

QStringList qtlayer::Faces(const String& face) {
    // The design's faces are Windows ones. Asking for one that is not there
    // costs a font-configuration search at every start, and its stand-in
    // would have no Chinese: the CJK face stands in for all of them, asked for
    // by its Traditional Chinese name (fallback would pick the Japanese forms).
    (void)face;
    return {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("WenQuanYi Zen Hei")};
}

void qtlayer::PrepareApplication() {
    LoadPictures();
    // Menus and message boxes need Traditional Chinese glyphs; ask for the
    // TC face, or fallback picks the Japanese forms.
    QFont font = QApplication::font();
    font.setFamilies(Faces(FromQ(font.family())));
    QApplication::setFont(font);
    // A steady caret: a blinking one wakes the program twice a second, also
    // while the note sits collapsed and nobody can see it.
    QApplication::setCursorFlashTime(0);
    // The style's pixmap cache flushes itself on a 30-second timer after
    // every paint, which would wake a note that sits idle; the tab's few
    // controls paint quickly enough without it.
    QPixmapCache::setCacheLimit(0);
}

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);  // a full pipe already has a wake-up in it
    errno = saved;
}

// Logging out or shutting down sends SIGTERM (a terminal closing, SIGHUP;
// Ctrl-C, SIGINT): the note closes as if "X" were pressed, so what was typed
// is saved. The handler only wakes the event loop; the close runs there.
void CloseOnTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        if (Application && Application->GetMainForm()) Application->GetMainForm()->Close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &action, nullptr);
}

}  // namespace

int StartProgram(int argc, char** argv, const std::function<int()>& entry) {
    // Before anything reads Note.txt: a second note in the folder says so and ends.
    String otherNote;
    const bool ownFolder = ClaimFolder(otherNote);
    // Placing the tab at an exact spot and keeping it on top need X11; under
    // Wayland run through XWayland unless the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    static char name[] = "edgenote";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    QApplication app(qtArgc, qtArgv);
    qtlayer::PrepareApplication();
    if (!ownFolder) {
        std::fprintf(stderr, "edgenote: %s\n", otherNote.c_str());
        QMessageBox box(QMessageBox::Information, QStringLiteral("edgenote"), qtlayer::ToQ(otherNote), QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("確定"));
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
        return 0;
    }
    CloseOnTerminationSignals();
    Application = new TApplication;
    const int result = entry();
    delete Application;  // the forms, their components and pending timers go with it
    Application = nullptr;
    return result;
}
