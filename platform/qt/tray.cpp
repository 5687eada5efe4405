// The tray icon on Qt.

#include "native.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

TTrayIcon* liveTray = nullptr;

// Qt's X11 tray icon opens its menu on the press; the icon's own settings
// decide here, so its presses and releases are picked up from the icon's
// window on their way in. The icon window is re-created when a notification
// area appears later, which is why this watches by class rather than holding
// one window.
class TrayMouseFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && liveTray &&
            watched->inherits("QSystemTrayIconSys")) {
            auto* e = static_cast<QMouseEvent*>(event);
            qtlayer::TrayMouseEvent(liveTray, type, e->button(), e->globalPosition().toPoint());
        }
        return false;
    }
};

bool XEmbedIconExists() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys")) return true;
    return false;
}

}  // namespace

void qtlayer::TrayMouseEvent(TTrayIcon* icon, QEvent::Type type, Qt::MouseButton qtButton, const QPoint& at) {
    const TMouseButton button = qtButton == Qt::RightButton ? mbRight : qtButton == Qt::MiddleButton ? mbMiddle : mbLeft;
    if (type == QEvent::MouseButtonPress) icon->MouseDown(button, at.x(), at.y());
    if (type == QEvent::MouseButtonRelease) icon->MouseUp(button, at.x(), at.y());
}

QIcon NativeTray::Picture() const {
    TImageList* images = owner->Icons;
    if (!images || images->GetCount() == 0) return QIcon();
    QPixmap picture(qtlayer::PicturePath(images->GetPicture(0)));
    if (!images->GetMasked()) {
        // Without a mask the picture stands on the list's background colour.
        QPixmap solid(picture.size());
        solid.fill(qtlayer::ToQColor(images->GetBkColor(), QApplication::palette()));
        QPainter(&solid).drawPixmap(0, 0, picture);
        picture = solid;
    }
    return QIcon(picture);
}

void NativeTray::Show() {
    if (!icon) {
        icon = new QSystemTrayIcon(Picture());
        QObject::connect(icon, &QSystemTrayIcon::activated, icon, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) owner->DoubleClick();
            // A StatusNotifier host (over D-Bus) asks for the menu once the
            // button is up; the X11 icon reports the press, and its release
            // comes through the filter instead.
            if (reason == QSystemTrayIcon::Context && !XEmbedIconExists()) {
                const QPoint at = QCursor::pos();
                owner->MouseUp(mbRight, at.x(), at.y());
            }
        });
        static TrayMouseFilter* filter = [] {
            auto* f = new TrayMouseFilter;
            qApp->installEventFilter(f);
            return f;
        }();
        (void)filter;
    }
    // Where no notification area exists yet, Qt shows the icon once one appears.
    icon->show();
}

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner), native_(new NativeTray(this)) { liveTray = this; }

TTrayIcon::~TTrayIcon() {
    if (liveTray == this) liveTray = nullptr;
}

void TTrayIcon::ApplyVisible() {
    if (visible_)
        native_->Show();
    else if (native_->icon)
        native_->icon->hide();
}
