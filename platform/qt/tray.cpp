// The tray icon and the application's events.

#include "forms_qt.h"
#include "native.h"
#include "tray_qt.h"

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
            liveTray->Native()->Released(button, at.x(), at.y());
        }
        return false;
    }
};

std::vector<TApplicationEvents*>& ApplicationEventsList() {
    static std::vector<TApplicationEvents*> list;
    return list;
}

}  // namespace

NativeTray::~NativeTray() {
    notifier.reset();
    delete icon.data();
}

QIcon NativeTray::Picture() const {
    TImageList* images = owner->Icons;
    if (!images || images->GetCount() == 0) return QIcon();
    QPixmap picture(qtlayer::ToQ(images->GetPicture(0)));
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
    visible = true;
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

TTrayIcon::TTrayIcon(TComponent* AOwner) : TComponent(AOwner), native_(std::make_unique<NativeTray>(this)) {
    liveTray = this;
}

TTrayIcon::~TTrayIcon() {
    if (liveTray == this) liveTray = nullptr;
}

void TTrayIcon::SetVisible(bool visible) {
    visible_ = visible;
    if (visible)
        native_->Show();
    else
        native_->Hide();
}

void TTrayIcon::SetHide(bool hide) {
    hide_ = hide;
    if (hide) ApplicationAccess::HideFromTaskbar();
}

void TTrayIcon::Minimize() {
    // The application has no taskbar button to fall back to: the minimise
    // handler that calls this brings the note straight back.
    if (hide_) ApplicationAccess::HideFromTaskbar();
}

void TTrayIcon::MouseUp(TMouseButton button, int x, int y) {
    if (button == mbRight && PopupMenuOn == imRightClickUp && PopupMenu) PopupMenu->Popup(x, y);
}

void TTrayIcon::DoubleClick() {
    if (RestoreOn == imDoubleClick && Application) Application->Restore();
}

TImageList::TImageList(TComponent* AOwner) : TComponent(AOwner) {}

TApplicationEvents::TApplicationEvents(TComponent* AOwner) : TComponent(AOwner) {
    ApplicationEventsList().push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
    auto& list = ApplicationEventsList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void qtlayer::RaiseMinimize() {
    const auto list = ApplicationEventsList();
    for (TApplicationEvents* events : list)
        if (events->OnMinimize) Dispatch(events, [events] { events->OnMinimize(events); });
}
