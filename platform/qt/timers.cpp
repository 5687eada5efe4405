// Timers on a clock that counts the time the machine sleeps.
//
// Every armed timer waits in one queue ordered by deadline; a single system
// timer is set for the earliest. On Linux that is a timerfd on
// CLOCK_BOOTTIME, so a reminder due during sleep fires right at resume and
// an idle program is woken only when something falls due. Elsewhere a Qt
// timer re-examines the queue at least once a minute.

#include "native.h"

#include <QCoreApplication>
#include <QTimer>

#include <set>
#include <tuple>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#else
#include <QElapsedTimer>
#endif

class TimerQueue {
public:
    static TimerQueue& Get() {
        static TimerQueue queue;
        return queue;
    }

    void Arm(TTimer* t) {
        Remove(t);
        t->deadline_ = Now() + static_cast<long long>(t->interval_) * 1000000LL;
        t->sequence_ = ++sequence_;
        t->armed_ = true;
        queue_.insert({t->deadline_, t->sequence_, t});
        Schedule();
    }

    void Disarm(TTimer* t) {
        if (Remove(t)) Schedule();
    }

    void SetClock(qtlayer::ClockFn clock) {
        clock_ = std::move(clock);
        Schedule();
    }

    // Fires, in deadline order, every timer whose time has come.
    void Check() {
        const long long now = Now();
        while (!queue_.empty() && std::get<0>(*queue_.begin()) <= now) {
            TTimer* t = std::get<2>(*queue_.begin());
            queue_.erase(queue_.begin());
            t->armed_ = false;  // once per arming
            t->Expire();
        }
        Schedule();
    }

    long long Count() const { return static_cast<long long>(queue_.size()); }

private:
    using Entry = std::tuple<long long, unsigned long long, TTimer*>;

    TimerQueue() {
#ifdef Q_OS_LINUX
        fd_ = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, qApp);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] {
            std::uint64_t expirations = 0;
            [[maybe_unused]] auto n = ::read(fd_, &expirations, sizeof expirations);
            Check();
        });
#else
        started_.start();
        wake_ = new QTimer(qApp);
        wake_->setSingleShot(true);
        wake_->setTimerType(Qt::PreciseTimer);
        QObject::connect(wake_, &QTimer::timeout, [this] { Check(); });
#endif
    }

    bool Remove(TTimer* t) {
        if (!t->armed_) return false;
        t->armed_ = false;
        queue_.erase({t->deadline_, t->sequence_, t});
        return true;
    }

    long long Now() const {
        if (clock_) return clock_();
#ifdef Q_OS_LINUX
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
#else
        return started_.nsecsElapsed();
#endif
    }

    void Schedule() {
        long long wait = -1;  // nothing armed
        if (!queue_.empty()) wait = std::max(1LL, std::get<0>(*queue_.begin()) - Now());
#ifdef Q_OS_LINUX
        itimerspec when{};  // all zero: disarmed
        if (wait > 0) {
            when.it_value.tv_sec = static_cast<time_t>(wait / 1000000000LL);
            when.it_value.tv_nsec = static_cast<long>(wait % 1000000000LL);
        }
        timerfd_settime(fd_, 0, &when, nullptr);
#else
        // Qt's timers stop while the machine sleeps: look again every minute.
        if (wait < 0) {
            wake_->stop();
        } else {
            const long long ms = std::min(60000LL, (wait + 999999) / 1000000);
            wake_->start(static_cast<int>(ms));
        }
#endif
    }

    std::set<Entry> queue_;
    unsigned long long sequence_ = 0;
    qtlayer::ClockFn clock_;
#ifdef Q_OS_LINUX
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
#else
    QElapsedTimer started_;
    QTimer* wake_ = nullptr;
#endif
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() { TimerQueue::Get().Disarm(this); }

void TTimer::SetInterval(DWORD ms) {
    interval_ = ms;
    Rearm();
}

void TTimer::SetEnabled(bool on) {
    enabled_ = on;
    Rearm();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    Rearm();
}

// Any change starts the countdown again, from now.
void TTimer::Rearm() {
    if (enabled_ && onTimer_)
        TimerQueue::Get().Arm(this);
    else
        TimerQueue::Get().Disarm(this);
}

void TTimer::Detach() {
    enabled_ = false;
    TimerQueue::Get().Disarm(this);
}

void TTimer::Expire() {
    if (onTimer_) qtlayer::Dispatch(this, [this] { onTimer_(this); });
}

namespace qtlayer {

void SetClock(ClockFn clock) { TimerQueue::Get().SetClock(std::move(clock)); }

void ClockJumped() {
    QMetaObject::invokeMethod(qApp, [] { TimerQueue::Get().Check(); }, Qt::QueuedConnection);
}

long long ArmedTimers() { return TimerQueue::Get().Count(); }

}  // namespace qtlayer
