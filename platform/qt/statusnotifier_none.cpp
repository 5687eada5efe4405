// Where there is no D-Bus session (Windows, macOS) Qt's own tray icon is the
// only one.

#include "statusnotifier.h"

namespace qtlayer {

class StatusNotifierItem {
public:
    explicit StatusNotifierItem(StatusNotifier::HostedFn hosted) : hosted(std::move(hosted)) {}
    StatusNotifier::HostedFn hosted;
};

StatusNotifier::StatusNotifier(NativeTray* /*tray*/, HostedFn hosted)
    : item_(std::make_unique<StatusNotifierItem>(std::move(hosted))) {}

StatusNotifier::~StatusNotifier() = default;

void StatusNotifier::Show() {
    if (item_->hosted) item_->hosted(false);
}

void StatusNotifier::Hide() {}

}  // namespace qtlayer
