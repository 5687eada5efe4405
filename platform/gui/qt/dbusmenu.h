#pragma once
// A popup menu exported as com.canonical.dbusmenu, the menu protocol of
// StatusNotifier hosts: GNOME's AppIndicator extension builds the icon's menu
// only from it, and KDE Plasma uses it when it is there. Internal to
// platform/gui/qt.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

class TPopupMenu;

namespace qtlayer {

class DBusMenuObject;

class DBusMenu {
public:
    // Serves, at `path` on `bus`, the menu that `menu` returns at the time
    // of each call (none: an empty menu). A chosen item runs as a click in
    // the note's own menu does, once the call has been answered.
    DBusMenu(const QDBusConnection& bus, const QString& path, std::function<TPopupMenu*()> menu);
    ~DBusMenu();
    DBusMenu(const DBusMenu&) = delete;
    DBusMenu& operator=(const DBusMenu&) = delete;
    bool Exported() const { return exported_; }

private:
    QDBusConnection bus_;
    QString path_;
    std::unique_ptr<DBusMenuObject> object_;
    bool exported_ = false;
};

}  // namespace qtlayer
