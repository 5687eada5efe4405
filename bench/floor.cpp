// The floor: one frameless, always-on-top 100 x 50 window with a plain-text
// child where the note has its memo, holding Note.txt as UTF-8, and nothing
// more. No Qt program showing the tab can do less, so the note's figures are
// read against this one's.

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget tab(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    tab.setGeometry(1180, 25, 100, 50);
    QPlainTextEdit text(&tab);
    text.setGeometry(20, 43, 229, 358);
    QFile note(QStringLiteral("Note.txt"));
    if (note.open(QIODevice::ReadOnly)) text.setPlainText(QString::fromUtf8(note.readAll()));
    tab.show();
    return app.exec();
}
