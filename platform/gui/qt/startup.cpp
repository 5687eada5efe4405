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

std::shared_ptr<void> layer::StartWindowSystem(int argc, char** argv) {
    // Placing the tab at an exact spot and keeping it on top need X11; under
    // Wayland run through XWayland unless the user chose a platform. Without
    // XWayland the note runs on Wayland itself, where the compositor places it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland" : "xcb;wayland");
    // Nothing is handed on from the command line but the program's name.
    static char name[] = "edgenote";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv && argv[0] ? argv[0] : name, nullptr};
    auto app = std::make_shared<QApplication>(qtArgc, qtArgv);
    qtlayer::PrepareApplication();
    qtlayer::CloseWhenDisplayLost();
    return app;
}

bool layer::Watch(int handle, std::function<void()> ready) {
    auto* notifier = new QSocketNotifier(handle, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [ready = std::move(ready)] { ready(); });
    return true;
}
