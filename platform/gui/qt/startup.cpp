// Process start on Qt.

#include "native.h"
#include "startup_qt.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmapCache>
#include <QTranslator>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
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
    // Qt's own texts (a message box's button, an editor's menu) in
    // Traditional Chinese, as the note's are. Once per process: the driver
    // prepares again for every test.
    static QTranslator* translator = [] {
        auto* t = new QTranslator(qApp);
        if (t->load(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(t);
        return t;
    }();
    (void)translator;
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
    KeepWindowsOffTaskbar();
}

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);  // a full pipe already has a wake-up in it
    errno = saved;
}

}  // namespace

// Logging out or shutting down sends SIGTERM, a terminal that closes
// SIGHUP: the session ends, and nobody is there to answer a box (see
// TApplication::EndSession). Ctrl-C (SIGINT) comes from a person at the
// terminal: the note closes as if "X" were pressed, and a note that cannot
// be saved stays open and says why. The handler only wakes the event loop;
// the rest runs there.
void qtlayer::CloseOnTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1 || !Application) return;
        if (byte != SIGINT)
            Application->EndSession();
        else if (Application->GetMainForm())
            Application->GetMainForm()->Close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &action, nullptr);
}
