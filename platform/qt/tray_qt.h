#pragma once
// The notification-area icon behind TTrayIcon. Internal to platform/qt.

#include "../forms.h"

#include <QPointer>
#include <QSystemTrayIcon>

struct NativeTray {
    explicit NativeTray(TTrayIcon* owner) : owner(owner) {}
    ~NativeTray();
    void Show();
    // The icon's own mouse, as the window system reports it.
    void Released(TMouseButton button, int x, int y) { owner->MouseUp(button, x, y); }
    void DoubleClicked() { owner->DoubleClick(); }
    QIcon Picture() const;

    TTrayIcon* owner;
    QPointer<QSystemTrayIcon> icon;
};
