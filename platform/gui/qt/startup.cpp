// Process start on Qt.

#include "native.h"
#include "platform/os/system.h"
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

// Logging out or shutting down, a terminal that closes: the session ends,
// and nobody is there to answer a box (see TApplication::EndSession).
// Ctrl-C comes from a person at the terminal: the note closes as if "X"
// were pressed, and a note that cannot be saved stays open and says why.
void qtlayer::CloseOnTerminationSignals() {
    const int handle = sys::TerminationHandle();
    if (handle < 0) return;
    auto* notifier = new QSocketNotifier(handle, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        const sys::Ending ending = sys::TakeTermination();
        if (ending == sys::Ending::None || !Application) return;
        if (ending == sys::Ending::Session)
            Application->EndSession();
        else if (Application->GetMainForm())
            Application->GetMainForm()->Close();
    });
}
