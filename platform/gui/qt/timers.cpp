// The reminder timers' wake-up on Qt: the system's alarm (os/system.h),
// watched by the event loop. A reminder due during sleep fires right at
// resume, and an idle program is woken only when something falls due.

#include "native.h"
#include "platform/os/system.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

bool Watching() {
    static const bool watching = [] {
        const int handle = sys::AlarmHandle();
        if (handle < 0) return false;
        auto* notifier = new QSocketNotifier(handle, QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            sys::AcknowledgeAlarm();
            layer::TimersDue();
        });
        return true;
    }();
    return watching;
}

}  // namespace

void layer::WakeTimersAt(long long deadline) {
    if (Watching()) sys::ArmAlarm(deadline);
}
