// The tray icon on Qt.

#include "native.h"
#include "statusnotifier.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// Qt's X11 tray icon opens its menu on the press; the icon's own settings
// decide here, so its presses and releases are picked up from the icon's
// window on their way in. The icon window is re-created when a notification
// area appears later, which is why this watches by class rather than holding
// one window.
class TrayMouseFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && layer::LiveTray() &&
            watched->inherits("QSystemTrayIconSys")) {
            auto* e = static_cast<QMouseEvent*>(event);
            qtlayer::TrayMouseEvent(layer::LiveTray(), type, e->button(), e->globalPosition().toPoint());
        }
        return false;
    }
};

}  // namespace

void qtlayer::TrayMouseEvent(TTrayIcon* icon, QEvent::Type type, Qt::MouseButton qtButton, const QPoint& at) {
    const TMouseButton button = qtButton == Qt::RightButton ? mbRight : qtButton == Qt::MiddleButton ? mbMiddle : mbLeft;
    if (type == QEvent::MouseButtonPress) icon->MouseDown(button, at.x(), at.y());
    if (type == QEvent::MouseButtonRelease) icon->MouseUp(button, at.x(), at.y());
}

QIcon NativeTray::Picture() const {
    TImageList* images = owner->Icons;
    if (!images || images->GetCount() == 0) return QIcon();
    QPixmap picture = qtlayer::ReadPicture(images->GetPicture(0));
    if (!images->GetMasked()) {
        // Without a mask the picture stands on the list's background colour.
        QPixmap solid(picture.size());
        solid.fill(qtlayer::ToQColor(images->GetBkColor(), QApplication::palette()));
        QPainter(&solid).drawPixmap(0, 0, picture);
        picture = solid;
    }
    return QIcon(picture);
}

NativeTray::NativeTray(TTrayIcon* owner) : owner(owner) {}

NativeTray::~NativeTray() {
    notifier.reset();
    delete icon.data();
}

void NativeTray::Show() {
    visible = true;
    // The first time once the tab is up: the icon's window, its picture and
    // the panel's protocols are no part of the tab appearing.
    if (!shown) {
        qtlayer::WhenUp([owner = owner] {
            if (layer::LiveTray() != owner) return;  // gone meanwhile
            NativeTray* tray = owner->Native();
            tray->shown = true;
            if (tray->visible) tray->Show();
        });
        return;
    }
    if (!notifier)
        notifier = std::make_unique<qtlayer::StatusNotifier>(this, [this](bool hosted) { ShowXEmbed(visible && !hosted); });
    notifier->Show();
}

void NativeTray::Hide() {
    visible = false;
    if (notifier) notifier->Hide();
    ShowXEmbed(false);
}

void NativeTray::ShowXEmbed(bool show) {
    if (!show) {
        if (icon) icon->hide();
        return;
    }
    if (!icon) {
        icon = new QSystemTrayIcon(Picture());
        QObject::connect(icon, &QSystemTrayIcon::activated, icon, [this](QSystemTrayIcon::ActivationReason reason) {
            // The press of the right button comes as Context; the menu
            // belongs to its release, which comes through the filter.
            if (reason == QSystemTrayIcon::DoubleClick) DoubleClicked();
        });
        static TrayMouseFilter* filter = [] {
            auto* f = new TrayMouseFilter;
            qApp->installEventFilter(f);
            return f;
        }();
        (void)filter;
    }
    // Where no notification area exists yet, Qt shows the icon once one
    // appears, and again in one that replaces it.
    icon->show();
}

NativeTray* layer::MakeTray(TTrayIcon* owner) { return new NativeTray(owner); }

void layer::ShowTray(NativeTray* tray, bool visible) {
    if (visible)
        tray->Show();
    else
        tray->Hide();
}
