#pragma once
// The notification-area icon behind TTrayIcon. Internal to platform/qt.

#include "../forms.h"
#include "statusnotifier.h"

#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

struct NativeTray {
    explicit NativeTray(TTrayIcon* owner) : owner(owner) {}
    ~NativeTray();
    // A StatusNotifier host shows the icon where the session has one; the
    // XEmbed icon stands in while none does, never both at once.
    void Show();
    void Hide();
    void ShowXEmbed(bool show);
    // The icon's own mouse, as the window system reports it.
    void Released(TMouseButton button, int x, int y) { owner->MouseUp(button, x, y); }
    void DoubleClicked() { owner->DoubleClick(); }
    QIcon Picture() const;

    TTrayIcon* owner;
    QPointer<QSystemTrayIcon> icon;  // the XEmbed icon, made once needed
    std::unique_ptr<qtlayer::StatusNotifier> notifier;
    bool visible = false;
};
