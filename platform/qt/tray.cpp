// The tray icon on Qt.

#include "native.h"
#include "statusnotifier.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

TTrayIcon* liveTray = nullptr;

// Qt's X11 tray icon opens its menu on the press; ours opens on the release,
// so the release is picked up from the icon's window on its way in. The icon
// window is re-created when a notification area appears later, which is why
// this watches by class rather than holding one window.
class TrayReleaseFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && liveTray && watched->inherits("QSystemTrayIconSys")) {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint at = e->globalPosition().toPoint();
            const TMouseButton button = e->button() == Qt::RightButton ? mbRight
                                        : e->button() == Qt::MiddleButton ? mbMiddle
                                                                          : mbLeft;
            liveTray->MouseUp(button, at.x(), at.y());
        }
        return false;
    }
};

}  // namespace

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
            if (liveTray != owner) return;  // gone meanwhile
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
        static TrayReleaseFilter* filter = [] {
            auto* f = new TrayReleaseFilter;
            qApp->installEventFilter(f);
            return f;
        }();
        (void)filter;
    }
    // Where no notification area exists yet, Qt shows the icon once one
    // appears, and again in one that replaces it.
    icon->show();
}

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner), native_(new NativeTray(this)) { liveTray = this; }

TTrayIcon::~TTrayIcon() {
    if (liveTray == this) liveTray = nullptr;
}

void TTrayIcon::ApplyVisible() {
    if (visible_)
        native_->Show();
    else
        native_->Hide();
}
