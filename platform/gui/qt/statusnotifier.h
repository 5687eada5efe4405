#pragma once
// The tray icon as a StatusNotifierItem on the D-Bus session bus: how KDE
// Plasma, GNOME's AppIndicator extension and most other Linux panels show
// tray icons. Its menu goes out as dbusmenu. Internal to platform/gui/qt.

#include <functional>
#include <memory>

struct NativeTray;

namespace qtlayer {

class StatusNotifierItem;

class StatusNotifier {
public:
    // `hosted` tells whether a StatusNotifier host shows the icon now: true
    // once the watcher took the item while a host is there, false while
    // none does, so that the caller shows the XEmbed icon instead. It is
    // called at once from Show() when no watcher is on the bus, later when
    // the watcher or host comes, goes or restarts.
    using HostedFn = std::function<void(bool hosted)>;
    StatusNotifier(NativeTray* tray, HostedFn hosted);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    void Show();
    void Hide();

private:
    std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace qtlayer
