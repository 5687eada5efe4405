// Text and colours between the layer and Qt, the natives' disposal, and the
// report box.

#include "native.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

void NativeDelete::operator()(NativeWidget* native) const { delete native; }
void NativeDelete::operator()(NativeMenu* native) const { delete native; }
void NativeDelete::operator()(NativeTray* native) const { delete native; }

NativeMenu::~NativeMenu() { delete menu.data(); }

namespace qtlayer {

QString ToQ(const String& s) {
    // QString::fromUtf8() drops a leading byte-order mark; text handed to the
    // layer keeps every character it has.
    // Stateless: a sequence cut at the end shows as U+FFFD instead of
    // waiting, unseen, for bytes that never come.
    QStringDecoder decode(QStringConverter::Utf8,
                          QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
}

String FromQ(const QString& s) { return s.toStdString(); }

QString PicturePath(const String& picture) { return QStringLiteral(":/art/%1.png").arg(ToQ(picture)); }

QPixmap ReadPicture(const String& picture) {
    // Told the format, and not to guess it, the reader goes straight to
    // Qt's own PNG decoder; guessing loads every image plugin installed
    // (GIF, ICO, JPEG and libjpeg here) to ask each whether it can read it.
    QImageReader reader(PicturePath(picture), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QColor ToQColor(TColor color, const QPalette& palette) {
    const auto bits = static_cast<unsigned>(color);
    if ((bits & 0xFF000000u) == 0xFF000000u) {
        switch (bits & 0xFFu) {
        case 0x08: return palette.color(QPalette::Active, QPalette::WindowText);
        case 0x0F: return palette.color(QPalette::Active, QPalette::Button);
        default: return palette.color(QPalette::Active, QPalette::Window);
        }
    }
    return QColor(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF);
}

}  // namespace qtlayer

namespace {
std::vector<QPointer<QMessageBox>>& OpenBoxes() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}
}  // namespace

std::unique_ptr<QMessageBox> qtlayer::MakeReportBox(const String& title, const String& message, TMsgDlgType type,
                                                   QWidget* owner) {
    QMessageBox::Icon icon = QMessageBox::Critical;
    switch (type) {
    case mtWarning: icon = QMessageBox::Warning; break;
    case mtInformation: icon = QMessageBox::Information; break;
    case mtConfirmation: icon = QMessageBox::Question; break;
    default: break;
    }
    // A box with an owner is a dialog of that window: above it, and the
    // window manager gives the window back the keyboard once it goes.
    auto box = std::make_unique<QMessageBox>(icon, ToQ(title), ToQ(message), QMessageBox::Ok, owner);
    // Its button in the user's words even where Qt's own translations are
    // not installed (the package does not need them).
    box->button(QMessageBox::Ok)->setText(QStringLiteral("確定"));
    // The note stays on top of everything; the report must not hide behind it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}

// Also what ends the program while one waits (a signal during start-up):
// each box is a loop of its own.
void layer::DismissReportBoxes() {
    for (const QPointer<QMessageBox>& box : OpenBoxes())
        if (box) box->done(QMessageBox::Ok);
}

void layer::ShowReportBox(const String& title, const String& message, TMsgDlgType type) {
    // Owned by the active form.
    QWidget* owner = nullptr;
    QWidget* active = QApplication::activeWindow();
    for (int i = 0; active && Application && i < Application->GetComponentCount(); ++i)
        if (auto* form = dynamic_cast<TCustomForm*>(Application->GetComponent(i)); form && form->Native()->widget == active)
            owner = active;
    const QPointer<QWidget> keeper = owner;
    const std::unique_ptr<QMessageBox> box = qtlayer::MakeReportBox(title, message, type, owner);
    OpenBoxes().push_back(box.get());
    box->exec();
    auto& boxes = OpenBoxes();
    boxes.erase(std::remove(boxes.begin(), boxes.end(), box.get()), boxes.end());
    // Answered: the keyboard goes back to the form, where it was. (A window
    // manager may do so itself; nothing of Qt's does.)
    if (keeper && keeper->isVisible()) keeper->activateWindow();
}
